#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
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

// The oscilloscope chart, offscreen, shown at 1000 x 600: its redraw (unchanged, and after a
// pan), its first draw and a live redraw of a full chart, at the sizes the tool holds (1 000 to
// 100 000 points a channel) and at 1M, each beside plain QCustomPlot drawing the same points into a
// graph of its own (adaptive sampling, the same size) in the same run; and the peak memory of a
// probe process of each (run by BM_ChartMemory, or by hand: OscViewBench
// --memory-probe=chart|plain).
//   OscViewBench --benchmark_repetitions=3   (the median is the figure to quote)

namespace {
constexpr int kChannels = 8;
constexpr int kWidthPx = 1000;
constexpr int kHeightPx = 600;
constexpr int kBigPoints = 1000000;

// The same input for both sides: [in] points sample times (1 kHz) and eight noisy sines with a
// gap (NaN) every 1000th sample.
struct Input
{
    QVector<double> Keys;
    std::vector<QVector<double>> Values;
};

Input MakeInput(int points)
{
    Input input;
    input.Keys.resize(points);
    input.Values.assign(kChannels, QVector<double>(points));
    std::mt19937 generator(1);
    std::uniform_real_distribution<double> noise(-0.1, 0.1);
    for (int i = 0; i < points; ++i)
    {
        input.Keys[i] = i / 1000.0;
    }
    for (int c = 0; c < kChannels; ++c)
    {
        for (int i = 0; i < points; ++i)
        {
            input.Values[static_cast<std::size_t>(c)][i] =
                i % 1000 == 999 ? std::numeric_limits<double>::quiet_NaN()
                                : std::sin(input.Keys[i] * (c + 1)) * (c + 1) + noise(generator);
        }
    }
    return input;
}

// A model holding [in] input as a trace leaves it: eight channels of that many points, fed
// sample by sample.
std::shared_ptr<OscPlotViewModel> ModelOf(const Input& input)
{
    auto model = OscPlotViewModel::Create();
    model->NewLine(false, static_cast<int>(input.Keys.size()));
    std::vector<std::optional<double>> values(kChannels);
    for (int i = 0; i < input.Keys.size(); ++i)
    {
        for (int c = 0; c < kChannels; ++c)
        {
            const double v = input.Values[static_cast<std::size_t>(c)][i];
            values[static_cast<std::size_t>(c)] =
                std::isnan(v) ? std::nullopt : std::optional<double>(v);
        }
        model->UpdateSeries(input.Keys[i] * 1000.0, values);
    }
    return model;
}

// Shows [in] plot as a top-level window of 1000 x 600 and lets it settle; false when it did not
// get that size.
bool ShowAtSize(QWidget& plot)
{
    plot.resize(kWidthPx, kHeightPx);
    plot.show();
    for (int i = 0;
         i < 50 && !(plot.isVisible() && plot.windowHandle() && plot.windowHandle()->isExposed());
         ++i)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    QCoreApplication::processEvents();
    return plot.isVisible() && plot.width() == kWidthPx && plot.height() == kHeightPx;
}

// The points a channel the tool holds (1 000 to 100 000) and the 1M that shows the lead.
void ToolSizes(benchmark::internal::Benchmark* benchmark)
{
    for (const int points : {1000, 6000, 10000, 100000, kBigPoints})
    {
        benchmark->Arg(points);
    }
}

// Plain QCustomPlot: eight graphs with the input's points.
// Plain QCustomPlot's graph of channel [in] c (adaptive sampling, a pen of its own).
QCPGraph* AddPlainGraph(QCustomPlot& plot, int c)
{
    QCPGraph* graph = plot.addGraph();
    graph->setAdaptiveSampling(true);
    graph->setPen(QPen(QColor::fromHsv(c * 40, 255, 255)));
    return graph;
}

void FillPlain(QCustomPlot& plot, const Input& input)
{
    for (int c = 0; c < kChannels; ++c)
    {
        AddPlainGraph(plot, c)->setData(input.Keys, input.Values[static_cast<std::size_t>(c)],
                                        true);
    }
    plot.rescaleAxes();
}

const Input& BigInput()
{
    static const Input input = MakeInput(kBigPoints);
    return input;
}

const Input& InputOf(int points)
{
    if (points == kBigPoints)
    {
        return BigInput();
    }
    static std::map<int, Input> inputs;
    auto it = inputs.find(points);
    if (it == inputs.end())
    {
        it = inputs.emplace(points, MakeInput(points)).first;
    }
    return it->second;
}

void BM_Redraw(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    OscChart chart;
    if (!ShowAtSize(chart))
    {
        state.SkipWithError("the chart was not shown at 1000 x 600");
        return;
    }
    chart.SetModel(ModelOf(InputOf(points)));
    chart.Redraw(); // the first draw builds the index
    for (auto _ : state)
    {
        chart.Redraw();
    }
    state.counters["points"] = static_cast<double>(points) * kChannels;
    state.counters["width"] = chart.width();
}
BENCHMARK(BM_Redraw)->Apply(ToolSizes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PlainRedraw(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    QCustomPlot plot;
    if (!ShowAtSize(plot))
    {
        state.SkipWithError("the plot was not shown at 1000 x 600");
        return;
    }
    FillPlain(plot, InputOf(points));
    plot.replot();
    for (auto _ : state)
    {
        plot.replot();
    }
    state.counters["points"] = static_cast<double>(points) * kChannels;
}
BENCHMARK(BM_PlainRedraw)->Apply(ToolSizes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The first draw of points already held (a trace just ended, a file just opened), at [in]
// range(0) points a channel, the same work on both sides: the chart takes the model that holds
// the points and draws; plain QCustomPlot takes containers that hold them (shared, not copied)
// into its graphs and draws.
void BM_FirstDraw(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    const std::shared_ptr<OscPlotViewModel> model = ModelOf(InputOf(points));
    for (auto _ : state)
    {
        state.PauseTiming();
        auto chart = std::make_unique<OscChart>();
        if (!ShowAtSize(*chart))
        {
            state.SkipWithError("the chart was not shown at 1000 x 600");
            return;
        }
        state.ResumeTiming();
        chart->SetModel(model);
        chart->Redraw();
        state.PauseTiming();
        chart.reset();
        state.ResumeTiming();
    }
    state.counters["points"] = static_cast<double>(points) * kChannels;
}
BENCHMARK(BM_FirstDraw)
    ->Apply(ToolSizes)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlainFirstDraw(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    const Input& input = InputOf(points);
    std::vector<QSharedPointer<QCPGraphDataContainer>> held;
    for (int c = 0; c < kChannels; ++c)
    {
        auto container = QSharedPointer<QCPGraphDataContainer>::create();
        QVector<QCPGraphData> data(input.Keys.size());
        for (int i = 0; i < input.Keys.size(); ++i)
        {
            data[i] = QCPGraphData(input.Keys[i], input.Values[static_cast<std::size_t>(c)][i]);
        }
        container->set(data, true);
        held.push_back(container);
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        auto plot = std::make_unique<QCustomPlot>();
        if (!ShowAtSize(*plot))
        {
            state.SkipWithError("the plot was not shown at 1000 x 600");
            return;
        }
        state.ResumeTiming();
        for (int c = 0; c < kChannels; ++c)
        {
            AddPlainGraph(*plot, c)->setData(held[static_cast<std::size_t>(c)]);
        }
        plot->rescaleAxes();
        plot->replot();
        state.PauseTiming();
        plot.reset();
        state.ResumeTiming();
    }
    state.counters["points"] = static_cast<double>(points) * kChannels;
}
BENCHMARK(BM_PlainFirstDraw)
    ->Apply(ToolSizes)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The view of the pan benchmarks' [in] step: the middle half of [in] points, moved by a
// hundredth of its span a step, ten steps one way and ten back. Seconds.
QCPRange PanView(int points, int step)
{
    const double span = points / 1000.0 / 2;
    const int offset = step % 20 < 10 ? step % 10 : 10 - step % 10;
    const double lower = span / 2 + span / 100 * offset;
    return QCPRange(lower, lower + span);
}

// The redraw after a pan, at [in] range(0) points a channel: the view holds the middle half of
// the points and moves by a hundredth of its span before each redraw, back and forth, so every
// redraw draws another window of the points.
void BM_RedrawAfterPan(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    const std::shared_ptr<OscPlotViewModel> model = ModelOf(InputOf(points));
    OscChart chart;
    if (!ShowAtSize(chart))
    {
        state.SkipWithError("the chart was not shown at 1000 x 600");
        return;
    }
    chart.SetModel(model);
    chart.Redraw();
    AxisState x = model->XAxis();
    int step = 0;
    for (auto _ : state)
    {
        const QCPRange view = PanView(points, step++);
        x.MinLimit = view.lower * kTicksPerSecond;
        x.MaxLimit = view.upper * kTicksPerSecond;
        model->SetXAxis(x);
        chart.Redraw();
    }
    state.counters["points"] = static_cast<double>(points) * kChannels;
}
BENCHMARK(BM_RedrawAfterPan)->Apply(ToolSizes)->Unit(benchmark::kMillisecond);

void BM_PlainRedrawAfterPan(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    QCustomPlot plot;
    if (!ShowAtSize(plot))
    {
        state.SkipWithError("the plot was not shown at 1000 x 600");
        return;
    }
    FillPlain(plot, InputOf(points));
    plot.replot();
    int step = 0;
    for (auto _ : state)
    {
        plot.xAxis->setRange(PanView(points, step++));
        plot.replot();
    }
    state.counters["points"] = static_cast<double>(points) * kChannels;
}
BENCHMARK(BM_PlainRedrawAfterPan)->Apply(ToolSizes)->Unit(benchmark::kMillisecond);

// The live case with a full chart: [in] range(0) points a channel, 100 new samples (one trace
// update) before each redraw, the oldest dropped. The redraw should cost what the new points and
// the drawing cost, whatever the points held.
void BM_RedrawLive(benchmark::State& state)
{
    const int livePoints = static_cast<int>(state.range(0));
    const std::shared_ptr<OscPlotViewModel> model = ModelOf(InputOf(livePoints));
    OscChart chart;
    if (!ShowAtSize(chart))
    {
        state.SkipWithError("the chart was not shown at 1000 x 600");
        return;
    }
    chart.SetModel(model);
    chart.Redraw();
    double timeMs = livePoints;
    std::vector<std::optional<double>> values(kChannels);
    for (auto _ : state)
    {
        for (int i = 0; i < 100; ++i, timeMs += 1)
        {
            for (int c = 0; c < kChannels; ++c)
            {
                values[static_cast<std::size_t>(c)] = std::sin(timeMs / 100.0 + c);
            }
            model->UpdateSeries(timeMs, values);
        }
        chart.Redraw();
    }
    state.counters["points"] = static_cast<double>(livePoints) * kChannels;
}
BENCHMARK(BM_RedrawLive)->Apply(ToolSizes)->Unit(benchmark::kMillisecond);

// The same on plain QCustomPlot: the oldest 100 points removed, 100 added, redrawn.
void BM_PlainRedrawLive(benchmark::State& state)
{
    const int livePoints = static_cast<int>(state.range(0));
    QCustomPlot plot;
    if (!ShowAtSize(plot))
    {
        state.SkipWithError("the plot was not shown at 1000 x 600");
        return;
    }
    FillPlain(plot, InputOf(livePoints));
    plot.replot();
    double timeMs = livePoints;
    QVector<double> keys(100);
    QVector<double> values(100);
    for (auto _ : state)
    {
        for (int i = 0; i < 100; ++i)
        {
            keys[i] = (timeMs + i) / 1000.0;
        }
        for (int c = 0; c < kChannels; ++c)
        {
            for (int i = 0; i < 100; ++i)
            {
                values[i] = std::sin((timeMs + i) / 100.0 + c);
            }
            QCPGraph* graph = plot.graph(c);
            graph->data()->removeBefore((timeMs + 100 - livePoints) / 1000.0);
            graph->addData(keys, values, true);
        }
        timeMs += 100;
        plot.xAxis->setRange((timeMs - livePoints) / 1000.0, timeMs / 1000.0);
        plot.replot();
    }
    state.counters["points"] = static_cast<double>(livePoints) * kChannels;
}
BENCHMARK(BM_PlainRedrawLive)->Apply(ToolSizes)->Unit(benchmark::kMillisecond);

// Peak resident memory of this process in MB (VmHWM), or -1.
double PeakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
    {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n'))
    {
        if (line.startsWith("VmHWM:"))
        {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return -1;
}

// The memory probe: the input, then the chart (or plain QCustomPlot) holding and drawing it once;
// prints the peak resident memory in MB.
int MemoryProbe(const QString& which)
{
    const Input input = MakeInput(kBigPoints);
    if (which == QStringLiteral("chart"))
    {
        OscChart chart;
        ShowAtSize(chart);
        chart.SetModel(ModelOf(input));
        chart.Redraw();
    }
    else
    {
        QCustomPlot plot;
        ShowAtSize(plot);
        FillPlain(plot, input);
        plot.replot();
    }
    std::printf("%.1f\n", PeakRssMb());
    return 0;
}

// Peak memory of the two probes, each its own process: 8 x 1 000 000 points, the probe's input
// arrays (the same for both) included.
void BM_ChartMemory(benchmark::State& state)
{
    const auto probe = [](const QString& which) {
        QProcess process;
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--memory-probe=") + which});
        process.waitForFinished(120000);
        return process.readAllStandardOutput().trimmed().toDouble();
    };
    double chart = 0;
    double plain = 0;
    for (auto _ : state)
    {
        chart = probe(QStringLiteral("chart"));
        plain = probe(QStringLiteral("plain"));
    }
    state.counters["chart_peak_mb"] = chart;
    state.counters["plain_peak_mb"] = plain;
    state.counters["ratio"] = plain > 0 ? chart / plain : 0;
    if (chart <= 0 || plain <= 0)
    {
        state.SkipWithError("a memory probe failed");
    }
}
BENCHMARK(BM_ChartMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One trace update's UI work (a redraw and a measurement, the clock advanced past both throttles)
// of a visible view over a chart of 8 x 50 000 samples, beside [in] range(0) closed views. The
// closed views must add nothing: ms_per_update and replots_per_update read the same for 0 and 10.
void BM_TraceUpdateWithClosedViews(benchmark::State& state)
{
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
    // The application object lives in main, so it goes after every widget and before the
    // statics (a static one outlived what it needs at exit).
    int qtArgc = 3;
    char name[] = "OscViewBench";
    char platformFlag[] = "-platform";
    char platform[] = "offscreen";
    char* qtArgv[] = {name, platformFlag, platform, nullptr};
    QApplication app(qtArgc, qtArgv);
    for (int i = 1; i < argc; ++i)
    {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--memory-probe=")))
        {
            return MemoryProbe(arg.section(QLatin1Char('='), 1));
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
