/*
 * Builds the texts of an EtherCAT row and files received bytes into it. A received value passes
 * through two short locked sections with the conversion between them: the first takes the type and
 * format, the second stores the numbers, and the setters then publish text and colour. The scaling
 * pair only forwards to the CAN row, so both tables scale alike.
 */
#include "records/Motor_Parameter_eth.h"

#include <span>
#include <string>

#include "core/ExFunc.h"
#include "core/NumberText.h"
#include "records/Motor_Parameter.h"

namespace {

QString RoundTripText(double value)
{
    return QString::fromStdString(NumberText::RoundTrip(value));
}

} // namespace

QString Motor_Parameter_eth::Range() const
{
    // Copied under one lock so that both bounds and the unit belong together. Bounds 0.5 and 2.5
    // with unit "A" read "0.5 - 2.5A".
    double minimum = 0.0;
    double maximum = 0.0;
    QString unit;
    {
        std::lock_guard lock(m_mutex);
        minimum = m_Minimum;
        maximum = m_Maximum;
        unit = m_Unit;
    }
    if (minimum == maximum)
    {
        return unit;
    }
    return RoundTripText(minimum) + QStringLiteral(" - ") + RoundTripText(maximum) + unit;
}

bool Motor_Parameter_eth::Update(const QByteArray& data, std::uint64_t timeMs)
{
    Q_UNUSED(timeMs);
    if (data.isEmpty())
    {
        return false;
    }
    DATA_TYPE type = DATA_TYPE::U8;
    std::string format;
    {
        std::lock_guard lock(m_mutex);
        // Counted before the conversion, so bytes that do not convert are counted too.
        ++m_RxCount;
        type = m_Type;
        format = m_ValFmt.value_or(QString()).toStdString();
    }
    std::int64_t i = 0;
    double f = 0.0;
    std::string converted;
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(data.constData()),
        static_cast<std::size_t>(data.size()));
    if (!ExFunc::UnsafeConvData(type, bytes, format, i, f, converted))
    {
        // True means that bytes arrived, not that they converted; the old value, numbers and
        // colour stay.
        return true;
    }
    // F64 in full whatever the format, as the CAN row shows it.
    const QString text =
        type == DATA_TYPE::F64 ? RoundTripText(f) : QString::fromStdString(converted);
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        // Compares the shown texts, not the numbers: a first value counts as changed, and so does
        // an equal number shown in another format.
        changed = !m_Value.has_value() || *m_Value != text;
        m_IsChanged = changed;
        m_ValueI = i;
        m_ValueF = f;
    }
    // Comes after the numbers are stored, so a listener to Value finds this update's ValueI and
    // ValueF.
    set_Value(text);
    set_Color(changed ? kColorChanged : kColorUnchanged);
    return true;
}

QString Motor_Parameter_eth::ToString() const
{
    std::lock_guard lock(m_mutex);
    // Only the digits are upper-cased, so code 0x1a reads "0x001A" and the prefix keeps its small
    // x.
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(m_Code, 4, 16, QLatin1Char('0')).toUpper() + QLatin1Char(' ') +
           m_Name + QStringLiteral("  ") + m_DataType + QLatin1Char(' ') + m_Prop +
           QStringLiteral(" (") + RoundTripText(m_Minimum) + QStringLiteral(" ~ ") +
           RoundTripText(m_Maximum) + m_Unit + QLatin1Char(')');
}

std::int32_t Motor_Parameter_eth::FloatToUInt(float x, float min, float max, int bits)
{
    return Motor_Parameter::FloatToUInt(x, min, max, bits);
}

float Motor_Parameter_eth::UIntToFloat(std::uint32_t code, float min, float max, int bits)
{
    return Motor_Parameter::UIntToFloat(code, min, max, bits);
}
