#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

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

// The engine's servo rows for every servo parameter of the simulated drive's table.
Motor_ParameterList RowsOf(const drivesim::SimParamTable& table, int& replies)
{
    Motor_ParameterList rows;
    replies = 0;
    for (const drivesim::SimParam& param : table.ServoParams())
    {
        auto row = std::make_shared<Motor_Parameter>();
        row->set_Code(static_cast<std::uint16_t>(param.Code));
        row->set_Type(param.Type);
        row->set_Name(QString::fromStdString(param.Name));
        rows.push_back(std::move(row));
        replies += param.IsText() ? kTextReplies : 1;
    }
    return rows;
}

// End to end: the engine reads every servo parameter of the simulated drive with the bulk read,
// over the pseudo-terminal, the drive's replies paced at the 921600-baud line rate. [arg 0] is
// the gap between requests in tenths of a millisecond (20: the 2 ms of the initialisation and
// the automatic reading). Reports rows per second and the reply bytes per second next to what
// the line can carry.
void BM_BulkReadEndToEnd(benchmark::State& state)
{
    const double gapMs = static_cast<double>(state.range(0)) / 10.0;
    drivesim::Options options;
    options.PaceLineRate = true;
    drivesim::DriveSim sim(options);
    const std::string path = sim.Start();
    if (path.empty())
    {
        state.SkipWithError(sim.LastError().c_str());
        return;
    }
    int replies = 0;
    const Motor_ParameterList rows = RowsOf(sim.Motor(drivesim::kDefaultDeviceId)->Params, replies);
    Motor_Driver driver;
    driver.ParamManager().set_Items(std::make_shared<const Motor_ParameterList>(rows));
    if (!driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                     SerialPort::StopBits::One, SerialPort::Parity::None))
    {
        state.SkipWithError("the engine could not open the simulated drive's port");
        return;
    }
    // The link comes up and its initialisation (reset, the failed upload, the pauses) passes.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((!driver.CommOK() || driver.Data.InitState.IsInit() ||
            driver.Data.InitState.Step() != INIT_STEP::初始化结束) &&
           std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);

    std::int64_t read = 0;
    double seconds = 0.0;
    bool complete = true;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        complete = driver.ReadAllParamValue(rows, gapMs) && complete;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        read += static_cast<std::int64_t>(rows.size());
    }
    driver.Close();
    sim.Stop();
    const double rowsPerSecond = static_cast<double>(read) / seconds;
    const double replyBytesPerRow = kFrameBytes * replies / static_cast<double>(rows.size());
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["rows_per_s"] = rowsPerSecond;
    state.counters["reply_bytes_per_s"] = rowsPerSecond * replyBytesPerRow;
    state.counters["line_bytes_per_s"] = kLineBytesPerSecond;
    state.counters["line_rows_per_s"] = kLineBytesPerSecond / replyBytesPerRow;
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

} // namespace
