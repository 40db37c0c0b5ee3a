#pragma once

#include "osc/OscChartState.h"
#include "osc/OscPlotViewBase.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

// One displayed trace channel: name, colour, its bounded point list and its measurements.
// Thread: UI thread only (the chart model moves samples there); no lock is taken. Property
// changes are raised only when the value changes; for doubles two NaN values count as equal.
class OscChannel : public OscPlotViewBase
{
    Q_OBJECT

public:
    // (seconds, value) pairs as the chart files and the demonstration data give them.
    using DataList = std::vector<std::pair<double, std::optional<double>>>;

    struct ZoomRange
    {
        int Start = 0;
        int End = 0;
        int Count = 0;
        bool operator==(const ZoomRange&) const = default;
    };

    explicit OscChannel(QObject* parent = nullptr);

    int Number() const { return m_number; }
    const QString& Name() const { return m_name; }
    std::uint32_t Color() const { return m_color; }
    double Value() const { return m_value; }
    double Maximum() const { return m_maximum; }
    double Minimum() const { return m_minimum; }
    double Average() const { return m_average; }
    double Amplitude() const { return m_amplitude; }
    double Rms() const { return m_rms; }
    int MaxPoints() const { return m_maxPoints; }
    bool IsInitialised() const { return m_initialised; }
    const std::deque<TimePoint>& Points() const { return m_points; }
    // Points taken since the last Init (dropped ones included): Points()[i] is the point number
    // Appended() - Points().size() + i of this run, so a reader that keeps an index of the
    // points can tell how many came and how many went since it last looked.
    std::uint64_t Appended() const { return m_appended; }
    // Changes with every Init: the points before it belong to another run.
    std::uint64_t Generation() const { return m_generation; }
    const SeriesState& Series() const { return m_series; }

    void SetValue(double value);
    void SetColor(std::uint32_t argb);
    // The oscilloscope view renames a channel when it binds it to a parameter (or unbinds it).
    void SetName(const QString& name);
    void SetSeries(const SeriesState& series);

    // Number = index + 1, takes every data entry (also beyond maxPoints; maxPoints bounds later
    // appends) and makes the channel accept points. Returns false at the first entry whose time
    // is not a finite number of seconds; the entries before it stay.
    bool Init(int index, const QString& name, const DataList& data, int maxPoints);

    // Appends one point (timeMs milliseconds, value or gap), dropping the oldest beyond
    // MaxPoints. Ignored while not initialised or while IsSaving. Returns false only for a time
    // that is not a finite number in the tick range.
    bool UpdateSeries(double timeMs, std::optional<double> value);

    // The points inside a time window [lo, hi] given in axis units of `unit` ticks.
    ZoomRange GetZoomPointCount(std::optional<double> lo, std::optional<double> hi,
                                double unit) const;

    // Statistics of the points start <= index < end; start = end measures all points.
    void Measurement(int start, int end);

    // "CH" + Number + " " + Name.
    QString ToString() const;

    // Time in ticks for a time in ms; nullopt when not finite or outside the tick range.
    static std::optional<std::int64_t> TicksFromMs(double timeMs);

private:
    void SetStatistic(double& field, double value, const char* name);
    void Append(std::int64_t ticks, std::optional<double> value);

    int m_number = 0;
    QString m_name;
    std::uint32_t m_color = 0xFF00FF00u;
    double m_value = 0;
    double m_maximum = 0;
    double m_minimum = 0;
    double m_average = 0;
    double m_amplitude = 0;
    double m_rms = 0;
    int m_maxPoints = 1000;
    bool m_initialised = false;
    std::deque<TimePoint> m_points;
    std::uint64_t m_appended = 0;
    std::uint64_t m_generation = 0;
    SeriesState m_series;
};
