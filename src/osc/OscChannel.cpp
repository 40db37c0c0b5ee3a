#include "osc/OscChannel.h"

#include <cmath>
#include <limits>

OscChannel::OscChannel(QObject* parent) : OscPlotViewBase(parent) {}

void OscChannel::SetValue(double value)
{
    SetStatistic(m_value, value, "Value");
}

void OscChannel::SetColor(std::uint32_t argb)
{
    SetField(m_color, argb, QStringLiteral("Color"));
}

void OscChannel::SetName(const QString& name)
{
    SetField(m_name, name, QStringLiteral("Name"));
}

void OscChannel::SetSeries(const SeriesState& series)
{
    m_series = series;
    NotifyChanged(QStringLiteral("Series"));
}

void OscChannel::SetStatistic(double& field, double value, const char* name)
{
    SetField(field, value, QString::fromLatin1(name));
}

std::optional<std::int64_t> OscChannel::TicksFromMs(double timeMs)
{
    const double ticks = std::round(timeMs * kTicksPerMs);
    // 2^63 is exactly representable; anything at or beyond it does not fit an int64.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(ticks) || ticks >= kLimit || ticks < -kLimit)
    {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(ticks);
}

bool OscChannel::Init(int index, const QString& name, const DataList& data, int maxPoints)
{
    SetField(m_number, index + 1, QStringLiteral("Number"));
    SetField(m_name, name, QStringLiteral("Name"));
    m_maxPoints = maxPoints;
    m_points.clear();
    m_appended = 0;
    ++m_generation;
    SetColor(PaletteColor(index));
    SeriesState series;
    series.Name = name;
    series.Stroke = PaletteColor(index);
    series.StrokeWidth = 1;
    series.MarkerSize = 0;
    m_series = series;
    m_initialised = true;
    NotifyChanged(QStringLiteral("Series"));
    for (const auto& [seconds, value] : data)
    {
        const auto ticks = TicksFromMs(seconds * 1000.0);
        if (!ticks)
        {
            return false;
        }
        m_points.push_back(TimePoint{*ticks, value});
        ++m_appended;
    }
    return true;
}

void OscChannel::Append(std::int64_t ticks, std::optional<double> value)
{
    // Only a non-empty list loses its oldest point: with MaxPoints 0 the list still keeps the
    // newest point instead of removing from an empty list.
    if (!m_points.empty() && static_cast<std::int64_t>(m_points.size()) >= m_maxPoints)
    {
        m_points.pop_front();
    }
    m_points.push_back(TimePoint{ticks, value});
    ++m_appended;
}

bool OscChannel::UpdateSeries(double timeMs, std::optional<double> value)
{
    if (!m_initialised || IsSaving.load(std::memory_order_relaxed))
    {
        return true;
    }
    const auto ticks = TicksFromMs(timeMs);
    if (!ticks)
    {
        return false;
    }
    Append(*ticks, value);
    return true;
}

OscChannel::ZoomRange OscChannel::GetZoomPointCount(std::optional<double> lo,
                                                    std::optional<double> hi, double unit) const
{
    const int count = static_cast<int>(m_points.size());
    const double a = lo.value_or(0) / unit;
    const double b = hi.value_or(0) / unit;
    if (!(a + b > 0))
    {
        return {0, 0, count};
    }
    int start = 0;
    int end = 0;
    for (int i = 0; i < count; ++i)
    {
        const double t =
            static_cast<double>(m_points[static_cast<std::size_t>(i)].Ticks) / kTicksPerMs;
        // 0 stands for "not found", so a match at index 0 is passed over on purpose.
        if (start == 0 && t >= a)
        {
            start = i;
        }
        if (end == 0 && t >= b)
        {
            end = i;
        }
    }
    if (start > 0 && end == 0)
    {
        end = count;
    }
    return {start, end, end - start};
}

void OscChannel::Measurement(int start, int end)
{
    const int count = static_cast<int>(m_points.size());
    if (count == 0)
    {
        return;
    }
    if (start == end)
    {
        start = 0;
        end = count;
    }
    if (start < 0 || start > count)
    {
        start = 0;
    }
    if (end < 0 || end > count)
    {
        end = count;
    }
    const int n = end - start;
    if (n <= 0)
    {
        // An empty or reversed range (times restarted mid-trace) keeps the last readouts
        // instead of writing NaN into them.
        return;
    }
    double sum = 0;
    double sumSquares = 0;
    double minimum = 0;
    double maximum = 0;
    for (int i = start; i < end; ++i)
    {
        // A gap counts as 0, in the minimum and maximum too.
        const double v = m_points[static_cast<std::size_t>(i)].Value.value_or(0);
        sum += v;
        sumSquares += v * v;
        if (i == start || v < minimum)
        {
            minimum = v;
        }
        if (i == start || v > maximum)
        {
            maximum = v;
        }
    }
    SetStatistic(m_rms, std::sqrt(sumSquares / n), "Rms");
    SetStatistic(m_average, sum / n, "Average");
    SetStatistic(m_minimum, minimum, "Minimum");
    SetStatistic(m_maximum, maximum, "Maximum");
    SetStatistic(m_amplitude, maximum - minimum, "Amplitude");
}

QString OscChannel::ToString() const
{
    return QStringLiteral("CH") + QString::number(m_number) + QLatin1Char(' ') + m_name;
}
