#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "ui/binding/BindingFormat.h"
#include "ui/osc/OscChart.h"
#include "ui/osc/OscReadout.h"
#include "ui/osc/OscTraceControl.h"
#include "ui/osc/UcOscChannel.h"
#include "ui/osc/UcOscView.h"
#include "ui/template/WinTemplate.h"

// The oscilloscope view offscreen, with a fake trace control and a fake clock.
namespace {
using namespace std::chrono_literals;

struct FakeTrace : OscTraceControl
{
    struct Calls
    {
        std::vector<int> freqs;
        std::vector<std::vector<int>> codes;
        std::vector<int> needBytes;
        int starts = 0;
        std::atomic<int> stops{0};
        bool startQueued = true;
        OSC_Config::ParamList prms;
    };
    explicit FakeTrace(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    bool IsTrace() const override { return false; }
    void Configure(const OSC_Config& config) override
    {
        calls->freqs.push_back(config.Freq());
        calls->codes.emplace_back(config.Codes.begin(), config.Codes.end());
        calls->needBytes.push_back(config.NeedBytes);
        calls->prms = config.Prms ? *config.Prms : OSC_Config::ParamList();
    }
    bool TakeReply() override { return false; }
    int FreqMin() const override { return 0; }
    int FreqMax() const override { return 0; }
    bool Start() override
    {
        ++calls->starts;
        return calls->startQueued;
    }
    bool Stop() override
    {
        calls->stops.fetch_add(1);
        return true;
    }
    std::shared_ptr<Calls> calls;
};

Motor_ParameterPtr Row(std::uint16_t code, const char* desc, int size = 4)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Code(code);
    row->set_Desc(QString::fromUtf8(desc));
    row->set_DataSize(size);
    return row;
}

void SendMouse(QWidget* widget, QEvent::Type type, const QPointF& pos, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

void Drag(QWidget* widget, QPointF from, QPointF to, Qt::MouseButton button)
{
    SendMouse(widget, QEvent::MouseButtonPress, from, button, button);
    const int steps = 5;
    for (int i = 1; i <= steps; ++i)
    {
        SendMouse(widget, QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::NoButton,
                  button);
    }
    SendMouse(widget, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

void Click(QWidget* widget, QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    SendMouse(widget, QEvent::MouseButtonPress, at, button, button, modifiers);
    SendMouse(widget, QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
}

class UcOscViewTest : public ::testing::Test
{
protected:
    UcOscViewTest()
    {
        m_previousSettings = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
        auto rows = std::make_shared<Motor_ParameterList>();
        // The default configuration names its channels CH1..CH8: two of them find a row.
        *rows = {Row(0x3001, "CH1"), Row(0x3002, "CH2", 2), Row(0x3003, "速度")};
        driver.ParamManager().set_Items(rows);
        view = new UcOscView(driver);
        view->SetTraceControlForTest(std::make_shared<FakeTrace>(calls));
        view->SetClockForTest([this] { return now.load(); });
        window = std::make_unique<WinTemplate>(view, QStringLiteral("示波器"), 1000, 600);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        chart = view->Chart();
    }
    ~UcOscViewTest() override
    {
        window.reset();
        Global::SetSettingsFileForTest(m_previousSettings);
    }

    OscPlotViewModel& Model() { return view->PlotModel(); }

    // Samples at 0, 10, 20 ... ms: channel 1 rises by 1 per sample, channel 2 falls.
    void Fill(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            Model().UpdateSeries(10.0 * i, {double(i), -double(i)});
        }
        view->Refresh();
    }

    QPointF PixelAt(double seconds, double value) const
    {
        const QRect plot = chart->axisRect()->rect();
        const double x = chart->xAxis->coordToPixel(seconds);
        const double y = chart->ValueAxis(0)->coordToPixel(value);
        return QPointF(std::clamp(x, double(plot.left() + 1), double(plot.right() - 1)),
                       std::clamp(y, double(plot.top() + 1), double(plot.bottom() - 1)));
    }

    QPointF PlotCentre() const { return QRectF(chart->axisRect()->rect()).center(); }

    template <class T>
    T* Find(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }

    void Press(const char* button) { Find<QAbstractButton>(button)->click(); }

    // Feeds trace updates on the UI thread (the handler runs at once) with the clock advancing.
    int RedrawsOver(int updates, std::uint64_t stepMs)
    {
        int redraws = 0;
        const auto connection =
            QObject::connect(chart, &QCustomPlot::afterReplot, chart, [&redraws] { ++redraws; });
        for (int i = 0; i < updates; ++i)
        {
            driver.OnTraceUpdate.Raise(true, i * 10.0, {0x3001}, {1.0});
            now += stepMs;
        }
        QObject::disconnect(connection);
        return redraws;
    }

    QTemporaryDir dir;
    QString m_previousSettings;
    std::shared_ptr<FakeTrace::Calls> calls = std::make_shared<FakeTrace::Calls>();
    std::atomic<std::uint64_t> now{100000};
    Motor_Driver driver;
    UcOscView* view = nullptr;
    OscChart* chart = nullptr;
    std::unique_ptr<WinTemplate> window;
};

TEST_F(UcOscViewTest, BindsTheDefaultConfigurationToTheDriversRowsAndTheRecordsModel)
{
    // The view draws the model the trace stream feeds.
    EXPECT_EQ(&Model(), driver.Data.OscPlot.get());
    EXPECT_EQ(driver.Data.OscConfig, view->Config());
    EXPECT_EQ(view->SlotNumber(), -1);
    const auto& channels = Model().Channels();
    ASSERT_EQ(channels.size(), 8u);
    EXPECT_EQ(channels[0]->Name(), QStringLiteral("CH1"));
    EXPECT_TRUE(channels[0]->Series().Visible);
    EXPECT_EQ(channels[1]->Name(), QStringLiteral("CH2"));
    // Unbound channels: no name, hidden, on Y1, and a lone blank each in Y1's title.
    EXPECT_EQ(channels[2]->Name(), QString());
    EXPECT_FALSE(channels[2]->Series().Visible);
    EXPECT_EQ(Model().YAxes()[0].Name, QStringLiteral("CH1 CH2       "));
    EXPECT_TRUE(Model().YAxes()[0].Visible);
    EXPECT_FALSE(Model().YAxes()[1].Visible);
    EXPECT_EQ(view->Config()->NeedBytes, 2 + 4 + 2);
}

TEST_F(UcOscViewTest, StripsShowTheChannelsAndTheConfigurationDialogLoadsTheChosenSlot)
{
    for (int i = 0; i < 8; ++i)
    {
        auto* strip = view->findChild<UcOscChannel*>(QStringLiteral("ucChannel%1").arg(i + 1));
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->Channel(), Model().Channels()[static_cast<std::size_t>(i)]);
    }
    auto stored = std::make_shared<OSC_Config>();
    stored->SetDesc(QStringLiteral("slot three"));
    ASSERT_TRUE(OSC_Config::Save(2, stored.get()));
    Press("btnConfig");
    WinTemplate* dialog = nullptr;
    for (WinTemplate* w : window->findChildren<WinTemplate*>())
    {
        if (w->windowTitle() == QStringLiteral("示波器参数配置"))
        {
            dialog = w;
        }
    }
    ASSERT_NE(dialog, nullptr);
    dialog->done(3); // "配置3"
    EXPECT_EQ(view->SlotNumber(), 2);
    EXPECT_EQ(view->Config()->Desc(), QStringLiteral("slot three"));
}

TEST_F(UcOscViewTest, CtrlClicksPlaceTheTwoCursorsAndTheReadoutFollows)
{
    Fill(501); // 0 .. 5 s
    Click(chart, PixelAt(1.5, 100), Qt::LeftButton, Qt::ControlModifier);
    Click(chart, PixelAt(3.5, 300), Qt::RightButton, Qt::ControlModifier);

    const QString text = Find<QLabel>("txbInfo")->text();
    static const QRegularExpression kReadout(
        QStringLiteral("^x1:([0-9.]+), x2:([0-9.]+), \u0394x:(-?[0-9.]+)$"));
    const auto match = kReadout.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // One pixel of the 5 s axis is well under 0.02 s.
    const double x1 = match.captured(1).toDouble();
    const double x2 = match.captured(2).toDouble();
    EXPECT_NEAR(x1, 1.5, 0.02);
    EXPECT_NEAR(x2, 3.5, 0.02);
    EXPECT_NEAR(match.captured(3).toDouble(), x2 - x1, 0.0011);
    EXPECT_EQ(Model().CursorXY()[0].Xi, Model().CursorXY()[0].Xj);
    EXPECT_GT(*Model().CursorXY()[3].Yi, *Model().CursorXY()[2].Yi);
    // The measured value at the pointer: channel 1's sample at 3.5 s.
    EXPECT_NEAR(Model().Channels()[0]->Value(), 350, 3);

    // A click without Ctrl measures but moves no cursor.
    const auto cursors = Model().CursorXY();
    Click(chart, PixelAt(0.5, 0), Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(Model().CursorXY()[0].Xi, cursors[0].Xi);
    EXPECT_EQ(Model().CursorXY()[1].Xi, cursors[1].Xi);
    EXPECT_NEAR(Model().Channels()[0]->Value(), 50, 3);
}

TEST_F(UcOscViewTest, ZoomAndPanFollowTheModeButtonsAndResetRestoresTheAutomaticRange)
{
    Fill(501);
    struct Case
    {
        const char* mode;
        bool left; // box zoom with the left button, else pan with the right one
        bool movesX;
        bool movesY;
    };
    const Case cases[] = {
        {"btnZoomXY", true, true, true},  {"btnZoomX", true, true, false},
        {"btnZoomY", true, false, true},  {"btnZoomXY", false, true, true},
        {"btnZoomX", false, true, false}, {"btnZoomY", false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + (c.left ? " box" : " pan"));
        Press("btnZoomRst");
        view->Refresh();
        ASSERT_FALSE(Model().XAxis().MinLimit);
        ASSERT_FALSE(Model().YAxes()[0].MaxLimit);
        Press(c.mode);
        const QPointF centre = PlotCentre();
        const QCPRange before = chart->xAxis->range();
        if (c.left)
        {
            Drag(chart, centre - QPointF(60, 40), centre + QPointF(60, 40), Qt::LeftButton);
        }
        else
        {
            Drag(chart, centre, centre + QPointF(80, 50), Qt::RightButton);
        }
        view->Refresh();
        EXPECT_EQ(Model().XAxis().MinLimit.has_value(), c.movesX);
        EXPECT_EQ(Model().XAxis().MaxLimit.has_value(), c.movesX);
        EXPECT_EQ(Model().YAxes()[0].MinLimit.has_value(), c.movesY);
        if (c.movesX)
        {
            const double span = (*Model().XAxis().MaxLimit - *Model().XAxis().MinLimit) / 1e7;
            if (c.left)
            {
                EXPECT_LT(span, before.size() / 2); // zoomed into the box
            }
            else
            {
                EXPECT_NEAR(span, before.size(), before.size() * 1e-6);   // panned, same span
                EXPECT_LT(*Model().XAxis().MinLimit / 1e7, before.lower); // dragged right
            }
        }
    }
    Press("btnZoomRst");
    view->Refresh();
    EXPECT_FALSE(Model().XAxis().MinLimit);
    EXPECT_FALSE(Model().XAxis().MaxLimit);
    for (const AxisState& axis : Model().YAxes())
    {
        EXPECT_FALSE(axis.MinLimit);
        EXPECT_FALSE(axis.MaxLimit);
    }
    // The automatic range covers the points again.
    EXPECT_LE(chart->xAxis->range().lower, 0.0);
    EXPECT_GE(chart->xAxis->range().upper, 5.0);
}

TEST_F(UcOscViewTest, AShortLeftDragMeasuresInsteadOfZooming)
{
    Fill(501);
    const QPointF at = PixelAt(2, 0);
    Drag(chart, at, at + QPointF(OscChart::kDragStartPx - 2, 0), Qt::LeftButton);
    EXPECT_FALSE(Model().XAxis().MinLimit);
    EXPECT_NEAR(Model().Channels()[0]->Value(), 200, 3);
}

TEST_F(UcOscViewTest, WheelZoomsAroundThePointerAndKeysMoveOnlyZoomedAxes)
{
    Fill(501);
    // Arrow keys do nothing while the axes have no limits.
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_FALSE(Model().XAxis().MinLimit);

    const QPointF at = PixelAt(2.5, 250);
    QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &wheel);
    ASSERT_TRUE(Model().XAxis().MaxLimit);
    const double lo = *Model().XAxis().MinLimit;
    const double hi = *Model().XAxis().MaxLimit;
    EXPECT_LT(lo / 1e7, 2.5);
    EXPECT_GT(hi / 1e7, 2.5);

    // Right: a tenth of the upper limit; Escape resets.
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(*Model().XAxis().MinLimit, lo + 0.1 * hi);
    EXPECT_DOUBLE_EQ(*Model().XAxis().MaxLimit, hi + 0.1 * hi);
    const double yHi = *Model().YAxes()[0].MaxLimit;
    const double yLo = *Model().YAxes()[0].MinLimit;
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_DOUBLE_EQ(*Model().YAxes()[0].MaxLimit, yHi - std::abs(0.01 * yHi));
    EXPECT_DOUBLE_EQ(*Model().YAxes()[0].MinLimit, yLo - std::abs(0.01 * yHi));
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(Model().XAxis().MinLimit);
    EXPECT_FALSE(Model().YAxes()[0].MaxLimit);
}

TEST_F(UcOscViewTest, RedrawsAreThrottledAndSlowerWhileARecordingIsArmed)
{
    Fill(10);
    // 100 updates 10 ms apart: a redraw at the first, then one every 150 ms.
    EXPECT_EQ(RedrawsOver(100, 10), 7);
    // Updates that are not fast, or whose arrays differ in length, draw nothing.
    int redraws = 0;
    QObject::connect(chart, &QCustomPlot::afterReplot, chart, [&redraws] { ++redraws; });
    now += 1000;
    driver.OnTraceUpdate.Raise(false, 0.0, {1}, {1.0});
    driver.OnTraceUpdate.Raise(true, 0.0, {1, 2}, {1.0});
    EXPECT_EQ(redraws, 0);

    // While a recording is armed: one every 500 ms (the first right away, 1 s having passed).
    view->ArmRecording(dir.filePath(QStringLiteral("rec.csv")));
    EXPECT_EQ(RedrawsOver(100, 10), 2);
}

TEST_F(UcOscViewTest, MeasurementRunsAtMostEveryTwiceTheRedrawInterval)
{
    Fill(10); // channel 1 holds 0..9
    const auto& channel = Model().Channels()[0];
    now += 1000; // past the measurement the view made when shown
    driver.OnTraceUpdate.Raise(true, 0.0, {1}, {1.0});
    EXPECT_EQ(channel->Maximum(), 9);
    Model().UpdateSeries(100, {50.0, 0.0});
    now += 299;
    driver.OnTraceUpdate.Raise(true, 0.0, {1}, {1.0});
    EXPECT_EQ(channel->Maximum(), 9); // not yet: 299 ms since the last pass
    now += 1;
    driver.OnTraceUpdate.Raise(true, 0.0, {1}, {1.0});
    EXPECT_EQ(channel->Maximum(), 50);
}

// The readouts of the visible range: channel 1's points lo <= t < hi (all points when the time
// axis has no limits), computed here from the points.
struct Stats
{
    double Min = 0;
    double Max = 0;
    double Mean = 0;
};
Stats VisibleStats(const OscChannel& channel, const AxisState& x)
{
    Stats stats;
    double sum = 0;
    int n = 0;
    for (const TimePoint& p : channel.Points())
    {
        const double ticks = static_cast<double>(p.Ticks);
        if ((x.MinLimit && ticks < *x.MinLimit) || (x.MaxLimit && ticks >= *x.MaxLimit))
        {
            continue;
        }
        const double v = p.Value.value_or(0);
        stats.Min = n == 0 ? v : std::min(stats.Min, v);
        stats.Max = n == 0 ? v : std::max(stats.Max, v);
        sum += v;
        ++n;
    }
    stats.Mean = n > 0 ? sum / n : 0;
    return stats;
}

TEST_F(UcOscViewTest, ReadoutsFollowTheVisibleRangeAfterEveryZoomPanResetAndOpen)
{
    const QString path = dir.filePath(QStringLiteral("ramp.csv"));
    Fill(501); // channel 1: 0 .. 500 over 0 .. 5 s
    ASSERT_TRUE(view->SaveTo(path));
    struct Case
    {
        const char* name;
        std::function<void()> act;
        bool zoomed; // the time axis has limits afterwards
    };
    const Case cases[] = {
        {"box zoom", [&] { Drag(chart, PixelAt(1, 0), PixelAt(1.98, 500), Qt::LeftButton); }, true},
        {"pan", [&] { Drag(chart, PlotCentre(), PlotCentre() + QPointF(90, 0), Qt::RightButton); },
         true},
        {"key", [&] { QTest::keyClick(view, Qt::Key_Right); }, true},
        {"wheel",
         [&] {
             const QPointF at = PlotCentre();
             QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(chart, &wheel);
         },
         true},
        {"reset", [&] { Press("btnZoomRst"); }, false},
        {"zoom, then open a file",
         [&] {
             Drag(chart, PixelAt(3, 0), PixelAt(4, 500), Qt::LeftButton);
             QApplication::processEvents();
             ASSERT_TRUE(view->Open(path));
         },
         false},
    };
    auto* maximum = view->findChild<UcOscChannel*>(QStringLiteral("ucChannel1"))
                        ->findChild<QLabel*>(QStringLiteral("txbMaximum"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        now += 1000; // the throttle is past; no sample arrives
        view->Refresh();
        c.act();
        const OscChannel& channel = *Model().Channels()[0];
        ASSERT_EQ(Model().XAxis().MinLimit.has_value(), c.zoomed);
        const Stats expected = VisibleStats(channel, Model().XAxis());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return channel.Maximum() == expected.Max && channel.Minimum() == expected.Min; },
            5000))
            << "max " << channel.Maximum() << " min " << channel.Minimum() << ", expected "
            << expected.Max << " / " << expected.Min;
        EXPECT_NEAR(channel.Average(), expected.Mean, 1e-9);
        EXPECT_EQ(maximum->text(),
                  BindingFormat::FormatDouble(expected.Max, QStringLiteral("0.######")));
        if (c.zoomed)
        {
            EXPECT_LT(expected.Max - expected.Min, 400); // a part of the ramp
        }
        else
        {
            EXPECT_EQ(expected.Max, 500);
            EXPECT_EQ(expected.Min, 0);
        }
    }
}

// Every value readout, and the toolbar's cursor readout, shows the widest texts whole at the
// window's default size and at its minimum; the clear button stays clear of the name.
TEST_F(UcOscViewTest, ReadoutsShowTheirWidestValuesWholeAtDefaultAndMinimumSize)
{
    std::vector<UcOscChannel*> strips;
    for (int i = 1; i <= 8; ++i)
    {
        strips.push_back(view->findChild<UcOscChannel*>(QStringLiteral("ucChannel%1").arg(i)));
    }
    auto* info = Find<QLabel>("txbInfo");
    const auto fitsWhole = [](QLabel* label, const QString& expected) {
        const OscReadout* readout = OscReadout::Of(label);
        EXPECT_NE(readout, nullptr);
        EXPECT_EQ(label->text(), expected) << label->objectName().toStdString();
        EXPECT_FALSE(readout != nullptr && readout->Elided());
        const int needed = label->fontMetrics().horizontalAdvance(expected) +
                           label->contentsMargins().left() + label->contentsMargins().right();
        EXPECT_LE(needed, label->width())
            << label->objectName().toStdString() << " \"" << expected.toStdString() << "\"";
    };
    const QSize sizes[] = {QSize(1000, 600), window->minimumSizeHint()};
    for (const QSize& size : sizes)
    {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        window->resize(size);
        for (const double widest : {-2147483647.5, -99999.999999})
        {
            SCOPED_TRACE(widest);
            // Every point at the value: current, maximum, minimum and average show it; the RMS
            // its magnitude; the peak-to-peak comes from a second pass below.
            Model().NewLine(false, 10);
            view->UpdateChannelDesc(false);
            for (int k = 0; k < 3; ++k)
            {
                Model().UpdateSeries(k, std::vector<std::optional<double>>(8, widest));
            }
            Model().UpdateMeasure();
            for (const auto& channel : Model().Channels())
            {
                channel->SetValue(widest);
            }
            QApplication::processEvents();
            const QString text = BindingFormat::FormatDouble(widest, QStringLiteral("0.######"));
            const QString magnitude =
                BindingFormat::FormatDouble(-widest, QStringLiteral("0.######"));
            for (UcOscChannel* strip : strips)
            {
                const auto labels = strip->ValueLabels();
                for (int j = 0; j < 4; ++j)
                {
                    fitsWhole(labels[static_cast<std::size_t>(j)], text);
                }
                fitsWhole(labels[5], magnitude);
                const QRect name = strip->findChild<QLabel*>(QStringLiteral("lblName"))->geometry();
                const QRect clear =
                    strip->findChild<QPushButton*>(QStringLiteral("btnDl0"))->geometry();
                EXPECT_FALSE(name.intersects(clear));
            }
            // The peak-to-peak of a swing between the value and its negative.
            Model().UpdateSeries(10, std::vector<std::optional<double>>(8, -widest));
            Model().UpdateMeasure();
            QApplication::processEvents();
            for (UcOscChannel* strip : strips)
            {
                fitsWhole(strip->ValueLabels()[4],
                          BindingFormat::FormatDouble(-2 * widest, QStringLiteral("0.######")));
            }
        }
        // Both cursors far into negative time: the widest cursor readout.
        PointerArgs args;
        args.Modifiers = Qt::ControlModifier;
        args.TimeTicks = -99999.999 * 1e7;
        args.Button = Qt::LeftButton;
        Model().PointerUp(args);
        args.TimeTicks = -0.001 * 1e7;
        args.Button = Qt::RightButton;
        Model().PointerUp(args);
        QApplication::processEvents();
        fitsWhole(info, Model().MeasureInfo());
    }
    // A value wider than the readouts are sized for is elided at its end, never at its front,
    // with the whole value as tooltip.
    Model().Channels()[0]->SetValue(-123456789012.123456);
    QApplication::processEvents();
    QLabel* value = strips[0]->ValueLabels()[0];
    const QString whole =
        BindingFormat::FormatDouble(-123456789012.123456, QStringLiteral("0.######"));
    EXPECT_TRUE(OscReadout::Of(value)->Elided());
    EXPECT_TRUE(value->text().startsWith(QStringLiteral("-1234"))) << value->text().toStdString();
    EXPECT_EQ(value->toolTip(), whole);
}

// At the window's smallest size every strip keeps its whole height: no readout (nor its caption)
// is cut off at the top or bottom of the strips' row or clipped to less than a line of text; the
// strips scroll sideways, so each of them can be brought into view.
TEST_F(UcOscViewTest, AtTheSmallestWindowEveryReadoutOfEveryStripShowsItsWholeLine)
{
    auto* scroll = Find<QScrollArea>("scv");
    ASSERT_NE(scroll, nullptr);
    QWidget* port = scroll->viewport();
    for (const QSize& size : {window->minimumSizeHint(), QSize(1000, 600)})
    {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        window->resize(size);
        QApplication::processEvents();
        EXPECT_GE(window->height(), size.height());
        for (int i = 1; i <= 8; ++i)
        {
            auto* strip = view->findChild<UcOscChannel*>(QStringLiteral("ucChannel%1").arg(i));
            ASSERT_NE(strip, nullptr);
            // Brought into view sideways, as the scroll bar does.
            scroll->ensureWidgetVisible(strip, 0, 0);
            QApplication::processEvents();
            for (QLabel* label : strip->findChildren<QLabel*>())
            {
                if (!label->isVisible())
                {
                    continue;
                }
                SCOPED_TRACE(label->objectName().toStdString());
                const QRect in(label->mapTo(port, QPoint(0, 0)), label->size());
                EXPECT_GE(in.top(), 0);
                EXPECT_LE(in.bottom(), port->height() - 1);
                EXPECT_GE(label->height(), label->fontMetrics().height());
                EXPECT_EQ(label->visibleRegion().boundingRect(), label->rect())
                    << "cut off within its strip";
            }
        }
    }
}

// Ten closed views beside a visible one cost no redraw: the replots over a hundred trace updates
// are those of one view; a hidden view catches up once when shown.
TEST_F(UcOscViewTest, ClosedViewsDoNoChartWorkAndAHiddenOneCatchesUpOnceWhenShown)
{
    Fill(10);
    const int alone = RedrawsOver(100, 10);
    ASSERT_GT(alone, 0);

    window->close(); // the fixture's view: the first closed one
    std::vector<std::unique_ptr<WinTemplate>> closed;
    std::vector<UcOscView*> views{view};
    for (int i = 0; i < 9; ++i)
    {
        auto* other = new UcOscView(driver);
        other->SetTraceControlForTest(std::make_shared<FakeTrace>(calls));
        other->SetClockForTest([this] { return now.load(); });
        closed.push_back(std::make_unique<WinTemplate>(other, QStringLiteral("示波器"), 1000, 600));
        closed.back()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(closed.back().get()));
        closed.back()->close();
        views.push_back(other);
    }
    auto* shown = new UcOscView(driver);
    shown->SetTraceControlForTest(std::make_shared<FakeTrace>(calls));
    shown->SetClockForTest([this] { return now.load(); });
    WinTemplate shownWindow(shown, QStringLiteral("示波器"), 1000, 600);
    shownWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shownWindow));
    for (int i = 0; i < 10; ++i)
    {
        Model().UpdateSeries(100.0 + i, {double(i), -double(i)});
    }
    QApplication::processEvents();

    std::vector<int> replots(views.size(), 0);
    int shownReplots = 0;
    for (std::size_t k = 0; k < views.size(); ++k)
    {
        QObject::connect(views[k]->Chart(), &QCustomPlot::afterReplot, views[k],
                         [&replots, k] { ++replots[k]; });
    }
    QObject::connect(shown->Chart(), &QCustomPlot::afterReplot, shown,
                     [&shownReplots] { ++shownReplots; });
    now += 1000;
    for (int i = 0; i < 100; ++i)
    {
        driver.OnTraceUpdate.Raise(true, i * 10.0, {0x3001}, {1.0});
        Model().UpdateSeries(200.0 + i, {double(i), 0.0});
        now += 10;
    }
    QApplication::processEvents();
    EXPECT_EQ(shownReplots, alone) << "the redraws of one view";
    // A zoom in the visible view does not reach the closed ones' charts either.
    const QPointF centre = QRectF(shown->Chart()->axisRect()->rect()).center();
    Drag(shown->Chart(), centre - QPointF(50, 30), centre + QPointF(50, 30), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_GT(shownReplots, alone);
    EXPECT_EQ(replots, std::vector<int>(views.size(), 0));

    // Shown again, a hidden view draws once and measures what it missed.
    const int before = replots[1];
    closed[0]->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(closed[0].get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return replots[1] > before; }, 5000));
    QApplication::processEvents();
    // Its own redraw, and the chart component's repaint of its new size at most.
    EXPECT_LE(replots[1], before + 2);
    // It draws the points now in its view, the ones that came while it was hidden among them
    // (with the nearest point outside on either side).
    const QCPRange range = views[1]->Chart()->xAxis->range();
    const auto& points = Model().Channels()[0]->Points();
    const auto inView = std::count_if(points.begin(), points.end(), [&](const TimePoint& p) {
        return range.contains(static_cast<double>(p.Ticks) / kTicksPerSecond);
    });
    const bool before0 = static_cast<double>(points.front().Ticks) / kTicksPerSecond < range.lower;
    const bool after0 = static_cast<double>(points.back().Ticks) / kTicksPerSecond > range.upper;
    EXPECT_EQ(views[1]->Chart()->ChannelGraph(0)->data()->size(),
              static_cast<int>(inView) + (before0 ? 1 : 0) + (after0 ? 1 : 0));
    EXPECT_GT(inView, 0);
    closed[0]->close();
    closed.clear();
    window.reset();
}

// Hovering shows the crosshair and, over a point, its tooltip in the model's paints; the time
// labels read as seconds in "0.######".
TEST_F(UcOscViewTest, HoverShowsTheCrosshairAndThePointsUnderThePointer)
{
    Fill(501);
    QTest::mouseMove(chart, PixelAt(2.0, 200).toPoint());
    QApplication::processEvents();
    EXPECT_TRUE(chart->CrosshairShown());
    const QString tip = chart->TooltipText();
    EXPECT_TRUE(tip.contains(QStringLiteral("CH1: 200"))) << tip.toStdString();
    EXPECT_TRUE(tip.startsWith(QStringLiteral("2 s"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("CH2"))) << "channel 2 is at -200 there";
    EXPECT_EQ(chart->Tooltip()->color().rgba(), OscPlotViewModel::kTooltipTextPaint);
    EXPECT_EQ(chart->Tooltip()->brush().color().rgba(), OscPlotViewModel::kTooltipBackgroundPaint);
    EXPECT_TRUE(chart->Tooltip()->font().families().contains(QStringLiteral("Courier New")) ||
                chart->Tooltip()->font().family() == QStringLiteral("Courier New"));
    // Between the lines: the crosshair without a tooltip.
    QTest::mouseMove(chart, PixelAt(2.0, 0).toPoint());
    QApplication::processEvents();
    EXPECT_TRUE(chart->CrosshairShown());
    EXPECT_TRUE(chart->TooltipText().isEmpty());
    EXPECT_NEAR(chart->CrosshairTimeText().toDouble(), 2.0, 0.02);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chart, &leave);
    EXPECT_FALSE(chart->CrosshairShown());

    static const QRegularExpression kSeconds(QStringLiteral("^-?[0-9]+(\\.[0-9]{1,6})?$"));
    const QVector<QString> labels = chart->xAxis->tickVectorLabels();
    ASSERT_FALSE(labels.isEmpty());
    for (const QString& label : labels)
    {
        EXPECT_TRUE(kSeconds.match(label).hasMatch()) << label.toStdString();
    }
}

TEST_F(UcOscViewTest, StartConfiguresThenStartsAndAStartWhileTracingOnlyStops)
{
    QTest::keyClick(Find<QLineEdit>("txbFreq"), Qt::Key_End); // the box shows the rate
    EXPECT_EQ(Find<QLineEdit>("txbFreq")->text(), QStringLiteral("100"));
    Press("btnStart");
    // The drive stays silent: the start goes on after the reply wait.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->ReplyPending(); }, 5000));
    ASSERT_EQ(calls->freqs.size(), 1u);
    EXPECT_EQ(calls->freqs[0], 100);
    EXPECT_EQ(calls->codes[0], (std::vector<int>{0x3001, 0x3002}));
    EXPECT_EQ(calls->needBytes[0], 8);
    EXPECT_EQ(calls->starts, 1);
    EXPECT_TRUE(driver.IsTrace());
    // The channels' rows reach the trace record for decoding.
    const auto prms = calls->prms;
    ASSERT_EQ(prms.size(), 8u);
    EXPECT_EQ(prms[0]->Code(), 0x3001);
    EXPECT_EQ(prms[2], nullptr);
    QApplication::processEvents();
    EXPECT_EQ(Find<QAbstractButton>("btnStart")->text(), QStringLiteral("停止"));
    EXPECT_FALSE(Find<QWidget>("btnOpen")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("btnConfig")->isEnabled());

    Press("btnStart");
    EXPECT_EQ(calls->stops.load(), 1);
    EXPECT_EQ(calls->starts, 1);
    // The stop reply clears IsTrace; the toolbar follows.
    driver.set_IsTrace(false);
    QApplication::processEvents();
    EXPECT_EQ(Find<QAbstractButton>("btnStart")->text(), QStringLiteral("开始"));
    EXPECT_TRUE(Find<QWidget>("btnOpen")->isEnabled());
}

TEST_F(UcOscViewTest, AStartThatWasNotSentLeavesTheTraceOffAndSaysSo)
{
    calls->startQueued = false;
    Press("btnStart");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->ReplyPending(); }, 5000));
    EXPECT_FALSE(driver.IsTrace());
    EXPECT_TRUE(window->Info().contains(QStringLiteral("串口未打开")));
}

TEST_F(UcOscViewTest, OpenAndSaveRoundTripAChart)
{
    // Path separators and control characters leave the model text.
    driver.Data.MotorStatus.set_ModelText(QStringLiteral("RS/04:x\\\t\x01"));
    Fill(20);
    const QString path = dir.filePath(QStringLiteral("chart.csv"));
    EXPECT_EQ(view->SuggestedSaveName(QDateTime(QDate(2025, 3, 2), QTime(8, 9, 10))),
              QStringLiteral("OSC_RS04x_20250302_080910.csv"));
    // The configuration was never stored (its channel texts are still empty): the file's channel
    // line must name the channels all the same, or the reload finds no points.
    ASSERT_TRUE(view->SaveTo(path));
    EXPECT_EQ(Global::ReadSettingText(UcOscView::kPathSection, UcOscView::kDataPathName, {}),
              QDir::toNativeSeparators(path));

    Model().NewLine(false, 100);
    ASSERT_TRUE(view->Open(path));
    EXPECT_TRUE(view->ChartOpened());
    EXPECT_EQ(view->SlotNumber(), UcOscView::kOpenedSlot);
    EXPECT_EQ(view->Config()->Number(), UcOscView::kOpenedSlot);
    EXPECT_EQ(window->Info(), path);
    const auto& channels = Model().Channels();
    ASSERT_GE(channels.size(), 2u);
    EXPECT_EQ(channels[0]->Name(), QStringLiteral("CH1"));
    ASSERT_EQ(channels[0]->Points().size(), 20u);
    EXPECT_EQ(channels[0]->Points()[19].Value, 19.0);
    EXPECT_EQ(channels[1]->Points()[19].Value, -19.0);
    // While the opened file exists the suggestion follows it.
    EXPECT_EQ(view->SuggestedSaveName(QDateTime::currentDateTime()), QStringLiteral("chart_1.csv"));

    // A file that does not load changes nothing but the info line (the last opened path).
    EXPECT_FALSE(view->Open(dir.filePath(QStringLiteral("missing.csv"))));
    EXPECT_EQ(channels[0]->Points().size(), 20u);
    EXPECT_EQ(window->Info(), path);

    // A failed save reports failure and keeps the stored folder.
    EXPECT_FALSE(view->SaveTo(dir.filePath(QStringLiteral("no/such/dir/x.csv"))));
    EXPECT_EQ(Global::ReadSettingText(UcOscView::kPathSection, UcOscView::kDataPathName, {}),
              QDir::toNativeSeparators(path));
}

TEST_F(UcOscViewTest, StartAfterOpenMapsLiveDataThroughTheFilesConfigurationBoundLive)
{
    Fill(20);
    const QString path = dir.filePath(QStringLiteral("chart.csv"));
    ASSERT_TRUE(view->SaveTo(path));
    ASSERT_TRUE(view->Open(path));
    Press("btnStart");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->ReplyPending(); }, 5000));
    EXPECT_FALSE(view->ChartOpened());
    EXPECT_TRUE(view->OpenedPath().isEmpty());
    // The record holds the configuration the samples are matched through, bound to the rows.
    EXPECT_EQ(driver.Data.OscConfig, view->Config());
    ASSERT_FALSE(calls->prms.empty());
    EXPECT_EQ(calls->prms[0]->Code(), 0x3001);
    EXPECT_EQ(calls->codes.back(), (std::vector<int>{0x3001, 0x3002}));
    // The file's points are gone; live samples land in the file's channels.
    EXPECT_TRUE(Model().Channels()[0]->Points().empty());
    const OSC_Config::ParamList prms = calls->prms;
    const std::vector<std::int32_t> codes{0x3002, 0x3001};
    const std::vector<double> values{7, 5};
    ASSERT_TRUE(Model().UpdateSeries(&prms, 1.0, &codes, &values));
    EXPECT_EQ(Model().Channels()[0]->Points().back().Value, 5.0);
    EXPECT_EQ(Model().Channels()[1]->Points().back().Value, 7.0);
}

TEST_F(UcOscViewTest, ShowButtonsToggleStartingWithFalse)
{
    Press("btnShow");
    EXPECT_FALSE(Model().Channels()[0]->Series().Visible);
    EXPECT_FALSE(Model().Channels()[1]->Series().Visible);
    EXPECT_FALSE(view->Config()->CHP[0].Show);
    Press("btnShow");
    EXPECT_TRUE(Model().Channels()[0]->Series().Visible);
    EXPECT_TRUE(view->Config()->CHP[0].Show);
    // btnMark's first click shows the markers.
    Press("btnMark");
    EXPECT_EQ(Model().Channels()[0]->Series().MarkerSize, OscPlotViewModel::kMarkerSize);
    EXPECT_EQ(chart->ChannelGraph(0)->scatterStyle().shape(), QCPScatterStyle::ssCircle);
    Press("btnMark");
    EXPECT_EQ(Model().Channels()[0]->Series().MarkerSize, 0);
}

TEST_F(UcOscViewTest, RateIsRefusedOutsideItsRangeAndStoredOnlyWhereSlot0Exists)
{
    auto* freq = Find<QLineEdit>("txbFreq");
    for (const char* bad : {"", "abc", "0", "65536", "12.5"})
    {
        freq->setText(QString::fromLatin1(bad));
        Press("setTxbFreq");
        EXPECT_TRUE(calls->freqs.empty()) << bad;
    }
    // No slot 0 stored: the drive is configured, the rate kept in the view, nothing stored.
    freq->setText(QStringLiteral(" 2000 "));
    Press("setTxbFreq");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->ReplyPending(); }, 5000));
    ASSERT_EQ(calls->freqs, std::vector<int>{2000});
    EXPECT_EQ(view->Config()->Freq(), 2000);
    EXPECT_EQ(view->SlotNumber(), -1);
    EXPECT_FALSE(Global::ReadSettingText(QStringLiteral("OSC"), QStringLiteral("Config_0"), {})
                     .value_or(QString())
                     .contains(QStringLiteral("2000")));

    // Slot 0 stored: the rate goes there and the view shows slot 0.
    auto stored = std::make_shared<OSC_Config>();
    stored->SetDesc(QStringLiteral("slot zero"));
    ASSERT_TRUE(OSC_Config::Save(0, stored.get()));
    freq->setText(QStringLiteral("3000"));
    Press("setTxbFreq");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->ReplyPending(); }, 5000));
    EXPECT_EQ(view->SlotNumber(), 0);
    EXPECT_EQ(view->Config()->Freq(), 3000);
    EXPECT_EQ(view->Config()->Desc(), QStringLiteral("slot zero"));

    // A slot 0 that is not JSON is left alone.
    Global::SaveSettingText(QStringLiteral("OSC"), QStringLiteral("Config_0"),
                            QStringLiteral("{not json"));
    freq->setText(QStringLiteral("4000"));
    Press("setTxbFreq");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->ReplyPending(); }, 5000));
    EXPECT_EQ(Global::ReadSettingText(QStringLiteral("OSC"), QStringLiteral("Config_0"), {}),
              QStringLiteral("{not json"));
}

TEST_F(UcOscViewTest, ClosingDuringATraceStopsItWhileSamplesKeepArriving)
{
    driver.set_IsTrace(true);
    std::atomic_bool stop{false};
    std::shared_ptr<OscPlotViewModel> model = driver.Data.OscPlot;
    // The receive thread's part: samples into the model, every hundredth raises the event.
    std::thread feeder([&] {
        for (int i = 0; !stop.load(); ++i)
        {
            model->UpdateSeries(i * 1.0, {double(i % 100), 0.0});
            if (i % 100 == 0)
            {
                driver.OnTraceUpdate.Raise(true, i * 1.0, {0x3001}, {double(i % 100)});
            }
            std::this_thread::sleep_for(50us);
        }
    });
    for (int i = 0; i < 20; ++i)
    {
        now += 50;
        QTest::qWait(5);
    }
    window->close();
    EXPECT_EQ(calls->stops.load(), 1);
    for (int i = 0; i < 20; ++i)
    {
        now += 50;
        QTest::qWait(5);
    }
    // The view goes with its window; samples and events keep coming.
    window.reset();
    for (int i = 0; i < 20; ++i)
    {
        QTest::qWait(5);
    }
    stop.store(true);
    feeder.join();
    QApplication::processEvents();
    EXPECT_GT(model->UpdateCount(), 0);
}
} // namespace

namespace {
// One channel of [in] points at 1 kHz, a sine with one spike of [in] spike at [in] spikeAt and
// no value over [in] gapLength points from [in] gapFrom.
OscPlotViewModel::DataLists SineWithSpikeAndGap(int points, int spikeAt, double spike, int gapFrom,
                                                int gapLength)
{
    OscPlotViewModel::DataLists data(1);
    for (int i = 0; i < points; ++i)
    {
        std::optional<double> value = std::sin(i / 500.0);
        if (i == spikeAt)
        {
            value = spike;
        }
        if (i >= gapFrom && i < gapFrom + gapLength)
        {
            value.reset();
        }
        data[0].emplace_back(i / 1000.0, value);
    }
    return data;
}

// [in] chart at 800 x 400 drawing [in] data.
std::shared_ptr<OscPlotViewModel> Draw(OscChart& chart, const OscPlotViewModel::DataLists& data)
{
    auto model = OscPlotViewModel::Create();
    model->InitSeries(data, std::nullopt, static_cast<int>(data[0].size()));
    chart.resize(800, 400);
    chart.SetModel(model);
    chart.Redraw();
    return model;
}

TEST(OscChartTest, ManyPointsAreDrawnFromColumnExtremesKeepingSpikesAndGaps)
{
    constexpr int kPoints = 200000;
    const OscPlotViewModel::DataLists data = SineWithSpikeAndGap(kPoints, 123457, 50, 150000, 10);
    OscChart chart;
    const std::shared_ptr<OscPlotViewModel> model = Draw(chart, data);
    const auto drawn = chart.ChannelGraph(0)->data();
    EXPECT_LT(drawn->size(), 5 * chart.axisRect()->width());
    bool found = false;
    EXPECT_EQ(drawn->valueRange(found).upper, 50);
    EXPECT_NEAR(drawn->valueRange(found).lower, -1, 1e-3);
    const bool gap = std::any_of(drawn->constBegin(), drawn->constEnd(),
                                 [](const QCPGraphData& p) { return std::isnan(p.value); });
    EXPECT_TRUE(gap);
    // Zoomed in far enough, every point in view is drawn as it is (with the nearest point outside
    // on either side, so the line runs on to the edges), and no copy of the others is held.
    AxisState x = model->XAxis();
    x.MinLimit = 100.0 * kTicksPerSecond;
    x.MaxLimit = 100.5 * kTicksPerSecond;
    model->SetXAxis(x);
    chart.Redraw();
    const auto zoomed = chart.ChannelGraph(0)->data();
    ASSERT_EQ(zoomed->size(), 501 + 2);
    for (int k = 0; k < zoomed->size(); ++k)
    {
        const int i = 99999 + k;
        const QCPGraphData& p = *(zoomed->constBegin() + k);
        EXPECT_DOUBLE_EQ(p.key, i / 1000.0) << k;
        EXPECT_DOUBLE_EQ(p.value, data[0][static_cast<std::size_t>(i)].second.value_or(0)) << k;
    }
}

// At a few dozen points a column the columns are cut by one walk over the points instead of the
// index: the spike, the gap and both ends of every column are kept all the same, and each column
// gives at most its two extremes (and a gap).
TEST(OscChartTest, AFewDozenPointsAColumnAreDrawnFromTheirExtremesToo)
{
    constexpr int kPoints = 30000;
    OscChart chart;
    Draw(chart, SineWithSpikeAndGap(kPoints, 12345, -40, 20000, 3));
    const int columns = chart.axisRect()->width();
    ASSERT_GT(kPoints, OscChart::kDecimateAbovePerColumn * columns);
    ASSERT_LE(kPoints, OscChart::kWalkBelowPerColumn * columns);
    const auto drawn = chart.ChannelGraph(0)->data();
    EXPECT_LE(drawn->size(), 3 * columns);
    bool found = false;
    EXPECT_EQ(drawn->valueRange(found).lower, -40);
    EXPECT_NEAR(drawn->valueRange(found).upper, 1, 1e-3);
    EXPECT_EQ(drawn->constBegin()->key, 0.0);
    EXPECT_EQ((drawn->constEnd() - 1)->key, (kPoints - 1) / 1000.0);
    const auto gapAt = std::find_if(drawn->constBegin(), drawn->constEnd(),
                                    [](const QCPGraphData& p) { return std::isnan(p.value); });
    ASSERT_NE(gapAt, drawn->constEnd());
    EXPECT_GE(gapAt->key, 19.9);
    EXPECT_LE(gapAt->key, 20.1);
    // The keys go forward: no column is cut twice or out of order.
    EXPECT_TRUE(
        std::is_sorted(drawn->constBegin(), drawn->constEnd(),
                       [](const QCPGraphData& a, const QCPGraphData& b) { return a.key < b.key; }));
}

// A live chart, its channel full: the chart's index follows the points that come and go, so what
// it draws after many small redraws is what a chart drawing the same points afresh draws.
TEST(OscChartTest, LiveRedrawsFollowTheDroppedAndAddedPointsAsAFreshChartDoes)
{
    constexpr int kMaxPoints = 6000;
    auto model = OscPlotViewModel::Create();
    model->NewLine(false, kMaxPoints);
    OscChart live;
    live.resize(800, 400);
    live.SetModel(model);
    double timeMs = 0;
    const auto feed = [&](int samples) {
        for (int i = 0; i < samples; ++i, timeMs += 1)
        {
            std::vector<std::optional<double>> values(model->Channels().size());
            // A spike early on that scrolls out, gaps now and then.
            const bool gap = static_cast<int>(timeMs) % 997 < 3;
            const double v = static_cast<int>(timeMs) == 700 ? 80.0 : std::sin(timeMs / 50.0);
            for (auto& value : values)
            {
                if (!gap)
                {
                    value = v;
                }
            }
            model->UpdateSeries(timeMs, std::move(values));
        }
    };
    // Sizes that are no multiple of the index's blocks, past the channel's capacity twice.
    for (const int samples : {1, 63, 64, 65, 1000, 5000, 3001, 7, 6000, 129})
    {
        feed(samples);
        live.Redraw();
        OscChart fresh;
        fresh.resize(800, 400);
        fresh.SetModel(model);
        fresh.Redraw();
        const auto a = live.ChannelGraph(0)->data();
        const auto b = fresh.ChannelGraph(0)->data();
        ASSERT_EQ(a->size(), b->size()) << samples;
        for (int k = 0; k < a->size(); ++k)
        {
            const QCPGraphData& p = *(a->constBegin() + k);
            const QCPGraphData& q = *(b->constBegin() + k);
            EXPECT_EQ(p.key, q.key) << samples << " " << k;
            EXPECT_TRUE(p.value == q.value || (std::isnan(p.value) && std::isnan(q.value)))
                << samples << " " << k;
        }
        EXPECT_EQ(live.ValueAxis(0)->range(), fresh.ValueAxis(0)->range()) << samples;
    }
    // The spike at 0.7 s has long scrolled out: the automatic range no longer reaches it.
    EXPECT_LT(live.ValueAxis(0)->range().upper, 2);
}
} // namespace
