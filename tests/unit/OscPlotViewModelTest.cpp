/*
 * Drives OscPlotViewModel without a view: InitSeries or NewLine sets up the channels, UpdateSeries
 * feeds samples, and the tests then check points, measurements, axis limits and cursors. Samples
 * fed on the UI thread can be read as soon as the call returns. Those from a producer thread are
 * staged until the event loop or DrainStaged moves them into the channels, so the threaded tests
 * do one or the other before they look. Times come in three units: UpdateSeries takes
 * milliseconds, the data lists of InitSeries take seconds, and axis limits and pointer positions
 * are in ticks.
 */
#include <gtest/gtest.h>

#include "osc/OscPlotViewModel.h"
#include "records/Motor_Parameter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

#include <atomic>
#include <thread>

namespace {
using Rows = OscPlotViewModel::ParamList;

// Only the code is set, because samples are matched to rows by code alone.
std::shared_ptr<Motor_Parameter> MakeRow(int code)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Code(static_cast<std::uint16_t>(code));
    return row;
}

// Runs the event loop until done() holds; generous, so it never flakes on a slow machine.
bool ProcessUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Asks once more, so a condition met during the last pass counts even if the deadline has
    // expired meanwhile.
    return done();
}

// Empty data lists still give initialised channels, one for each list, ready to take samples.
// Create returns shared ownership, which the tests with a producer thread need.
std::shared_ptr<OscPlotViewModel> ModelWithChannels(int channels, int maxPoints)
{
    auto model = OscPlotViewModel::Create();
    model->InitSeries(OscPlotViewModel::DataLists(static_cast<std::size_t>(channels)), std::nullopt,
                      maxPoints);
    return model;
}

// Converts seconds to ticks, so 1.5 becomes 15,000,000. Ctrl is the default modifier because a
// release moves a cursor only with exactly that key held.
PointerArgs Release(double seconds, double value, Qt::MouseButton button,
                    Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
{
    return PointerArgs{seconds * kTicksPerSecond, value, button, modifiers};
}
} // namespace

TEST(OscPlotViewModelTest, ConstructedState)
{
    OscPlotViewModel model;
    EXPECT_EQ(model.XAxis().Name, QStringLiteral("Time (s)"));
    EXPECT_EQ(model.YAxes()[0].Name, QStringLiteral("Y1 Axis"));
    EXPECT_TRUE(model.YAxes()[0].Visible);
    EXPECT_FALSE(model.YAxes()[1].Visible);
    EXPECT_EQ(model.YAxes()[3].Position, AxisPosition::End);
    // Entries 0 and 1 are cursors on the time axis, 2 and 3 on the value axis, and 4 is the
    // labelled band. The cursor positions read -1 until a release places them.
    EXPECT_EQ(model.CursorXY()[0].Xi, -1);
    EXPECT_EQ(model.CursorXY()[3].Yi, -1);
    EXPECT_EQ(model.CursorXY()[4].Label, QStringLiteral("xx"));
    // The placeholders stand in until NewLine creates the real channels.
    EXPECT_EQ(model.Placeholders().size(), 2u);
    EXPECT_TRUE(model.NewLine(false, 6000));
    EXPECT_TRUE(model.Placeholders().empty());
    ASSERT_EQ(model.Channels().size(), 8u);
    EXPECT_EQ(model.Channels()[7]->Name(), QStringLiteral("CH8"));
    EXPECT_EQ(model.Channels()[7]->MaxPoints(), 6000);
    // With true the channels come already filled, here with as many points as the limit of 50
    // allows.
    EXPECT_TRUE(model.NewLine(true, 50));
    EXPECT_EQ(model.Channels()[2]->Points().size(), 50u);
}

TEST(OscPlotViewModelTest, SampleMatching)
{
    struct Case
    {
        const char* what;
        // The index of a row is the channel it feeds; a null row leaves that channel unbound.
        Rows rows;
        std::vector<int> codes;
        std::vector<double> values;
        bool accepted;
        std::vector<std::optional<double>> expected; // per channel; channel 3 is never bound
    };
    const std::optional<double> gap;
    // In the first case 0x30 occurs twice, with values 3 and 9, and channel 2 must take the 3. The
    // place in the row list picks the channel, not the place in the sample: 0x10 comes second in
    // the sample but goes to channel 0.
    const Case cases[] = {
        {"bound channels take the first matching code",
         {MakeRow(0x10), MakeRow(0x20), MakeRow(0x30)},
         {0x30, 0x10, 0x30, 0x20},
         {3, 1, 9, 2},
         true,
         {1.0, 2.0, 3.0, gap}},
        {"an unbound channel gets a gap",
         {MakeRow(0x10), nullptr, MakeRow(0x30)},
         {0x10, 0x30},
         {1, 3},
         true,
         {1.0, gap, 3.0, gap}},
        {"a code absent from the sample gives a gap",
         {MakeRow(0x10), MakeRow(0x99)},
         {0x10},
         {1},
         true,
         {1.0, gap, gap, gap}},
        {"lengths differ: dropped", {MakeRow(0x10)}, {0x10, 0x20, 0x30}, {1, 2}, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Four channels against at most three rows, so channel 3 shows that a channel beyond the
        // row list gets a gap too.
        auto model = ModelWithChannels(4, 100);
        EXPECT_EQ(model->UpdateSeries(&c.rows, 7.5, &c.codes, &c.values), c.accepted);
        EXPECT_EQ(model->UpdateCount(), c.accepted ? 1 : 0);
        for (std::size_t i = 0; i < model->Channels().size(); ++i)
        {
            const auto& points = model->Channels()[i]->Points();
            // A gap is stored as a point without a value, so an accepted sample lengthens every
            // channel by one. A dropped sample adds nothing, not even gaps.
            ASSERT_EQ(points.size(), c.accepted ? 1u : 0u);
            if (c.accepted)
            {
                // 7.5 ms at 10,000 ticks per millisecond.
                EXPECT_EQ(points[0].Ticks, 75000);
                EXPECT_EQ(points[0].Value, c.expected[i]) << "channel " << i;
            }
        }
    }
    auto model = ModelWithChannels(1, 100);
    const Rows rows{MakeRow(1)};
    const std::vector<int> codes{1};
    const std::vector<double> values{1};
    // Missing rows or values are refused through the return value, and a refused sample is not
    // counted.
    const Rows* noRows = nullptr;
    EXPECT_FALSE(model->UpdateSeries(noRows, 1, &codes, &values));
    EXPECT_FALSE(model->UpdateSeries(&rows, 1, &codes, static_cast<std::vector<double>*>(nullptr)));
    // A time that is not a number is an error to the caller, not a point.
    EXPECT_FALSE(model->UpdateSeries(&rows, std::nan(""), &codes, &values));
    EXPECT_EQ(model->UpdateCount(), 0);
    EXPECT_TRUE(model->Channels()[0]->Points().empty());
}

TEST(OscPlotViewModelTest, ChannelNames)
{
    struct Case
    {
        std::optional<std::vector<QString>> names;
        std::vector<QString> expected;
    };
    // Backslashes are stripped from both ends but kept inside, and spaces stay. A name that is
    // given but empty, or empty after stripping, remains empty; only channels without an entry in
    // the list fall back to CH and their number.
    const Case cases[] = {
        {std::vector<QString>{QStringLiteral("\\Speed\\"), QString()}, {"Speed", "", "CH3", "CH4"}},
        {std::vector<QString>{QStringLiteral("\\\\a\\b\\\\"), QStringLiteral("\\"),
                              QStringLiteral(" x ")},
         {"a\\b", "", " x ", "CH4"}},
        {std::nullopt, {"CH1", "CH2", "CH3", "CH4"}},
    };
    for (const Case& c : cases)
    {
        OscPlotViewModel model;
        model.InitSeries(OscPlotViewModel::DataLists(4), c.names, 10);
        ASSERT_EQ(model.Channels().size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(model.Channels()[i]->Name(), c.expected[i]);
        }
    }
    OscPlotViewModel model;
    model.NewLine(false, 10);
    model.InitSeries({}, std::nullopt, 10);
    EXPECT_EQ(model.Channels().size(), 8u) << "empty data changes nothing";
}

TEST(OscPlotViewModelTest, InitSeriesFromConfiguredChannels)
{
    // Five configured channels meet three data lists. The model gets a channel for each
    // configuration, but only those with a data list are initialised.
    std::vector<OSC_Channel> configured;
    for (int i = 0; i < 5; ++i)
    {
        configured.push_back(OSC_Channel::Default(i));
    }
    configured[0].Name = QStringLiteral("\\Speed");
    // The surrounding spaces are ignored and each of the four digits is doubled, alpha first: 8,
    // f, 0, 0 becomes 88, FF, 00, 00.
    configured[0].LineColor = QStringLiteral(" #8f00 ");
    configured[0].YAxes = 2;
    // Unlike an empty entry in a plain list of names, an empty configured name falls back to the
    // channel's default.
    configured[1].Name.clear();
    // A colour name is not taken as a colour, so the palette entry for the channel is used.
    configured[1].LineColor = QStringLiteral("blue");
    configured[4].YAxes = 9;
    OscPlotViewModel model;
    model.InitSeries(OscPlotViewModel::DataLists(3), configured, 100);
    ASSERT_EQ(model.Channels().size(), 5u);
    const auto& channels = model.Channels();
    EXPECT_EQ(channels[0]->Name(), QStringLiteral("Speed"));
    EXPECT_EQ(channels[0]->Color(), 0x88FF0000u);
    EXPECT_EQ(channels[0]->Series().Stroke, 0x88FF0000u);
    EXPECT_EQ(channels[0]->Series().YAxis, 2);
    EXPECT_EQ(channels[1]->Name(), QStringLiteral("CH2"));
    EXPECT_EQ(channels[1]->Color(), OscPlotViewBase::Palette[1]);
    EXPECT_TRUE(channels[2]->IsInitialised());
    EXPECT_FALSE(channels[3]->IsInitialised());
    EXPECT_TRUE(channels[3]->Name().isEmpty());
    EXPECT_EQ(channels[4]->Series().YAxis, 0) << "an axis beyond Y4 goes on Y1";
    // This overload assigns values by channel position, without codes. Channels 3 and 4 are not
    // initialised and ignore theirs.
    model.UpdateSeries(1, {1.0, 2.0, 3.0, 4.0, 5.0});
    EXPECT_EQ(channels[2]->Points().size(), 1u);
    EXPECT_TRUE(channels[3]->Points().empty());
    EXPECT_TRUE(channels[4]->Points().empty());
}

TEST(OscPlotViewModelTest, UpdateYaxesAndZoom)
{
    OscPlotViewModel model;
    model.InitSeries(OscPlotViewModel::DataLists(2), std::nullopt, 100);
    // Channel 0 gets -2 and 5; channel 1 gets 7 twice, so its minimum equals its maximum.
    model.UpdateSeries(0, {-2.0, 7.0});
    model.UpdateSeries(1, {5.0, 7.0});
    // Axis states are changed on a copy and handed back through SetYAxis; editing the copy alone
    // has no effect on the model.
    AxisState y2 = model.YAxes()[1];
    y2.MinLimit = -1;
    y2.MaxLimit = 1;
    model.SetYAxis(1, y2);
    SeriesState onY2 = model.Channels()[1]->Series();
    onY2.YAxis = 1;
    model.Channels()[1]->SetSeries(onY2);
    // The measurement comes first because the Y limits are derived from the minimum and maximum it
    // leaves in the channels.
    model.UpdateMeasure();
    model.UpdateYaxes();
    // The limits are symmetric about zero with a tenth to spare: the largest magnitude of -2 and 5
    // is 5, and 5 * 1.1 = 5.5.
    EXPECT_DOUBLE_EQ(*model.YAxes()[0].MinLimit, -5.5);
    EXPECT_DOUBLE_EQ(*model.YAxes()[0].MaxLimit, 5.5);
    // Y2's only channel has minimum = maximum: its limits stay; unused axes stay automatic.
    EXPECT_EQ(model.YAxes()[1].MinLimit, -1);
    EXPECT_FALSE(model.YAxes()[2].MaxLimit);

    model.ZoomOffset(1000, 0);
    EXPECT_FALSE(model.XAxis().MinLimit) << "unzoomed axes do not move";
    // The offset is added to both limits of a zoomed axis: 5.5 becomes 6.0 on Y1 and -1 becomes
    // -0.5 on Y2. Y4 has no limits and stays automatic.
    model.ZoomOffset(0, 0.5);
    EXPECT_DOUBLE_EQ(*model.YAxes()[0].MaxLimit, 6.0);
    EXPECT_DOUBLE_EQ(*model.YAxes()[1].MinLimit, -0.5);
    EXPECT_FALSE(model.YAxes()[3].MinLimit);
    // Clears limits set by hand as well as computed ones.
    model.ZoomReset();
    EXPECT_FALSE(model.YAxes()[0].MaxLimit);
    EXPECT_FALSE(model.YAxes()[1].MinLimit);
}

TEST(OscPlotViewModelTest, MeasureOverTheVisibleRange)
{
    OscPlotViewModel model;
    // The empty first name makes B the channel that decides the measured range.
    model.InitSeries(OscPlotViewModel::DataLists(2), std::vector<QString>{QString(), "B"}, 100);
    for (int ms = 0; ms < 10; ++ms)
    {
        // Ten points at 0 to 90 ms. Channel 1 is 0 up to 40 ms and 4 from 50 ms on.
        model.UpdateSeries(ms * 10, {1.0, ms < 5 ? 0.0 : 4.0});
    }
    AxisState x = model.XAxis();
    // The window starts between two points, so measuring begins at 60 ms; its end lies past the
    // data, so the last point is included. Only 4s remain on channel 1.
    x.MinLimit = 55 * kTicksPerMs;
    x.MaxLimit = 1000 * kTicksPerMs;
    model.SetXAxis(x);
    // The range comes from the first named channel (B) and applies to every channel.
    model.UpdateMeasure();
    EXPECT_DOUBLE_EQ(model.Channels()[1]->Average(), 4);
    // The full range ignores the window: five 0s and five 4s average 2.
    model.SetFullRange(true);
    // When zero-centred, UpdateMeasure also sets the Y limits itself, here 4 * 1.1 = 4.4.
    model.SetZeroCentred(true);
    model.UpdateMeasure();
    EXPECT_DOUBLE_EQ(model.Channels()[1]->Average(), 2);
    EXPECT_DOUBLE_EQ(*model.YAxes()[0].MaxLimit, 4.4);
}

TEST(OscPlotViewModelTest, CursorsReadoutAndBand)
{
    struct Case
    {
        const char* what;
        std::vector<PointerArgs> releases;
        QString info;
        QString band;
        double bandFrom, bandTo, bandY;
    };
    // The difference is x2 minus x1 and turns negative when the right click lies before the left
    // one, while the band's edges are put in ascending order. The band sits at the higher of the
    // two clicked values. Texts are rounded to at most three decimals, so 3.12345 - 1.25 shows as
    // 1.873, but the edges keep full precision.
    const Case cases[] = {
        {"left then right",
         {Release(1.5, 2, Qt::LeftButton), Release(3.5, 5, Qt::RightButton)},
         QStringLiteral("x1:1.5, x2:3.5, \u0394x:2"),
         QStringLiteral("<-- 2s -->"),
         1.5,
         3.5,
         5},
        {"opposite order",
         {Release(3.5, 5, Qt::LeftButton), Release(1.5, 2, Qt::RightButton)},
         QStringLiteral("x1:3.5, x2:1.5, \u0394x:-2"),
         QStringLiteral("<-- -2s -->"),
         1.5,
         3.5,
         5},
        {"three decimals",
         {Release(1.25, 2, Qt::LeftButton), Release(3.12345, 1, Qt::RightButton)},
         QStringLiteral("x1:1.25, x2:3.123, \u0394x:1.873"),
         QStringLiteral("<-- 1.873s -->"),
         1.25,
         3.12345,
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OscPlotViewModel model;
        for (const PointerArgs& args : c.releases)
        {
            // A left release places x1 and a right one x2, so the order of the array is the order
            // of the clicks.
            model.PointerUp(args);
        }
        EXPECT_EQ(model.MeasureInfo(), c.info);
        const SectionState& band = model.CursorXY()[4];
        EXPECT_EQ(band.Label, c.band);
        EXPECT_DOUBLE_EQ(*band.Xi, c.bandFrom * kTicksPerSecond);
        EXPECT_DOUBLE_EQ(*band.Xj, c.bandTo * kTicksPerSecond);
        EXPECT_DOUBLE_EQ(*band.Yi, c.bandY);
        // Both Y edges are equal: the band is a horizontal line, not an area.
        EXPECT_DOUBLE_EQ(*band.Yj, c.bandY);
    }
}

TEST(OscPlotViewModelTest, ReleaseWithoutExactlyCtrlOnlyMeasures)
{
    OscPlotViewModel model;
    // One channel with points at 0, 1 and 2 ms, the middle one a gap.
    model.InitSeries({{{0.0, 1.0}, {0.001, std::nullopt}, {0.002, 3.0}}}, std::nullopt, 10);
    // Places the left cursors first, so the later comparison would notice a move and not just
    // compare starting values.
    model.PointerUp(Release(1.5, 2, Qt::LeftButton));
    // A copy, not a reference; otherwise the comparisons below would hold whatever the releases
    // did.
    const auto cursors = model.CursorXY();
    model.PointerUp(Release(0.0015, 9, Qt::LeftButton, Qt::NoModifier));
    model.PointerUp(Release(0.0015, 9, Qt::RightButton, Qt::ControlModifier | Qt::ShiftModifier));
    model.PointerUp(Release(0.0015, 9, Qt::MiddleButton));
    EXPECT_EQ(model.CursorXY()[0].Xi, cursors[0].Xi);
    EXPECT_EQ(model.CursorXY()[1].Xi, cursors[1].Xi);
    EXPECT_EQ(model.CursorXY()[2].Yi, cursors[2].Yi);
    EXPECT_DOUBLE_EQ(model.Channels()[0]->Value(), 3) << "first point at or after the pointer";
    // The pointer is exactly on the gap at 1 ms, which counts as a hit; the search does not go on
    // to the 3 at 2 ms.
    model.GetMeasure(Release(0.001, 0, Qt::LeftButton));
    EXPECT_DOUBLE_EQ(model.Channels()[0]->Value(), 0) << "a gap reads as 0";
    model.GetMeasure(Release(9, 0, Qt::LeftButton));
    EXPECT_DOUBLE_EQ(model.Channels()[0]->Value(), 0) << "past the last point: unchanged";
    // The argument works by what it does to the size: false gives markers of size 5, true takes
    // them away.
    model.ShowMark(false);
    EXPECT_EQ(model.Channels()[0]->Series().MarkerSize, 5);
    model.ShowMark(true);
    EXPECT_EQ(model.Channels()[0]->Series().MarkerSize, 0);
}

// The producer never waits for the UI thread: it finishes all 10,000 samples before the UI
// thread processes a single event, then the drain delivers them in order with their gaps.
TEST(OscPlotViewModelTest, ProducerThreadFeedsInOrderWithoutWaiting)
{
    constexpr int kSamples = 10000;
    // The limit lies above the number of samples, so none may be dropped while they wait or when
    // they are stored.
    auto model = ModelWithChannels(8, 20000);
    const Rows rows{MakeRow(1), MakeRow(2)};
    // The thread shares ownership of the model but only refers to rows, so it has to be joined
    // before rows goes out of scope.
    std::thread producer([model, &rows] {
        for (int i = 0; i < kSamples; ++i)
        {
            // Code 2 only in every other sample: channel 1 has a gap in the odd samples.
            const std::vector<int> codes =
                i % 2 == 0 ? std::vector<int>{1, 2} : std::vector<int>{1};
            const std::vector<double> values =
                i % 2 == 0 ? std::vector<double>{double(i), -1.0} : std::vector<double>{double(i)};
            // Steps of 0.5 ms, which is where the 5000 ticks per sample below come from.
            model->UpdateSeries(&rows, i * 0.5, &codes, &values);
        }
    });
    // No events are processed up to here. A producer that waited for the UI thread would block
    // this join for good.
    producer.join();
    // Samples are counted when they are handed in, so the count is complete before any of them
    // reaches a channel.
    EXPECT_EQ(model->UpdateCount(), kSamples);
    ASSERT_TRUE(ProcessUntil([&] { return model->Channels()[0]->Points().size() == kSamples; }));
    for (int i = 0; i < kSamples; ++i)
    {
        const TimePoint& point = model->Channels()[0]->Points()[static_cast<std::size_t>(i)];
        ASSERT_EQ(point.Ticks, i * 5000);
        ASSERT_EQ(point.Value, double(i));
        const TimePoint& other = model->Channels()[1]->Points()[static_cast<std::size_t>(i)];
        ASSERT_EQ(other.Value.has_value(), i % 2 == 0);
        // Channels without a row still get a point for each sample, so one index means the same
        // time in all channels.
        ASSERT_FALSE(model->Channels()[7]->Points()[static_cast<std::size_t>(i)].Value);
    }
}

TEST(OscPlotViewModelTest, MaxPointsBoundsTheStagedAndStoredSamples)
{
    constexpr int kSamples = 10000;
    auto model = ModelWithChannels(2, 100);
    std::thread producer([model] {
        for (int i = 0; i < kSamples; ++i)
        {
            model->UpdateSeries(i, {double(i), std::nullopt});
        }
    });
    producer.join();
    // With no event processed, the samples are still staged. The oldest are dropped while waiting,
    // which keeps the backlog below twice the limit of 100 instead of growing to 10,000.
    EXPECT_LT(model->StagedCount(), 200u);
    // Moves the staged samples at once on this thread, without the event loop.
    model->DrainStaged();
    const auto& points = model->Channels()[0]->Points();
    ASSERT_EQ(points.size(), 100u);
    // The newest 100 survive, 9900 to 9999.
    EXPECT_EQ(points.front().Value, double(kSamples - 100));
    EXPECT_EQ(points.back().Value, double(kSamples - 1));
    // Dropped samples still count.
    EXPECT_EQ(model->UpdateCount(), kSamples);
}

// The view lets go of the model while the producer still feeds it: the producer's reference
// keeps it alive, and when the producer lets go it is deleted on the UI thread.
TEST(OscPlotViewModelTest, ShutdownInTheMiddleOfAFeedIsClean)
{
    auto model = ModelWithChannels(8, 6000);
    // Turns null when the object is destroyed and holds no reference, so it shows the deletion
    // without delaying it.
    QPointer<OscPlotViewModel> watch(model.get());
    std::atomic_bool stop{false};
    std::atomic_int fed{0};
    // The lambda carries only a weak pointer and locks it once inside the thread, so the
    // producer's hold on the model is the local variable that goes away when the loop ends.
    std::thread producer([model = std::weak_ptr(model), &stop, &fed]() mutable {
        auto held = model.lock();
        for (int i = 0; !stop; ++i)
        {
            held->UpdateSeries(i, std::vector<std::optional<double>>(8, 1.0));
            ++fed;
        }
    });
    // Also makes sure that the producer has taken its reference before the one here is given up;
    // otherwise its lock could return null.
    ASSERT_TRUE(ProcessUntil([&] { return fed > 1000; }));
    model.reset();
    // Another thousand samples after the view's release show that feeding goes on.
    ASSERT_TRUE(ProcessUntil([&] { return fed > 2000; }));
    // Must be set before the join, because the producer's loop has no other end.
    stop = true;
    producer.join();
    ASSERT_TRUE(ProcessUntil([&] {
        // Deferred deletions are not reliably delivered by processEvents outside a running event
        // loop, so they are sent explicitly on each pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return watch.isNull();
    }));

    // Released on the UI thread with a drain still queued: the queued drain is discarded.
    auto second = ModelWithChannels(1, 10);
    // The short-lived thread makes the sample go through staging and queues a drain; fed from this
    // thread it would be stored directly.
    std::thread([&second] { second->UpdateSeries(1, {1.0}); }).join();
    second.reset();
    // There is nothing to compare: a drain that still ran on the released model would show up as a
    // crash here.
    QCoreApplication::processEvents();
}
