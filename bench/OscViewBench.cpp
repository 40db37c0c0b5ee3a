#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "drive/SimTrace.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "ui/osc/OscChart.h"
#include "ui/osc/UcOscView.h"
#include "ui/template/WinTemplate.h"

// The oscilloscope chart's redraw, offscreen: eight channels of N points each, drawn by
// QCustomPlot (adaptive sampling) into a 1000 x 600 chart. Targets on the development machine:
// under 16 ms per redraw at 8 x 100 000 points, under 50 ms at 8 x 1 000 000.
//   OscViewBench --benchmark_repetitions=5   (the median is the figure to quote)

namespace {
constexpr int kChannels = 8;
constexpr int kWidthPx = 1000;
constexpr int kHeightPx = 600;

QApplication& App()
{
    static int argc = 3;
    static char name[] = "OscViewBench";
    static char platformFlag[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, platformFlag, platform, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Eight noisy sines of [in] points samples at 1 kHz, with a gap every 1000th sample.
std::shared_ptr<OscPlotViewModel> FilledModel(int points)
{
    auto model = OscPlotViewModel::Create();
    OscPlotViewModel::DataLists data(kChannels);
    std::mt19937 generator(1);
    std::uniform_real_distribution<double> noise(-0.1, 0.1);
    for (int c = 0; c < kChannels; ++c)
    {
        auto& list = data[static_cast<std::size_t>(c)];
        list.reserve(static_cast<std::size_t>(points));
        for (int i = 0; i < points; ++i)
        {
            const double t = i / 1000.0;
            std::optional<double> value;
            if (i % 1000 != 999)
            {
                value = std::sin(t * (c + 1)) * (c + 1) + noise(generator);
            }
            list.emplace_back(t, value);
        }
    }
    model->InitSeries(data, std::nullopt, points);
    return model;
}

void BM_Redraw(benchmark::State& state)
{
    App();
    const int points = static_cast<int>(state.range(0));
    OscChart chart;
    chart.resize(kWidthPx, kHeightPx);
    chart.SetModel(FilledModel(points));
    chart.Redraw(); // the first redraw copies the points
    for (auto _ : state)
    {
        chart.Redraw();
    }
    state.counters["points"] = static_cast<double>(points) * kChannels;
}
BENCHMARK(BM_Redraw)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The live case: 6000 points a channel, 100 new samples (one trace update) before each redraw.
void BM_RedrawLive(benchmark::State& state)
{
    App();
    constexpr int kLivePoints = 6000;
    auto model = OscPlotViewModel::Create();
    model->NewLine(false, kLivePoints);
    OscChart chart;
    chart.resize(kWidthPx, kHeightPx);
    chart.SetModel(model);
    double timeMs = 0;
    const auto feed = [&](int samples) {
        for (int i = 0; i < samples; ++i, timeMs += 1)
        {
            std::vector<std::optional<double>> values(kChannels);
            for (int c = 0; c < kChannels; ++c)
            {
                values[static_cast<std::size_t>(c)] = std::sin(timeMs / 100.0 + c);
            }
            model->UpdateSeries(timeMs, std::move(values));
        }
    };
    feed(kLivePoints);
    chart.Redraw();
    for (auto _ : state)
    {
        feed(100);
        chart.Redraw();
    }
}
BENCHMARK(BM_RedrawLive)->Unit(benchmark::kMillisecond);

// One trace update's UI work (a redraw and a measurement, the clock advanced past both throttles)
// of a visible view over a chart of 8 x 50 000 samples, beside [in] range(0) closed views. The
// closed views must add nothing: ms_per_update and replots_per_update read the same for 0 and 10.
void BM_TraceUpdateWithClosedViews(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    Motor_Driver driver;
    std::uint64_t now = 1000000;
    const auto clock = [&now] { return now; };
    std::vector<std::unique_ptr<WinTemplate>> windows;
    const auto open = [&] {
        auto* view = new UcOscView(driver);
        view->SetClockForTest(clock);
        windows.push_back(
            std::make_unique<WinTemplate>(view, QStringLiteral("示波器"), kWidthPx, kHeightPx));
        windows.back()->show();
        QCoreApplication::processEvents();
        return view;
    };
    for (int i = 0; i < state.range(0); ++i)
    {
        open();
        windows.back()->close();
    }
    UcOscView* shown = open();
    constexpr int kPoints = 50000;
    std::shared_ptr<OscPlotViewModel> model = driver.Data.OscPlot;
    OscPlotViewModel::DataLists data(kChannels);
    for (int c = 0; c < kChannels; ++c)
    {
        for (int i = 0; i < kPoints; ++i)
        {
            data[static_cast<std::size_t>(c)].emplace_back(i / 1000.0, std::sin(i / 100.0 + c));
        }
    }
    model->InitSeries(data, std::nullopt, kPoints);
    shown->UpdateChannelDesc(false);
    QCoreApplication::processEvents();

    int replots = 0;
    for (const auto& window : windows)
    {
        auto* view = window->findChild<UcOscView*>();
        QObject::connect(view->Chart(), &QCustomPlot::afterReplot, view, [&replots] { ++replots; });
    }
    double timeMs = kPoints;
    QElapsedTimer timer;
    qint64 elapsedNs = 0;
    std::int64_t updates = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 100; ++i, timeMs += 1)
        {
            model->UpdateSeries(timeMs, std::vector<std::optional<double>>(kChannels, 0.5));
        }
        now += 1000;
        timer.start();
        driver.OnTraceUpdate.Raise(true, timeMs, {1}, {0.5});
        QCoreApplication::processEvents();
        elapsedNs += timer.nsecsElapsed();
        ++updates;
    }
    state.counters["closed_views"] = static_cast<double>(state.range(0));
    state.counters["ms_per_update"] = static_cast<double>(elapsedNs) * 1e-6 / updates;
    state.counters["replots_per_update"] = static_cast<double>(replots) / updates;
}
BENCHMARK(BM_TraceUpdateWithClosedViews)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

// Runs the event loop until [in] pred holds or [in] ms have passed; whether it held.
bool WaitFor(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred())
    {
        if (timer.elapsed() > ms)
        {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void Run(int ms)
{
    WaitFor([] { return false; }, ms);
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The UI thread's share of one core while the view shows a live trace of eight channels from the
// simulated drive at the highest rate the line carries for them (34-byte samples in five frames:
// about 1080 samples/s at 921600 baud; configured 1000 Hz). Counter ui_share: UI-thread CPU time
// over wall time, measured over 5 s of tracing.
void BM_LiveTraceUiShare(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    Global::SetIsDebug(true); // the simulated drive answers the link initialisation only in part
    Motor_Driver driver;
    drivesim::Options options;
    options.PaceLineRate = true;
    drivesim::DriveSim sim(options);
    const std::string port = sim.Start();
    std::atomic_bool linked{false};
    driver.OnStateChanged.Add([&linked](EVMODE mode, const QVariant& on) {
        linked.store(linked.load() || (mode == EVMODE::COMMSTA && on.toBool()));
    });
    if (port.empty() ||
        !driver.Open(QString::fromStdString(port), drivesim::kLineBaud, 8,
                     SerialPort::StopBits::One, SerialPort::Parity::None) ||
        !WaitFor([&] { return linked.load(); }, 30000))
    {
        state.SkipWithError("no link to the simulated drive");
        return;
    }
    auto rows = std::make_shared<Motor_ParameterList>();
    auto config = std::make_shared<OSC_Config>();
    config->SetFreq(1000);
    int channel = 0;
    for (int code : drivesim::SimTrace::SignalCodes())
    {
        auto row = std::make_shared<Motor_Parameter>();
        row->set_Code(static_cast<std::uint16_t>(code));
        row->set_Type(DATA_TYPE::F32);
        row->set_DataSize(4);
        row->set_Desc(QStringLiteral("sig%1").arg(code, 4, 16));
        rows->push_back(row);
        if (*drivesim::SimTrace::SignalType(code) == DATA_TYPE::F32 && channel < kChannels)
        {
            config->CHP[static_cast<std::size_t>(channel++)].Name = row->Desc();
        }
    }
    driver.ParamManager().set_Items(rows);
    OSC_Config::Save(0, config.get());
    auto* view = new UcOscView(driver);
    WinTemplate window(view, QStringLiteral("示波器"), 1000, 600);
    window.show();
    view->findChild<QAbstractButton*>(QStringLiteral("btnStart"))->click();
    if (!WaitFor([&] { return driver.IsTrace() && !view->ReplyPending(); }, 15000))
    {
        state.SkipWithError("the trace did not start");
        return;
    }
    Run(1000);
    for (auto _ : state)
    {
        const int samples = view->PlotModel().UpdateCount();
        const double cpu = ThreadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        Run(5000);
        state.counters["ui_share"] = (ThreadCpuSeconds() - cpu) / (wall.nsecsElapsed() * 1e-9);
        state.counters["samples_per_s"] =
            (view->PlotModel().UpdateCount() - samples) / (wall.nsecsElapsed() * 1e-9);
    }
    view->findChild<QAbstractButton*>(QStringLiteral("btnStart"))->click();
    Run(200);
    driver.Close();
}
BENCHMARK(BM_LiveTraceUiShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    App();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
