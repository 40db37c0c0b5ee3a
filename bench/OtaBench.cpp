#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "BenchSimLink.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/OtaDevice.h"
#include "drive/DriveSim.h"

namespace {

// The line's limit: 921600 baud at 10 bits a byte.
constexpr double kLineBytesPerSec = drivesim::kLineBaud / 10.0;
// A packet's 8 image bytes travel in a 17-byte serial frame, so even a line never idle could
// carry at most this much image per second.
constexpr double kFramedImageBytesPerSec = kLineBytesPerSec * 8.0 / 17.0;
// Stop-and-wait over the line: a 17-byte packet out, a 17-byte answer back, and the quiet rule's
// 150 us before the answer may be read. The simulated drive charges exactly this (both
// directions at the line rate); a real line charges the same, so both limits are this one.
constexpr double kQuietRuleMs = 0.150;
constexpr double kExchangeLineMs = 2.0 * 17.0 / kLineBytesPerSec * 1000.0;
constexpr double kPacketLimitMs = kExchangeLineMs + kQuietRuleMs;
constexpr double kLineLimitBytesPerSec = 8.0 / kPacketLimitMs * 1000.0;

// End to end: a 64 KiB image sent to the simulated drive over the pseudo-terminal, the line paced
// at its rate in both directions (a request reaches the drive after its 17 bytes' time, the reply
// the host after its own), stop-and-wait as the update runs. Reports image bytes per second of
// the whole update and of its data stage (packets as the drive took them), the time a packet
// takes and the host's own share of it, next to the line's limits.
void BM_FirmwareDownload(benchmark::State& state)
{
    using namespace std::chrono_literals;
    drivesim::Options options;
    options.PaceLineRate = true;
    drivesim::DriveSim sim(options);
    Motor_Driver driver;
    if (!OpenOnSim(sim, driver, state))
    {
        return;
    }
    // Identification records the unique id the start frame carries.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (driver.FoundUID.load() != drivesim::DefaultUid(drivesim::kDefaultDeviceId) &&
           std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(10ms);
    }

    const qsizetype imageBytes = static_cast<qsizetype>(state.range(0)) * 1024;
    QByteArray image(imageBytes, '\0');
    for (qsizetype i = 0; i < imageBytes; ++i)
    {
        image[i] = static_cast<char>(i * 31 + i / 257);
    }
    OtaDevice ota;
    ota.SetImage(image);

    double seconds = 0.0;
    double dataSeconds = 0.0;
    std::int64_t dataPackets = 0;
    bool good = true;
    for (auto _ : state)
    {
        sim.ClearReceived();
        const auto start = std::chrono::steady_clock::now();
        driver.OtaAction(ota);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The data stage as the drive took it: first packet to last.
        std::optional<std::chrono::steady_clock::time_point> first;
        std::chrono::steady_clock::time_point last;
        std::int64_t packets = 0;
        for (const drivesim::Received& r : sim.ReceivedLog())
        {
            if (r.What == drivesim::Received::Kind::Frame &&
                r.Type == static_cast<int>(CANCOM_MODE::OTA_DATA))
            {
                first = first.value_or(r.Time);
                last = r.Time;
                ++packets;
            }
        }
        if (first && packets > 1)
        {
            dataSeconds += std::chrono::duration<double>(last - *first).count();
            dataPackets += packets - 1;
        }
        good = good && driver.Data.OtaState.IsSuccessed() &&
               sim.OtaImage(drivesim::kDefaultDeviceId) ==
                   std::vector<std::uint8_t>(image.begin(), image.end());
    }
    driver.Close();
    sim.Stop();
    const double bytes = static_cast<double>(imageBytes) * static_cast<double>(state.iterations());
    state.counters["image_bytes_per_s"] = bytes / seconds;
    state.counters["line_bytes_per_s"] = kLineBytesPerSec;
    state.counters["framed_limit_bytes_per_s"] = kFramedImageBytesPerSec;
    // Stop-and-wait: a 17-byte packet and a 17-byte answer per 8 image bytes, and the quiet rule.
    const double packetMs = dataPackets > 0 ? dataSeconds * 1000.0 / dataPackets : 0.0;
    state.counters["packet_ms"] = packetMs;
    state.counters["packet_limit_ms"] = kPacketLimitMs;
    state.counters["host_ms_per_exchange"] = packetMs > 0 ? packetMs - kPacketLimitMs : 0.0;
    state.counters["data_stage_bytes_per_s"] = packetMs > 0 ? 8.0 / packetMs * 1000.0 : 0.0;
    // What the simulated drive charges and what a real line charges: the same exchange.
    state.counters["sim_limit_bytes_per_s"] = kLineLimitBytesPerSec;
    state.counters["line_limit_bytes_per_s"] = kLineLimitBytesPerSec;
    state.counters["share_of_limit_pct"] = packetMs > 0 ? 100.0 * kPacketLimitMs / packetMs : 0.0;
    state.SetLabel("stop-and-wait, 8 image bytes per frame, both directions paced at 921600 baud");
    if (!good)
    {
        state.SkipWithError("the drive did not take the image byte for byte");
    }
}

BENCHMARK(BM_FirmwareDownload)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
