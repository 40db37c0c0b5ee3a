#include "stores/ParamFilter.h"

#include <algorithm>
#include <functional>

namespace {
const QString kAll = QStringLiteral("全部");
const QString kReadOnlyNumbers = QStringLiteral("只读-数值");
const QString kImportDiff = QStringLiteral("导入差异");
const QString kReadOnly = QStringLiteral("只读");
const QString kSetting = QStringLiteral("设定");

bool ReadOnlyNumber(const Motor_Parameter& row)
{
    return row.Prop() == kReadOnly && row.Type() != DATA_TYPE::STR;
}

// A set value is there and differs from the value (ordinal text comparison).
bool SetDiffers(const Motor_Parameter& row)
{
    const QString set = row.ValSet().value_or(QString());
    return !set.isEmpty() && set != row.Value().value_or(QString());
}

Motor_ParameterList Keep(const Motor_ParameterList& rows,
                         const std::function<bool(const Motor_Parameter&)>& keep)
{
    Motor_ParameterList out;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(out),
                 [&keep](const Motor_ParameterPtr& row) { return row && keep(*row); });
    return out;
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
    if (text == kAll)
    {
        return Keep(rows, [](const Motor_Parameter&) { return true; });
    }
    if (text == kReadOnlyNumbers)
    {
        return Keep(rows, ReadOnlyNumber);
    }
    if (text.contains(kImportDiff))
    {
        return Keep(rows, [](const Motor_Parameter& row) {
            return row.Prop() == kSetting && SetDiffers(row);
        });
    }
    return Keep(rows, [&text](const Motor_Parameter& row) { return row.Prop() == text; });
}

Motor_ParameterList Servo(const Motor_ParameterList& rows, const QString& text)
{
    if (text == kReadOnlyNumbers)
    {
        for (const Motor_ParameterPtr& row : rows)
        {
            if (row)
            {
                row->set_IsRead(ReadOnlyNumber(*row));
            }
        }
    }
    return ServoRows(rows, text);
}

Motor_ParameterList Sdo(const Motor_ParameterList& rows, const QString& text)
{
    if (text.contains(kImportDiff))
    {
        return Keep(rows, SetDiffers);
    }
    return ValidSdo(rows);
}

Motor_ParameterList ValidSdo(const Motor_ParameterList& rows)
{
    return Keep(rows, [](const Motor_Parameter& row) { return !row.Invalid(); });
}

} // namespace ParamFilter
