/*
 * Builds a one-line description of a parameter whose ending depends on its type: a text parameter
 * closes with its text, any other with range, precision and value.
 */
#include "records/Motor_ParamInfo.h"

#include "core/NumberText.h"
#include "records/Motor_Enums.h"

namespace {

QString GeneralText(double value)
{
    return QString::fromStdString(NumberText::RoundTrip(value));
}

QString Hex4(int code)
{
    // Pads to four digits without truncating, so 5 gives "0005".
    return QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString Motor_ParamInfo::ToString() const
{
    QString text = QStringLiteral("0x[") + Hex4(Code) + QStringLiteral("] 名称:") + Name +
                   QStringLiteral(" 类型:") + EnumName(Type) + QStringLiteral(" Perm:") +
                   QString::number(Perm);
    if (Type == DATA_TYPE::STR)
    {
        return text + QStringLiteral(" 数值:") + Text;
    }
    // Limits and precision keep their full round-trip text, while the value is rounded to at most
    // three decimals.
    return text + QStringLiteral(" 范围:") + GeneralText(Minimum) + QLatin1Char('~') +
           GeneralText(Maximum) + QStringLiteral(", 精度:") + GeneralText(Precision) +
           QStringLiteral(" 数值:") + QString::fromStdString(NumberText::Format(Value, "0.###"));
}
