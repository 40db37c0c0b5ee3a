#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "BenchSimLink.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"

namespace {

using namespace std::chrono_literals;

// One serial frame of the adapter: what a request or a reply costs on the line.
constexpr double kFrameBytes = Motor_Driver::kSerialFrameBytes;
// A 921600-baud line carries 10 bits a byte.
constexpr double kLineBytesPerSecond = drivesim::kLineBaud / 10.0;
// Replies to the read of a text: four pieces.
constexpr int kTextReplies = 4;

// The engine's servo rows for every servo parameter of the simulated drive's table, repeated
// until there are at least [in] atLeast of them (the drive answers a code as often as it is
// asked); [out] replies counts the reply frames they bring.
Motor_ParameterList RowsOf(const drivesim::SimParamTable& table, int& replies, int atLeast = 0)
{
    Motor_ParameterList rows;
    replies = 0;
    do
    {
        for (const drivesim::SimParam& param : table.ServoParams())
        {
            auto row = std::make_shared<Motor_Parameter>();
            row->set_Code(static_cast<std::uint16_t>(param.Code));
            row->set_Type(param.Type);
            row->set_Name(QString::fromStdString(param.Name));
            rows.push_back(std::move(row));
            replies += param.IsText() ? kTextReplies : 1;
        }
    } while (static_cast<int>(rows.size()) < atLeast);
    return rows;
}

// A simulated drive answering at once, its replies paced at the line rate, and the engine linked
// to it with its initialisation over. Null (the benchmark skipped) when that fails.
struct Linked
{
    drivesim::DriveSim Sim;
    Motor_Driver Driver;
    explicit Linked(drivesim::Options options) : Sim(std::move(options)) {}
};

std::unique_ptr<Linked> Link(benchmark::State& state)
{
    drivesim::Options options;
    options.PaceLineRate = true;
    auto link = std::make_unique<Linked>(options);
    if (!OpenOnSim(link->Sim, link->Driver, state))
    {
        return nullptr;
    }
    if (!WaitLinkInitialised(link->Driver))
    {
        state.SkipWithError("the link to the simulated drive did not come up");
        return nullptr;
    }
    return link;
}

// End to end: the engine reads every servo parameter of the simulated drive with the bulk read,
// over the pseudo-terminal, the drive's replies paced at the 921600-baud line rate. [arg 0] is
// the gap between requests in tenths of a millisecond (20: the 2 ms of the initialisation and
// the automatic reading). Reports rows per second and the bytes per second both frames of a row
// (request and replies) take, next to what the line carries; line_rows_per_s is the limit of a
// line that carried the two one after the other.
void BM_BulkReadEndToEnd(benchmark::State& state)
{
    const double gapMs = static_cast<double>(state.range(0)) / 10.0;
    const std::unique_ptr<Linked> link = Link(state);
    if (!link)
    {
        return;
    }
    int replies = 0;
    const Motor_ParameterList rows =
        RowsOf(link->Sim.Motor(drivesim::kDefaultDeviceId)->Params, replies);
    link->Driver.ParamManager().set_Items(std::make_shared<const Motor_ParameterList>(rows));

    std::int64_t read = 0;
    double seconds = 0.0;
    bool complete = true;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        complete = link->Driver.ReadAllParamValue(rows, gapMs) && complete;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        read += static_cast<std::int64_t>(rows.size());
    }
    link->Driver.Close();
    link->Sim.Stop();
    const double rowsPerSecond = static_cast<double>(read) / seconds;
    const double frameBytesPerRow = kFrameBytes * (static_cast<double>(rows.size()) + replies) /
                                    static_cast<double>(rows.size());
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["rows_per_s"] = rowsPerSecond;
    state.counters["frame_bytes_per_s"] = rowsPerSecond * frameBytesPerRow;
    state.counters["line_bytes_per_s"] = kLineBytesPerSecond;
    state.counters["line_rows_per_s"] = kLineBytesPerSecond / frameBytesPerRow;
    if (!complete)
    {
        state.SkipWithError("a bulk read did not count every reply in time");
    }
}

// The engine's own gap, a shorter one, and none at all (the line and the drive set the pace).
BENCHMARK(BM_BulkReadEndToEnd)
    ->Arg(20)
    ->Arg(5)
    ->Arg(0)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A bulk read of a 2 000-row table at the 10 ms gap the servo page's read-all uses: the drive's
// table repeated. Reports the CPU share of the reading thread (this one: the gaps are paced on
// it), and how exactly the gaps reach the drive: the median and the 90th percentile of
// |gap - 10 ms| between the requests as the simulated drive took them from the line (its own
// wake-up delay included).
void BM_BulkRead2000Rows(benchmark::State& state)
{
    constexpr double kGapMs = 10.0;
    const std::unique_ptr<Linked> link = Link(state);
    if (!link)
    {
        return;
    }
    int replies = 0;
    const Motor_ParameterList rows =
        RowsOf(link->Sim.Motor(drivesim::kDefaultDeviceId)->Params, replies, 2000);
    link->Driver.ParamManager().set_Items(std::make_shared<const Motor_ParameterList>(rows));
    std::vector<double> gapsMs;
    double cpu = 0.0;
    double seconds = 0.0;
    bool complete = true;
    for (auto _ : state)
    {
        link->Sim.ClearReceived();
        const double cpuBefore = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        complete = link->Driver.ReadAllParamValue(rows, kGapMs) && complete;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += ThreadCpuSeconds() - cpuBefore;
        const std::vector<drivesim::Received> log = link->Sim.ReceivedLog();
        const drivesim::Received* previous = nullptr;
        for (const drivesim::Received& r : log)
        {
            if (r.What != drivesim::Received::Kind::Frame ||
                r.Type != static_cast<int>(CANCOM_MODE::PARAM_READ))
            {
                continue;
            }
            if (previous != nullptr)
            {
                gapsMs.push_back(
                    std::chrono::duration<double, std::milli>(r.Time - previous->Time).count());
            }
            previous = &r;
        }
    }
    link->Driver.Close();
    link->Sim.Stop();
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["cpu_share_pct"] = 100.0 * cpu / seconds;
    std::vector<double> deviation;
    for (const double gapMs : gapsMs)
    {
        // Gaps after text rows are 4 ms; a gap is compared with the nearer of the two.
        const double expected = gapMs > kGapMs + 1.0 ? kGapMs + 2.0 : kGapMs;
        deviation.push_back(std::abs(gapMs - expected) * 1000.0);
    }
    std::sort(deviation.begin(), deviation.end());
    state.counters["gap_err_median_us"] = Median(deviation);
    state.counters["gap_err_p90_us"] =
        deviation.empty() ? 0.0 : deviation[deviation.size() * 9 / 10];
    if (!complete)
    {
        state.SkipWithError("a bulk read did not count every reply in time");
    }
}

BENCHMARK(BM_BulkRead2000Rows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One waited parameter read against a drive that answers at once: the engine queues the request,
// the drive answers, the receive thread files the reply and the waiting caller wakes. A waited
// read takes two replies that agree (two exchanges), so the figure per exchange is half of it;
// the line time of one exchange (a 17-byte request and a 17-byte reply) is the anchor.
void BM_WaitedReadRoundTrip(benchmark::State& state)
{
    const std::unique_ptr<Linked> link = Link(state);
    if (!link)
    {
        return;
    }
    int replies = 0;
    const Motor_ParameterList rows =
        RowsOf(link->Sim.Motor(drivesim::kDefaultDeviceId)->Params, replies);
    link->Driver.ParamManager().set_Items(std::make_shared<const Motor_ParameterList>(rows));
    Motor_ParameterPtr row;
    for (const Motor_ParameterPtr& r : rows)
    {
        if (r->Type() != DATA_TYPE::STR)
        {
            row = r;
            break;
        }
    }
    std::vector<double> ms;
    bool good = row != nullptr;
    int failed = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = link->Driver.ReadParameter(row, true);
        failed += ok ? 0 : 1;
        good = ok && good;
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    link->Driver.Close();
    link->Sim.Stop();
    const double median = Median(ms);
    state.counters["read_median_ms"] = median;
    state.counters["exchange_median_ms"] = median / 2.0;
    state.counters["line_exchange_ms"] = 2.0 * kFrameBytes / kLineBytesPerSecond * 1000.0;
    state.counters["failed"] = failed;
    if (!good)
    {
        state.SkipWithError("a waited read failed (see the counter failed)");
    }
}

BENCHMARK(BM_WaitedReadRoundTrip)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
