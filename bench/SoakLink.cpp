// Soak run of the receive path over the simulated drive: for the given time the simulator sends
// numbered frames at the adapter's line rate, its writes cut at random points and garbage put
// between frames; this side reads them through the serial port and the frame cutter and counts
// what came whole, what was lost, duplicated or altered, and the garbage skipped.
//
//   SoakLink [--seconds N] [--garbage SHARE] [--seed N]
//
// Exits 0 when every frame arrived once, in order and unaltered; 1 otherwise; 2 on bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bus/SerialPort.h"
#include "drive/DriveSim.h"
#include "drive/FrameAssembler.h"
#include "drive/NumberedFrame.h"

namespace {

using drivesim::Clock;

constexpr int kDeviceId = 127;
// After the stream stops, the rest must arrive within this time.
constexpr auto kDrainTimeout = std::chrono::seconds(5);
constexpr int kWaitMs = 100;
constexpr qsizetype kReadBytes = 4096;

struct Settings
{
    double seconds = 30.0;
    double garbage = 0.001;
    std::uint32_t seed = 1;
};

struct Tally
{
    std::uint64_t received = 0;
    std::uint64_t lost = 0;
    std::uint64_t duplicated = 0;
    std::uint64_t altered = 0;
    std::uint64_t expected = 0; // the number the next frame should carry
};

bool ParseArguments(int argc, char** argv, Settings& settings)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
        {
            return false;
        }
        char* end = nullptr;
        const char* value = argv[++i];
        if (arg == "--seconds")
        {
            settings.seconds = std::strtod(value, &end);
        }
        else if (arg == "--garbage")
        {
            settings.garbage = std::strtod(value, &end);
        }
        else if (arg == "--seed")
        {
            settings.seed = static_cast<std::uint32_t>(std::strtoul(value, &end, 10));
        }
        else
        {
            return false;
        }
        if (end == value || *end != '\0')
        {
            return false;
        }
    }
    return settings.seconds > 0.0 && settings.garbage >= 0.0 && settings.garbage < 0.5;
}

void Count(const std::vector<std::uint8_t>& frame, Tally& tally)
{
    const std::optional<std::uint32_t> number =
        drivesim::ReadNumberedFrame(frame, kDeviceId, drivesim::kEngineHostId);
    if (!number)
    {
        ++tally.altered;
        return;
    }
    if (*number < tally.expected)
    {
        ++tally.duplicated;
        return;
    }
    tally.lost += *number - tally.expected;
    tally.expected = *number + 1;
    ++tally.received;
}

// Reads and counts until [in] until, or (with [in] made set) until frame made - 1 has come.
// Returns false when the port failed.
bool Receive(SerialPort& port, drivesim::FrameAssembler& assembler, Tally& tally,
             Clock::time_point until, std::uint64_t made = 0)
{
    while (Clock::now() < until && (made == 0 || tally.expected < made))
    {
        const SerialPort::WaitResult result = port.Wait(kWaitMs);
        if (result == SerialPort::WaitResult::Closed)
        {
            std::fprintf(stderr, "SoakLink: port closed: %s\n", qPrintable(port.LastError()));
            return false;
        }
        if (result != SerialPort::WaitResult::DataReady)
        {
            continue;
        }
        const QByteArray bytes = port.Read(kReadBytes);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        for (const std::vector<std::uint8_t>& frame :
             assembler.Feed({data, static_cast<std::size_t>(bytes.size())}))
        {
            Count(frame, tally);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!ParseArguments(argc, argv, settings))
    {
        std::fprintf(stderr, "usage: SoakLink [--seconds N] [--garbage SHARE] [--seed N]\n");
        return 2;
    }

    drivesim::Options options;
    options.PaceLineRate = true;
    options.SplitWrites = true;
    options.GarbageRate = settings.garbage;
    options.Seed = settings.seed;
    drivesim::DriveSim sim(options);
    const std::string path = sim.Start();
    if (path.empty())
    {
        std::fprintf(stderr, "SoakLink: %s\n", sim.LastError().c_str());
        return 1;
    }
    const std::unique_ptr<SerialPort> port = CreateSerialPort();
    if (!port->Open(QString::fromStdString(path), drivesim::kLineBaud, 8, SerialPort::StopBits::One,
                    SerialPort::Parity::None))
    {
        std::fprintf(stderr, "SoakLink: %s\n", qPrintable(port->LastError()));
        return 1;
    }
    const std::string_view command = drivesim::DriveSim::kAtSwitch;
    if (!port->Write(QByteArrayView(command.data(), static_cast<qsizetype>(command.size()))) ||
        !port->ReadUntil('\n', 1000).endsWith('\n'))
    {
        std::fprintf(stderr, "SoakLink: the adapter did not answer its switch\n");
        return 1;
    }

    const Clock::time_point start = Clock::now();
    sim.StartStream({drivesim::StreamKind::Numbered, kDeviceId, drivesim::kEngineHostId, {}});
    drivesim::FrameAssembler assembler;
    Tally tally;
    const auto soak = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(settings.seconds));
    bool portOk = Receive(*port, assembler, tally, start + soak);
    const std::uint64_t made = sim.StopStream();
    const Clock::time_point drainUntil = Clock::now() + kDrainTimeout;
    const bool drained = sim.WaitOutputDrained(kDrainTimeout);
    portOk = portOk && Receive(*port, assembler, tally, drainUntil, made);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Frames that never came at the end are lost too.
    tally.lost += made > tally.expected ? made - tally.expected : 0;
    port->Close();
    const drivesim::Counters counters = sim.GetCounters();
    sim.Stop();

    std::printf("soak: %.1f s, frames sent %llu, received %llu (%.0f/s), lost %llu, "
                "duplicated %llu, altered %llu\n",
                elapsed, static_cast<unsigned long long>(made),
                static_cast<unsigned long long>(tally.received),
                static_cast<double>(tally.received) / elapsed,
                static_cast<unsigned long long>(tally.lost),
                static_cast<unsigned long long>(tally.duplicated),
                static_cast<unsigned long long>(tally.altered));
    std::printf("soak: garbage bursts sent %llu, skipped %llu; garbage bytes sent %llu, skipped "
                "%llu; writes %llu, %llu of them cut a frame\n",
                static_cast<unsigned long long>(counters.GarbageBursts),
                static_cast<unsigned long long>(assembler.GarbageBursts()),
                static_cast<unsigned long long>(counters.GarbageBytes),
                static_cast<unsigned long long>(assembler.GarbageBytes()),
                static_cast<unsigned long long>(counters.Writes),
                static_cast<unsigned long long>(counters.CutWrites));
    const bool clean = portOk && drained && made > 0 && tally.lost == 0 && tally.duplicated == 0 &&
                       tally.altered == 0 && tally.received == made;
    std::printf("soak: %s\n", clean ? "passed" : "FAILED");
    return clean ? 0 : 1;
}
