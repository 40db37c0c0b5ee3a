#include <gtest/gtest.h>

#include "osc/OscChannel.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <cmath>

namespace {
// A channel initialised with points at the given milliseconds and values.
void Fill(OscChannel& channel,
          const std::vector<std::pair<double, std::optional<double>>>& msValues,
          int maxPoints = 1000)
{
    ASSERT_TRUE(channel.Init(0, QStringLiteral("Speed"), {}, maxPoints));
    for (const auto& [ms, value] : msValues)
    {
        ASSERT_TRUE(channel.UpdateSeries(ms, value));
    }
}
} // namespace

TEST(OscChannelTest, GetZoomPointCount)
{
    struct Case
    {
        std::vector<double> times;
        std::optional<double> loMs;
        std::optional<double> hiMs;
        OscChannel::ZoomRange expected;
    };
    const Case cases[] = {
        {{0, 10, 20, 30}, 5, 25, {1, 3, 2}},
        // The match at index 0 is passed over: 0 stands for "not found".
        {{0, 10, 20, 30}, 0, 15, {1, 2, 1}},
        {{0, 10, 20}, 15, 100, {2, 3, 1}},
        {{0, 10, 20, 30}, std::nullopt, std::nullopt, {0, 0, 4}},
        {{0, 10, 20, 30}, -20, 10, {0, 0, 4}},
        // A window after the last point finds nothing: the measurement then covers all points.
        {{0, 10, 20, 30}, 40, 50, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        OscChannel channel;
        std::vector<std::pair<double, std::optional<double>>> points;
        for (double t : c.times)
        {
            points.emplace_back(t, 1.0);
        }
        Fill(channel, points);
        const auto ticks = [](std::optional<double> ms) {
            return ms ? std::optional<double>(*ms * kTicksPerMs) : std::nullopt;
        };
        EXPECT_EQ(channel.GetZoomPointCount(ticks(c.loMs), ticks(c.hiMs), kTicksPerMs), c.expected)
            << c.loMs.value_or(-1) << ".." << c.hiMs.value_or(-1);
    }
}

TEST(OscChannelTest, Measurement)
{
    struct Case
    {
        const char* what;
        std::vector<std::optional<double>> values;
        int start;
        int end;
        double average, rms, minimum, maximum;
    };
    const Case cases[] = {
        {"all points", {1, 2, 3}, 0, 0, 2, std::sqrt(14.0 / 3), 1, 3},
        {"start = end means all", {1, 2, 3}, 2, 2, 2, std::sqrt(14.0 / 3), 1, 3},
        {"a range", {1, 2, 3}, 1, 3, 2.5, std::sqrt(13.0 / 2), 2, 3},
        {"end beyond the count", {1, 2, 3}, 1, 99, 2.5, std::sqrt(13.0 / 2), 2, 3},
        {"a gap counts as 0, also in min and max",
         {1, std::nullopt, 3},
         0,
         0,
         4.0 / 3,
         std::sqrt(10.0 / 3),
         0,
         3},
        {"the first point sets min and max", {-1, -5}, 0, 0, -3, std::sqrt(13.0), -5, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OscChannel channel;
        std::vector<std::pair<double, std::optional<double>>> points;
        for (std::size_t i = 0; i < c.values.size(); ++i)
        {
            points.emplace_back(static_cast<double>(i), c.values[i]);
        }
        Fill(channel, points);
        channel.Measurement(c.start, c.end);
        EXPECT_DOUBLE_EQ(channel.Average(), c.average);
        EXPECT_DOUBLE_EQ(channel.Rms(), c.rms);
        EXPECT_DOUBLE_EQ(channel.Minimum(), c.minimum);
        EXPECT_DOUBLE_EQ(channel.Maximum(), c.maximum);
        EXPECT_DOUBLE_EQ(channel.Amplitude(), c.maximum - c.minimum);
    }
}

// Reversed ranges (times restarted mid-trace) and empty channels keep the last readouts instead
// of writing NaN into them.
TEST(OscChannelTest, MeasurementWithoutPointsKeepsTheReadouts)
{
    OscChannel channel;
    Fill(channel, {{0, 4.0}, {1, 4.0}, {2, 4.0}});
    channel.Measurement(0, 0);
    ASSERT_DOUBLE_EQ(channel.Average(), 4);
    channel.Measurement(3, 1);
    EXPECT_DOUBLE_EQ(channel.Average(), 4);
    EXPECT_DOUBLE_EQ(channel.Rms(), 4);
    OscChannel empty;
    empty.Measurement(0, 0);
    EXPECT_EQ(empty.Rms(), 0);
}

TEST(OscChannelTest, MeasurementOfSineAndStep)
{
    constexpr int kPoints = 1000;
    constexpr double kPi = 3.14159265358979323846;
    OscChannel sine;
    OscChannel step;
    ASSERT_TRUE(sine.Init(0, QStringLiteral("sine"), {}, kPoints));
    ASSERT_TRUE(step.Init(1, QStringLiteral("step"), {}, kPoints));
    for (int i = 0; i < kPoints; ++i)
    {
        // Ten whole periods of amplitude 2 over 1000 ms; a step from -1 to 3 at 500 ms.
        sine.UpdateSeries(i, 2 * std::sin(2 * kPi * 10 * i / kPoints));
        step.UpdateSeries(i, i < 500 ? -1.0 : 3.0);
    }
    sine.Measurement(0, 0);
    EXPECT_NEAR(sine.Average(), 0, 1e-9);
    EXPECT_NEAR(sine.Rms(), 2 / std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(sine.Maximum(), 2, 1e-9);
    EXPECT_NEAR(sine.Minimum(), -2, 1e-9);
    EXPECT_NEAR(sine.Amplitude(), 4, 1e-9);
    step.Measurement(0, 0);
    EXPECT_DOUBLE_EQ(step.Average(), 1);
    EXPECT_DOUBLE_EQ(step.Rms(), std::sqrt(5.0));
    EXPECT_DOUBLE_EQ(step.Amplitude(), 4);
    // Only the band after the step: 600..800 ms.
    const auto band = step.GetZoomPointCount(600 * kTicksPerMs, 800 * kTicksPerMs, kTicksPerMs);
    EXPECT_EQ(band, (OscChannel::ZoomRange{600, 800, 200}));
    step.Measurement(band.Start, band.End);
    EXPECT_DOUBLE_EQ(step.Average(), 3);
    EXPECT_DOUBLE_EQ(step.Amplitude(), 0);
    // A band across the step.
    const auto across = step.GetZoomPointCount(400 * kTicksPerMs, 600 * kTicksPerMs, kTicksPerMs);
    step.Measurement(across.Start, across.End);
    EXPECT_DOUBLE_EQ(step.Average(), 1);
    EXPECT_DOUBLE_EQ(step.Minimum(), -1);
    EXPECT_DOUBLE_EQ(step.Maximum(), 3);
}

TEST(OscChannelTest, PointsAreBounded)
{
    OscChannel channel;
    Fill(channel, {{1, 1.0}, {2, 2.0}, {3, 3.0}, {4, 4.0}}, 3);
    ASSERT_EQ(channel.Points().size(), 3u);
    EXPECT_EQ(channel.Points().front().Value, 2.0);
    EXPECT_EQ(channel.Points().back().Value, 4.0);
    EXPECT_EQ(channel.Points().back().Ticks, 40000);

    // MaxPoints 0: an append to the empty list must not remove from it; it keeps the newest.
    OscChannel zero;
    Fill(zero, {{1, 1.0}, {2, std::nullopt}}, 0);
    ASSERT_EQ(zero.Points().size(), 1u);
    EXPECT_FALSE(zero.Points().front().Value);

    // Init takes every data entry, also beyond MaxPoints.
    OscChannel loaded;
    ASSERT_TRUE(loaded.Init(4, QStringLiteral("x"), {{0.0, 1.0}, {0.001, 2.0}, {0.002, 3.0}}, 2));
    EXPECT_EQ(loaded.Points().size(), 3u);
    EXPECT_EQ(loaded.Points()[1].Ticks, 10000);
    EXPECT_EQ(loaded.Color(), OscPlotViewBase::Palette[4]);
}

// A point's value is kept in the room of one double: a gap stays a gap and every value stays
// that value, NaN and the infinities among them (a NaN from the drive is no gap), and the count
// of points taken goes on past the dropped ones.
TEST(OscChannelTest, PointValuesKeepGapsApartFromEveryNumber)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::optional<double>> values = {
        1.5,
        std::nullopt,
        nan,
        -nan,
        inf,
        -inf,
        0.0,
        -0.0,
        std::numeric_limits<double>::denorm_min(),
        static_cast<double>(std::numeric_limits<float>::quiet_NaN())};
    OscChannel channel;
    channel.Init(0, QStringLiteral("a"), {}, 4);
    // Kept: the last four, a gap among them.
    std::vector<std::optional<double>> fed = values;
    fed.push_back(std::nullopt);
    for (std::size_t i = 0; i < fed.size(); ++i)
    {
        channel.UpdateSeries(static_cast<double>(i), fed[i]);
    }
    EXPECT_EQ(channel.Appended(), fed.size());
    ASSERT_EQ(channel.Points().size(), 4u);
    for (std::size_t k = 0; k < 4; ++k)
    {
        const std::optional<double>& sent = fed[fed.size() - 4 + k];
        const PointValue& kept = channel.Points()[k].Value;
        ASSERT_EQ(kept.has_value(), sent.has_value()) << k;
        if (sent)
        {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*kept), std::bit_cast<std::uint64_t>(*sent))
                << k;
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const PointValue value(values[i]);
        EXPECT_EQ(value.has_value(), values[i].has_value()) << i;
        EXPECT_EQ(static_cast<std::optional<double>>(value).has_value(), values[i].has_value());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value.value_or(7.0)),
                  std::bit_cast<std::uint64_t>(values[i] ? *values[i] : 7.0))
            << i;
    }
    EXPECT_EQ(PointValue(std::nullopt), PointValue());
    EXPECT_FALSE(PointValue(nan) == PointValue());
    EXPECT_EQ(PointValue(2.0), 2.0);
    EXPECT_FALSE(PointValue() == 0.0);
    const auto generation = channel.Generation();
    channel.Init(0, QStringLiteral("a"), {{0.0, 1.0}}, 4);
    EXPECT_NE(channel.Generation(), generation);
    EXPECT_EQ(channel.Appended(), 1u);
}

TEST(OscChannelTest, PointsOnlyWhenInitialisedAndNotSaving)
{
    OscChannel channel;
    EXPECT_TRUE(channel.UpdateSeries(1, 1.0));
    EXPECT_TRUE(channel.Points().empty());
    ASSERT_TRUE(channel.Init(1, QStringLiteral("Torque"), {}, 10));
    OscPlotViewBase::IsSaving = true;
    channel.UpdateSeries(1, 1.0);
    OscPlotViewBase::IsSaving = false;
    EXPECT_TRUE(channel.Points().empty());
    EXPECT_FALSE(channel.UpdateSeries(std::nan(""), 1.0));
    EXPECT_FALSE(channel.UpdateSeries(1e300, 1.0));
    EXPECT_TRUE(channel.Points().empty());
    EXPECT_EQ(channel.ToString(), QStringLiteral("CH2 Torque"));
    // A data time that is not a number fails Init; the entries before it stay.
    EXPECT_FALSE(channel.Init(0, QStringLiteral("x"), {{0.0, 1.0}, {std::nan(""), 2.0}}, 10));
    EXPECT_EQ(channel.Points().size(), 1u);
}
