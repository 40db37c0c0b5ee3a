#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSimLink.h"
#include "device/engine/Motor_CanFrame.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"

namespace {

// What the receive thread hands over from one serial read: [in] frames feedback frames (the
// drive's most frequent reply), optionally with a few garbage bytes between them.
std::vector<std::uint8_t> SerialRead(int frames, bool garbage)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < frames; ++i)
    {
        const std::array<std::uint8_t, 8> data{
            static_cast<std::uint8_t>(i), 0x80, 0x00, 0x80, 0x00, 0x80, 0x01, 0x2C};
        const auto frame = Motor_CanFrame::Combine(0xFD, 127, CANCOM_MODE::FEEDBACK, 0x80, data);
        bytes.insert(bytes.end(), frame->begin(), frame->end());
        if (garbage && i % 10 == 9)
        {
            bytes.insert(bytes.end(), {0x55, 0x00, 0x41});
        }
    }
    return bytes;
}

// The receive path in-process: unwrapping a read into frames, decoding each and dispatching it
// (link activity, the reply's parser). Reported as frames per second.
void BM_ReceivePath(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const bool garbage = state.range(1) != 0;
    const std::vector<std::uint8_t> read = SerialRead(frames, garbage);
    Motor_Driver driver;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(driver.ParseFrames(read));
    }
    if (driver.ParseFrames(read) != frames)
    {
        state.SkipWithError("not every frame decoded");
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(read.size()));
    state.SetLabel(garbage ? "frames/s, garbage between frames" : "frames/s");
}

// One frame per read (a quiet line), two frames, and the largest read the engine takes when the
// line never goes quiet.
BENCHMARK(BM_ReceivePath)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({Motor_Driver::kForceReadBytes / Motor_Driver::kSerialFrameBytes, 0})
    ->Args({Motor_Driver::kForceReadBytes / Motor_Driver::kSerialFrameBytes, 1});

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// End to end: the simulated drive streams numbered frames as fast as a 921600-baud line carries
// them, its writes cut at random points, and the engine's receive thread reads and de-frames
// them over the pseudo-terminal. Reports frames per second received over the stream (its start
// to its last frame's arrival), frames lost, and the CPU time per frame of the whole process
// (engine and simulator together) over the same time.
void BM_EndToEnd(benchmark::State& state)
{
    using namespace std::chrono_literals;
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

    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    double cpu = 0.0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const std::uint64_t before = driver.FramesReceived();
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        sim.StartStream({drivesim::StreamKind::Numbered});
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        const std::uint64_t streamed = sim.StopStream();
        sent += streamed;
        // The stream is timed from its start to its last frame's arrival, not to the end of
        // the waits after it: watched at a fine step, which costs little CPU.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        auto last = std::chrono::steady_clock::now();
        while (driver.FramesReceived() - before < streamed &&
               std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(100us);
            last = std::chrono::steady_clock::now();
        }
        seconds += std::chrono::duration<double>(last - start).count();
        cpu += ProcessCpuSeconds() - cpuBefore;
        sim.WaitOutputDrained(2s);
        std::this_thread::sleep_for(200ms); // anything late still counts as received
        received += driver.FramesReceived() - before;
    }
    driver.Close();
    sim.Stop();
    state.counters["frames_per_s"] = static_cast<double>(received) / seconds;
    state.counters["lost"] = static_cast<double>(sent > received ? sent - received : 0);
    state.counters["cpu_us_per_frame"] =
        received > 0 ? cpu * 1e6 / static_cast<double>(received) : 0.0;
    if (received < sent)
    {
        state.SkipWithError("frames were lost between the simulated drive and the engine");
    }
}

BENCHMARK(BM_EndToEnd)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU ticks (user and system) of every thread of this process, by thread id.
std::map<std::string, long long> ThreadTicks()
{
    std::map<std::string, long long> ticks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i)
        {
            if (i == 14)
            {
                utime = std::stoll(field);
            }
            else if (i == 15)
            {
                stime = std::stoll(field);
            }
        }
        ticks[entry.path().filename().string()] = utime + stime;
    }
    return ticks;
}

// The curve stream's pace: 2 000 blocks on the fast queue at FastPeriodMs 1, sent to a drive
// that is not on the bus (nothing answers, so only the stream runs). Reports how far the stream
// drifts from its period (the slope of the blocks' arrival at the simulated drive over their
// number) and the CPU share of the whole process (send thread, receive thread and the
// simulator) while it streams: the send thread's spin is below that.
void BM_FastQueuePace(benchmark::State& state)
{
    using namespace std::chrono_literals;
    constexpr int kBlocks = 2000;
    constexpr int kPeriodMs = 1;
    constexpr int kNobody = 99;
    drivesim::Options options;
    options.PaceLineRate = true;
    drivesim::DriveSim sim(options);
    Motor_Driver driver;
    if (!OpenOnSim(sim, driver, state))
    {
        return;
    }
    WaitLinkInitialised(driver);
    double driftPct = 0.0;
    double cpuPct = 0.0;
    double busiestPct = 0.0;
    for (auto _ : state)
    {
        sim.ClearReceived();
        driver.FastPeriodMs.store(kPeriodMs);
        for (int i = 0; i < kBlocks; ++i)
        {
            Motor_CanFrame frame(kNobody, 0xFD, CANCOM_MODE::SDO_WRITE);
            frame.Raw[7] = static_cast<std::uint8_t>(i);
            driver.PushFrameFast(frame);
        }
        const double cpuBefore = ProcessCpuSeconds();
        const std::map<std::string, long long> ticksBefore = ThreadTicks();
        const auto start = std::chrono::steady_clock::now();
        driver.FastMode.store(true);
        while (driver.FastMode.load())
        {
            std::this_thread::sleep_for(5ms);
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuPct = 100.0 * (ProcessCpuSeconds() - cpuBefore) / wall;
        long long busiest = 0;
        for (const auto& [thread, after] : ThreadTicks())
        {
            const auto before = ticksBefore.find(thread);
            busiest = std::max(busiest, after - (before != ticksBefore.end() ? before->second : 0));
        }
        busiestPct =
            100.0 * static_cast<double>(busiest) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
        // The last blocks may still be on the line.
        std::vector<drivesim::Clock::time_point> times;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        do
        {
            times.clear();
            for (const drivesim::Received& r : sim.ReceivedLog())
            {
                if (r.What == drivesim::Received::Kind::Frame && r.DeviceId == kNobody)
                {
                    times.push_back(r.Time);
                }
            }
            std::this_thread::sleep_for(10ms);
        } while (times.size() < static_cast<std::size_t>(kBlocks) &&
                 std::chrono::steady_clock::now() < deadline);
        if (times.size() != static_cast<std::size_t>(kBlocks))
        {
            state.counters["blocks_taken"] = static_cast<double>(times.size());
            state.SkipWithError("the drive did not take every block");
            break;
        }
        // The pace as the slope of arrival time over block number (least squares), so that a
        // single late wake-up of the simulator at either end does not count as drift.
        double sx = 0;
        double sy = 0;
        double sxx = 0;
        double sxy = 0;
        for (std::size_t k = 0; k < times.size(); ++k)
        {
            const double x = static_cast<double>(k);
            const double y =
                std::chrono::duration<double, std::milli>(times[k] - times.front()).count();
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double n = static_cast<double>(times.size());
        const double slopeMs = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        driftPct = 100.0 * (slopeMs - kPeriodMs) / kPeriodMs;
    }
    driver.Close();
    sim.Stop();
    state.counters["drift_pct"] = driftPct;
    state.counters["process_cpu_pct"] = cpuPct;
    // The send thread, spinning, or the simulator, whichever worked most (100 Hz ticks).
    state.counters["busiest_thread_cpu_pct"] = busiestPct;
}

BENCHMARK(BM_FastQueuePace)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
