#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "BenchSimLink.h"
#include "device/engine/Motor_CanFrame.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "drive/SimTrace.h"
#include "osc/OscPlotViewModel.h"

namespace {

using namespace std::chrono_literals;
using drivesim::SimTrace;

// The chart model posts its drains to the thread that owns it: one application object for the
// whole program, so those posts have a loop to run in.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "TraceBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

int SizeOf(DATA_TYPE type)
{
    return type == DATA_TYPE::U8 ? 1 : type == DATA_TYPE::U64 ? 8 : 4;
}

// The servo rows of the first [in] channels signals of the simulated drive, bound in order.
std::shared_ptr<const Motor_CmdTrace::ParamList> Channels(int channels, std::vector<int>& codes,
                                                          int& needBytes)
{
    auto rows = std::make_shared<Motor_CmdTrace::ParamList>();
    codes.clear();
    needBytes = 2;
    for (int code : SimTrace::SignalCodes())
    {
        if (static_cast<int>(codes.size()) == channels)
        {
            break;
        }
        auto row = std::make_shared<Motor_Parameter>();
        const DATA_TYPE type = *SimTrace::SignalType(code);
        row->set_Code(static_cast<std::uint16_t>(code));
        row->set_Type(type);
        row->set_DataSize(SizeOf(type));
        rows->push_back(row);
        codes.push_back(code);
        needBytes += SizeOf(type);
    }
    return rows;
}

void Bind(Motor_Driver& driver, int channels, std::vector<int>& codes, int& needBytes)
{
    const auto rows = Channels(channels, codes, needBytes);
    driver.ParamManager().set_Items(std::make_shared<const Motor_ParameterList>(*rows));
    driver.Data.Trace.Prms.Set(rows);
    driver.Data.Trace.NeedBytes.store(needBytes);
    driver.Data.Trace.Unit.store(SimTrace::kUnitUs);
    driver.Data.OscPlot->NewLine(false, 6000);
}

// Frames of one sample per frame set: [in] samples samples of [in] needBytes bytes as the drive
// sends them (time stamp, values; cut into 8-byte frames numbered from 0).
std::vector<std::uint8_t> TraceRead(int samples, int needBytes)
{
    std::vector<std::uint8_t> bytes;
    const int frames = (needBytes + 7) / 8;
    for (int k = 1; k <= samples; ++k)
    {
        for (int seq = 0; seq < frames; ++seq)
        {
            std::array<std::uint8_t, 8> data{};
            if (seq == 0)
            {
                data[0] = static_cast<std::uint8_t>(k * 100);
                data[1] = static_cast<std::uint8_t>((k * 100) >> 8);
            }
            const auto frame =
                Motor_CanFrame::Combine(0xFD, 127, CANCOM_MODE::AUTO_UPLOAD, 2 | seq << 4, data);
            bytes.insert(bytes.end(), frame->begin(), frame->end());
        }
    }
    return bytes;
}

// The engine's own work per sample, in-process: de-framing, assembly, conversion of every
// channel and the hand-off to the chart model (staged; drained between iterations).
void BM_TraceReceivePath(benchmark::State& state)
{
    App();
    const int channels = static_cast<int>(state.range(0));
    Motor_Driver driver;
    driver.DevID.store(127);
    std::vector<int> codes;
    int needBytes = 0;
    Bind(driver, channels, codes, needBytes);
    driver.set_IsTrace(true);
    constexpr int kSamplesPerRead = 50;
    const std::vector<std::uint8_t> read = TraceRead(kSamplesPerRead, needBytes);
    for (auto _ : state)
    {
        driver.ParseFrames(read);
        state.PauseTiming();
        driver.Data.OscPlot->DrainStaged();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSamplesPerRead);
    state.SetLabel("samples/s, " + std::to_string(channels) + " channels");
}

BENCHMARK(BM_TraceReceivePath)->Arg(1)->Arg(4)->Arg(8);

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// End to end over the pseudo-terminal at the highest rate a 921600-baud line carries for the
// sample length of [in] channels channels (17 serial bytes of 10 bits a frame): the simulated
// drive streams, the engine configures, assembles and hands every sample to the chart model,
// whose drains run here. Reports samples per second reaching the chart (over the stream: its
// start to its last sample's arrival), samples lost (made by
// the drive and never charted; must be 0) and the CPU time per sample of the whole process
// (engine, chart model and simulator; BM_TraceReceivePath has the engine's share alone).
void BM_TraceEndToEnd(benchmark::State& state)
{
    QCoreApplication& app = App();
    const int channels = static_cast<int>(state.range(0));
    drivesim::Options options;
    options.PaceLineRate = true;
    options.SplitWrites = true;
    drivesim::DriveSim sim(options);
    Motor_Driver driver;
    if (!OpenOnSim(sim, driver, state))
    {
        return;
    }
    std::this_thread::sleep_for(500ms); // identification and its answer pass first
    std::vector<int> codes;
    int needBytes = 0;
    Bind(driver, channels, codes, needBytes);
    const int frames = (needBytes + 7) / 8;
    const int rate = SimTrace::kLineBaud / (SimTrace::kSerialFrameBits * frames);
    driver.TraceConfig(rate, codes, needBytes);
    // Both replies set the one auto-reset event; the channel reply's text tells it came.
    const auto configured = [&driver] {
        return driver.Data.Trace.Text.Get().startsWith(QStringLiteral("配置成功, 通道个数"));
    };
    for (int i = 0; i < 200 && !configured(); ++i)
    {
        std::this_thread::sleep_for(5ms);
    }
    if (!configured())
    {
        state.SkipWithError("the simulated drive did not answer the configuration");
        return;
    }

    OscPlotViewModel& plot = *driver.Data.OscPlot;
    std::uint64_t made = 0;
    std::uint64_t charted = 0;
    double cpu = 0.0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const std::uint64_t madeBefore = sim.GetCounters().TraceSamples;
        const int chartedBefore = plot.UpdateCount();
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        driver.TraceStart();
        const auto until = start + std::chrono::milliseconds(state.range(1));
        while (std::chrono::steady_clock::now() < until)
        {
            app.processEvents();
            std::this_thread::sleep_for(5ms);
        }
        driver.TraceStop();
        for (int i = 0; i < 100 && driver.IsTrace(); ++i)
        {
            app.processEvents();
            std::this_thread::sleep_for(5ms);
        }
        // Timed to the last sample's arrival in the chart model, not to the waits after it.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        auto last = std::chrono::steady_clock::now();
        while (static_cast<std::uint64_t>(plot.UpdateCount() - chartedBefore) <
                   sim.GetCounters().TraceSamples - madeBefore &&
               std::chrono::steady_clock::now() < deadline)
        {
            app.processEvents();
            std::this_thread::sleep_for(200us);
            last = std::chrono::steady_clock::now();
        }
        seconds += std::chrono::duration<double>(last - start).count();
        cpu += ProcessCpuSeconds() - cpuBefore;
        sim.WaitOutputDrained(2s);
        std::this_thread::sleep_for(200ms); // anything late still counts as charted
        app.processEvents();
        made += sim.GetCounters().TraceSamples - madeBefore;
        charted += static_cast<std::uint64_t>(plot.UpdateCount() - chartedBefore);
    }
    driver.Close();
    sim.Stop();
    state.counters["rate_hz"] = rate;
    state.counters["samples_per_s"] = static_cast<double>(charted) / seconds;
    state.counters["lost"] = static_cast<double>(made > charted ? made - charted : 0);
    state.counters["cpu_us_per_sample"] =
        charted > 0 ? cpu * 1e6 / static_cast<double>(charted) : 0.0;
    if (charted < made)
    {
        state.SkipWithError("samples were lost between the simulated drive and the chart");
    }
}

// One channel (one frame a sample) and eight channels (five frames a sample), 3 s each.
BENCHMARK(BM_TraceEndToEnd)
    ->Args({1, 3000})
    ->Args({8, 3000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
