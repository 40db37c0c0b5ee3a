#pragma once

#include <QString>
#include <Qt>

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

// Plain chart state that the oscilloscope models hold and the chart view draws. No chart-widget
// type appears here, so the models can be built and tested without widgets.

// Ticks of 100 ns on the time axis: 10,000 per millisecond, 10,000,000 per second.
inline constexpr double kTicksPerMs = 10000.0;
inline constexpr double kTicksPerSecond = 10000000.0;

// A point's value, or none (a gap), in the room of one double: a channel holds millions of
// points, and an optional<double> takes twice that. "None" is one NaN bit pattern of its own (a
// signalling NaN with a payload), which no arithmetic and no conversion from float produces, so
// every value a drive sends, NaN among them, stays a value. Reads like std::optional<double>.
class PointValue
{
public:
    PointValue() = default;
    PointValue(std::nullopt_t) {}
    PointValue(double value) : m_bits(std::bit_cast<std::uint64_t>(value)) {}
    PointValue(const std::optional<double>& value)
        : m_bits(value ? std::bit_cast<std::uint64_t>(*value) : kNoneBits)
    {}

    bool has_value() const { return m_bits != kNoneBits; }
    explicit operator bool() const { return has_value(); }
    // The value; meaningful only when has_value().
    double operator*() const { return std::bit_cast<double>(m_bits); }
    double value_or(double otherwise) const { return has_value() ? **this : otherwise; }
    void reset() { m_bits = kNoneBits; }
    operator std::optional<double>() const
    {
        return has_value() ? std::optional<double>(**this) : std::nullopt;
    }

    // As std::optional: none equals none, a value equals an equal value.
    friend bool operator==(const PointValue& a, const PointValue& b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const PointValue& a, double b) { return a.has_value() && *a == b; }
    friend bool operator==(const PointValue& a, const std::optional<double>& b)
    {
        return a == PointValue(b);
    }

private:
    static constexpr std::uint64_t kNoneBits = 0x7FF4'0000'6761'7000ull;
    std::uint64_t m_bits = kNoneBits;
};

// One point of a channel: its time in ticks and its value; no value draws a gap in the line.
struct TimePoint
{
    std::int64_t Ticks = 0;
    PointValue Value;
};
static_assert(sizeof(TimePoint) == 16);

enum class AxisPosition
{
    Start, // left of the plot (value axes) or below it (time axis)
    End
};

struct AxisState
{
    // Absent limit = automatic range. User zoom and pan write both limits.
    std::optional<double> MinLimit;
    std::optional<double> MaxLimit;
    QString Name;
    double NameSize = 12;
    std::uint32_t NamePaint = 0xFFA9A9A9u;
    QString NameTypeface;
    double LabelSize = 12;
    std::uint32_t LabelPaint = 0xFF808080u;
    std::uint32_t SeparatorPaint = 0x60808080u;
    std::uint32_t CrosshairPaint = 0xFF808080u;
    bool ShowSeparators = true;
    int SubSeparators = 0;
    AxisPosition Position = AxisPosition::Start;
    bool Visible = true;
    // Width of one axis unit in data coordinates: 10,000 ticks (1 ms) on the time axis.
    double UnitWidth = 1;
};

// A rectangular section of the plot; an edge that is absent reaches the plot border. Vertical
// cursors use Xi = Xj, horizontal cursors Yi = Yj.
struct SectionState
{
    std::optional<double> Xi;
    std::optional<double> Xj;
    std::optional<double> Yi;
    std::optional<double> Yj;
    QString Label;
    bool HasStroke = true;
    std::uint32_t Stroke = 0;
    double StrokeWidth = 0;
    std::vector<double> Dashes; // on, off lengths; empty for a solid line
    std::uint32_t LabelPaint = 0;
    QString LabelTypeface;
};

struct SeriesState
{
    QString Name;
    bool Visible = true;
    int YAxis = 0; // value axis 0..3 (Y1..Y4)
    std::uint32_t Stroke = 0;
    double StrokeWidth = 1;
    int MarkerSize = 0;
};

// The two demonstration series a chart shows before its first InitSeries.
struct PlaceholderSeries
{
    std::vector<double> Values;
    double LineSmoothness = 0;
};

// A pointer release on the chart, already converted by the view to data coordinates of time
// axis 0 (ticks) and value axis 0.
struct PointerArgs
{
    double TimeTicks = 0;
    double ValueY1 = 0;
    Qt::MouseButton Button = Qt::LeftButton; // the button that started the press
    Qt::KeyboardModifiers Modifiers;
};
