/*
 * Selects table rows by a filter text, through templates shared by the CAN and EtherCAT lists. A
 * test on a single row decides, and Keep collects the pointers of the accepted rows; the tables
 * differ only in their ImportCompared overload. Servo first writes IsRead on the store's rows when
 * the text asks for it and then takes the same path as ServoRows, so a mere refresh of a grid must
 * go through ServoRows to leave those flags alone.
 */
#include "stores/ParamFilter.h"

#include "stores/ParamImport.h"

#include <algorithm>
#include <functional>

namespace {
const QString& kAll = ParamFilter::kAllText;
const QString kReadOnlyNumbers = QStringLiteral("只读-数值");
const QString& kImportDiff = ParamFilter::kImportDiffText;
const QString kReadOnly = QStringLiteral("只读");
const QString kSetting = QStringLiteral("设定");

template <typename Row>
bool ReadOnlyNumber(const Row& row)
{
    return row.Prop() == kReadOnly && row.Type() != DATA_TYPE::STR;
}

// A set value is there and differs from the value (ordinal text comparison).
template <typename Row>
bool SetDiffers(const Row& row)
{
    const QString set = row.ValSet().value_or(QString());
    // An absent or empty set value never counts as a difference, while an absent value compares as
    // empty text. "1.50" against "1.5" does differ here, although ParamImport::SameNumber calls
    // them equal.
    return !set.isEmpty() && set != row.Value().value_or(QString());
}

// The rows an import compares, so the rows it may have marked.
bool ImportCompared(const Motor_Parameter& row)
{
    return row.Prop() == kSetting;
}

bool ImportCompared(const Motor_Parameter_eth& row)
{
    // Sharing the import's own test keeps filter and marking in step: a set value typed into the
    // 6040 row is not listed as an import difference.
    return ParamImport::ComparesEth(row);
}

// The row type of a list of row pointers.
template <typename List>
using RowOf = typename List::value_type::element_type;

template <typename List>
List Keep(const List& rows, const std::function<bool(const RowOf<List>&)>& keep)
{
    List out;
    // Null pointers are dropped before the test runs, so even "全部" can return fewer entries than
    // the list has. The copy keeps the input order.
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(out),
                 [&keep](const auto& row) { return row && keep(*row); });
    return out;
}

template <typename List, typename Row = RowOf<List>>
List ServoRowsOf(const List& rows, const QString& text)
{
    if (text == kAll)
    {
        return Keep<List>(rows, [](const Row&) { return true; });
    }
    if (text == kReadOnlyNumbers)
    {
        return Keep<List>(rows, ReadOnlyNumber<Row>);
    }
    // A containing match, so a text with something added around "导入差异" still lands here. It has to
    // come before the Prop comparison, which would look for that whole text as a permission.
    if (text.contains(kImportDiff))
    {
        return Keep<List>(rows,
                          [](const Row& row) { return ImportCompared(row) && SetDiffers(row); });
    }
    // Prop must match exactly. ParamRows::ConvProp strips the slash, so "读/写" in the definition is
    // found by the text "读写".
    return Keep<List>(rows, [&text](const Row& row) { return row.Prop() == text; });
}

template <typename List>
List ServoOf(const List& rows, const QString& text)
{
    if (text == kReadOnlyNumbers)
    {
        for (const auto& row : rows)
        {
            if (row)
            {
                // Rows that fail the test are set to false, which also clears flags left by an
                // earlier choice. Other filter texts leave IsRead as it stands.
                row->set_IsRead(ReadOnlyNumber(*row));
            }
        }
    }
    return ServoRowsOf(rows, text);
}
} // namespace

namespace ParamFilter {

const QStringList& Texts()
{
    static const QStringList texts{
        kAll,      QStringLiteral("配置"), kSetting,   QStringLiteral("读写"),
        kReadOnly, kReadOnlyNumbers,       kImportDiff};
    return texts;
}

Motor_ParameterList ServoRows(const Motor_ParameterList& rows, const QString& text)
{
    return ServoRowsOf(rows, text);
}

Motor_ParameterList Servo(const Motor_ParameterList& rows, const QString& text)
{
    return ServoOf(rows, text);
}

Motor_Parameter_ethList ServoRows(const Motor_Parameter_ethList& rows, const QString& text)
{
    return ServoRowsOf(rows, text);
}

Motor_Parameter_ethList Servo(const Motor_Parameter_ethList& rows, const QString& text)
{
    return ServoOf(rows, text);
}

Motor_ParameterList Sdo(const Motor_ParameterList& rows, const QString& text)
{
    if (text.contains(kImportDiff))
    {
        // Unlike the servo filter this does not ask whether the import compares the row, so a
        // differing set value typed into the run-mode row is shown as well.
        return Keep<Motor_ParameterList>(rows, SetDiffers<Motor_Parameter>);
    }
    return ValidSdo(rows);
}

Motor_ParameterList ValidSdo(const Motor_ParameterList& rows)
{
    return Keep<Motor_ParameterList>(rows,
                                     [](const Motor_Parameter& row) { return !row.Invalid(); });
}

} // namespace ParamFilter
