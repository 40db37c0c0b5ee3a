#include "stores/ParamImport.h"

#include <QHash>
#include <QPair>

#include <cmath>
#include <functional>
#include <utility>

#include "core/FileNamePart.h"
#include "core/NumberText.h"

namespace {
const QString kSetting = QStringLiteral("设定");
const QChar kWritable = QChar(0x5199); // 写

// A file row names the first table row with the same code and exactly the same name.
QPair<int, QString> KeyOf(const Motor_Parameter& row)
{
    return qMakePair(static_cast<int>(row.Code()), row.Name());
}

QPair<QString, QString> KeyOf(const Motor_Parameter_eth& row)
{
    return qMakePair(row.sCode(), row.Name());
}

// The first row of each key, as a file row names it: filled from the back, so an earlier row
// replaces a later one of the same key.
template <typename List>
auto FirstByKey(const List& rows)
{
    using Ptr = typename List::value_type;
    QHash<decltype(KeyOf(*std::declval<Ptr>())), Ptr> first;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    {
        if (*it)
        {
            first.insert(KeyOf(**it), *it);
        }
    }
    return first;
}

double NumberOf(const QString& text)
{
    const std::optional<double> value = NumberText::ParseDouble(text.toStdString());
    return value && std::isfinite(*value) ? *value : 0.0;
}

// Marks every table row a file row names and [in] named accepts; [in] compare says which of
// them are compared, [in] same whether a value (first) equals the file's (second). Gives
// (compared, differing).
template <typename List>
using RowOf = typename List::value_type::element_type;

template <typename List>
std::pair<int, int> MarkTable(const List& table, const List& file,
                              const std::function<bool(const RowOf<List>&)>& named,
                              const std::function<bool(const RowOf<List>&)>& compare,
                              const std::function<bool(const QString&, const QString&)>& same)
{
    const auto first = FirstByKey(table);
    int compared = 0;
    int differing = 0;
    for (const auto& fileRow : file)
    {
        if (!fileRow)
        {
            continue;
        }
        const auto row = first.value(KeyOf(*fileRow));
        if (!row || !named(*row))
        {
            continue;
        }
        row->set_Color(ParamImport::kFoundColor);
        // A row the import does not compare keeps what the user typed into it.
        if (!compare(*row))
        {
            continue;
        }
        ++compared;
        const QString fileValue = fileRow->VDef();
        if (!same(row->Value().value_or(QString()), fileValue))
        {
            ++differing;
            row->set_ValSet(fileValue);
            row->set_Color(ParamImport::kDifferColor);
            // Not written yet: not the colour of a write the drive confirmed.
            row->set_SetColor(ParamImport::kImportedSetColor);
        }
        else
        {
            if (!row->ValSet().value_or(QString()).isEmpty())
            {
                row->set_ValSet(QString());
            }
            row->set_SetColor(RowOf<List>::kColorUnchanged);
        }
    }
    return {compared, differing};
}

template <typename Row>
bool IsSetting(const Row& row)
{
    return row.Prop() == kSetting;
}
} // namespace

namespace ParamImport {

bool SameNumber(const QString& a, const QString& b)
{
    return NumberOf(a) == NumberOf(b);
}

Counts Mark(const Motor_ParameterList& items, const Motor_ParameterList& sdos,
            const Motor_ParameterList& fileSvr, const Motor_ParameterList& fileSdo)
{
    Counts counts;
    const auto svr = MarkTable<Motor_ParameterList>(
        items, fileSvr, [](const Motor_Parameter&) { return true; }, IsSetting<Motor_Parameter>,
        SameNumber);
    counts.Svr = svr.first;
    counts.SvrDiff = svr.second;
    const auto sdo = MarkTable<Motor_ParameterList>(
        sdos, fileSdo, [](const Motor_Parameter& row) { return row.Prop().contains(kWritable); },
        [](const Motor_Parameter& row) { return row.Code() != kRunModeIndex; }, SameNumber);
    counts.Sdo = sdo.first;
    counts.SdoDiff = sdo.second;
    return counts;
}

bool ComparesEth(const Motor_Parameter_eth& row)
{
    return !row.IsReadOnly() && row.sCode() != kRestoreCode &&
           !kMotionCommandCodes.contains(row.sCode(), Qt::CaseInsensitive);
}

Counts MarkEth(const Motor_Parameter_ethList& items, const Motor_Parameter_ethList& file)
{
    const auto svr = MarkTable<Motor_Parameter_ethList>(
        items, file, [](const Motor_Parameter_eth&) { return true; }, ComparesEth,
        [](const QString& value, const QString& fileValue) { return value == fileValue; });
    Counts counts;
    counts.Svr = svr.first;
    counts.SvrDiff = svr.second;
    return counts;
}

QString LogTextEth(const Counts& counts)
{
    return QStringLiteral("参数导入: 伺服:") + QString::number(counts.Svr) +
           QStringLiteral("个 差异参数: 伺服:") + QString::number(counts.SvrDiff) +
           QStringLiteral("个");
}

QString LogText(const Counts& counts)
{
    return QStringLiteral("参数导入: 伺服:") + QString::number(counts.Svr) +
           QStringLiteral("个, SDO:") + QString::number(counts.Sdo) +
           QStringLiteral("个, 差异参数: 伺服:") + QString::number(counts.SvrDiff) +
           QStringLiteral("个, SDO:") + QString::number(counts.SdoDiff) + QStringLiteral("个");
}

QString ExportFileName(const QString& modelText, const QDateTime& when)
{
    return QStringLiteral("PRM_") + FileNamePart(modelText) + QLatin1Char('_') +
           when.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".xlsx");
}

} // namespace ParamImport
