#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <span>
#include <thread>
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

} // namespace
