#include "records/Motor_Parameter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "core/ExFunc.h"
#include "core/NumberText.h"

namespace {

// Shortest text that reads back to the same double, in the program's one number format.
QString RoundTripText(double value)
{
    return QString::fromStdString(NumberText::RoundTrip(value));
}

// A range limit. The drive's upload carries limits in single precision: a limit that is exactly
// a float is shown as that float's shortest text ("3.1416", not "3.141599655151367"), which
// reads back to the same limit; any other limit as the double's.
QString LimitText(double value)
{
    const auto single = static_cast<float>(value);
    if (std::isfinite(value) && static_cast<double>(single) == value)
    {
        return QString::fromStdString(NumberText::RoundTrip(single));
    }
    return RoundTripText(value);
}

// The converter's text, except for F64, which is shown in full whatever the row's format: a
// fractional value written to the drive must read back equal, and a saved file must keep it.
QString DisplayText(DATA_TYPE type, double f, const std::string& converted)
{
    if (type == DATA_TYPE::F64)
    {
        return RoundTripText(f);
    }
    return QString::fromStdString(converted);
}

} // namespace

QString Motor_Parameter::Range() const
{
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
    return LimitText(minimum) + QStringLiteral(" - ") + LimitText(maximum) + unit;
}

bool Motor_Parameter::TakeChanged()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_IsChanged, false);
}

int Motor_Parameter::IncrementTxCount()
{
    std::lock_guard lock(m_mutex);
    return ++m_TxCount;
}

QByteArray Motor_Parameter::buffData() const
{
    std::lock_guard lock(m_mutex);
    return m_buffData;
}

void Motor_Parameter::ClearBuffData()
{
    std::lock_guard lock(m_mutex);
    m_buffData.clear();
}

void Motor_Parameter::AppendBuffData(const QByteArray& piece)
{
    std::lock_guard lock(m_mutex);
    m_buffData.append(piece);
}

bool Motor_Parameter::Update(const QByteArray& data, std::uint64_t timeMs)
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
        return true;
    }
    const QString text = DisplayText(type, f, converted);
    bool changed = false;
    {
        // ValueI and ValueF are stored before Value notifies, so a handler of that notification
        // reads the numbers that belong to the new text.
        std::lock_guard lock(m_mutex);
        changed = !m_Value.has_value() || *m_Value != text;
        m_IsChanged = changed;
        m_ValueI = i;
        m_ValueF = f;
    }
    set_Value(text);
    set_Color(changed ? kColorChanged : kColorUnchanged);
    return true;
}

QString Motor_Parameter::ToString() const
{
    std::lock_guard lock(m_mutex);
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(m_Code, 4, 16, QLatin1Char('0')).toUpper() + QLatin1Char(' ') +
           m_Name + QLatin1Char(' ') + m_Desc + QLatin1Char(' ') + m_DataType + QLatin1Char(' ') +
           m_Prop + QStringLiteral(" (") + RoundTripText(m_Minimum) + QStringLiteral(" ~ ") +
           RoundTripText(m_Maximum) + m_Unit + QLatin1Char(')');
}

std::int32_t Motor_Parameter::FloatToUInt(float x, float min, float max, int bits)
{
    if (bits < 1 || bits > 31)
    {
        return 0;
    }
    // 2^bits - 1 is formed as an int32 and only then converted, as the drive's own code does.
    const auto full = static_cast<float>(static_cast<std::int32_t>((1u << bits) - 1u));
    // Multiply first, then divide, all in single precision (no fused multiply-add: the build
    // uses -ffp-contract=off), so the codes match the drive's bit for bit.
    const float product = (x - min) * full;
    const float result = product / (max - min);
    if (std::isnan(result))
    {
        return 0;
    }
    // Converting a float outside int32 is undefined behaviour: saturate first.
    if (result >= 2147483648.0f)
    {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (result < -2147483648.0f)
    {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(result);
}

std::optional<std::int32_t> Motor_Parameter::CommandCode(double x, float min, float max, int bits)
{
    if (!std::isfinite(x))
    {
        return std::nullopt;
    }
    // The ends are floats, so the clamped value converts to a float within them.
    const double clamped = std::clamp(x, static_cast<double>(std::min(min, max)),
                                      static_cast<double>(std::max(min, max)));
    return FloatToUInt(static_cast<float>(clamped), min, max, bits);
}

float Motor_Parameter::UIntToFloat(std::uint32_t code, float min, float max, int bits)
{
    if (bits < 1 || bits > 31)
    {
        return min;
    }
    const auto full = static_cast<float>(static_cast<std::int32_t>((1u << bits) - 1u));
    const float product = static_cast<float>(code) * (max - min);
    return product / full + min;
}
