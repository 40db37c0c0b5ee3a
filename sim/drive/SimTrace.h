#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/DataType.h"
#include "drive/DriveReplies.h"
#include "drive/SimMotor.h"

namespace drivesim {

// The trace of one simulated drive (requests of type 10): it takes the sample rate and up to
// eight channel codes, answers the configuration and stop requests, and after a start streams
// one sample per period: a 16-bit time stamp in ticks of kUnitUs, then each channel's value in
// its type's bytes, cut into 8-byte data frames numbered from 0.
//
// The values are the simulated motor's signals at the sample's time (SignalValue), so a test
// can compute what every sample must carry. Sample k (from 1) is taken at k periods after the
// start; its time stamp is that time in ticks, modulo 65536.
//
// A plain value: DriveSim keeps one per drive and guards it with its mutex.
class SimTrace
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr float kUnitUs = 10.0f;
    static constexpr int kFreqMin = 100;
    static constexpr int kFreqMax = 20000;
    static constexpr int kMaxChannels = 8;
    // The line the drive streams on: 17 serial bytes a frame, 10 bits a byte.
    static constexpr int kLineBaud = 921600;
    static constexpr int kSerialFrameBits = 170;

    // Answers one trace request of [in] request (the drive's motor [in] motor); a start takes
    // [in] now as the stream's origin. Returns the reply frames (none for a start).
    std::vector<Reply> Handle(const SimMotor& motor, const Request& request, Clock::time_point now);

    // The frames of the samples due by [in] now, each with the time it is due, at most
    // [in] maxSamples samples (the rest stay due).
    // Each sample moves [in,out] motor on to its time first (SimMotor::Advance), so the samples
    // follow the motion.
    void MakeDue(SimMotor& motor, Clock::time_point now, std::size_t maxSamples,
                 std::vector<std::pair<Reply, Clock::time_point>>& out);
    // When the next sample is due, or nothing while not streaming.
    std::optional<Clock::time_point> NextDue() const;
    bool Streaming() const { return m_streaming; }
    std::uint64_t SamplesMade() const { return m_samplesMade; }
    // Bytes of one sample of the current configuration (time stamp included).
    int SampleBytes() const;

    // The signal of parameter [in] code at [in] tSec seconds: position, velocity, current and
    // the other values computed from [in] motor as it stands at that time. Nothing for a code
    // that is not one of these signals (such a number streams as the table holds it).
    static std::optional<double> SignalValue(int code, const SimMotor& motor, double tSec);
    static std::optional<DATA_TYPE> SignalType(int code);
    // The codes of the computed signals, in a fixed order.
    static std::vector<int> SignalCodes();
    // The type a code streams in: a computed signal's, else that of any number (not text) of
    // [in] motor's parameter table; nothing for a code the drive refuses to stream.
    static std::optional<DATA_TYPE> StreamType(const SimMotor& motor, int code);

private:
    std::vector<Reply> ConfigFreq(const SimMotor& motor, int hostId, int rate);
    std::vector<Reply> ConfigChannel(const SimMotor& motor, const Request& request);
    std::vector<std::uint8_t> SampleData(const SimMotor& motor, std::uint64_t ticks) const;

    int m_rate = 0;
    std::array<int, kMaxChannels> m_codes{};
    std::array<DATA_TYPE, kMaxChannels> m_types{};
    int m_count = 0;
    int m_hostId = 0;
    bool m_streaming = false;
    Clock::time_point m_origin{};
    std::uint64_t m_nextSample = 1;
    std::uint64_t m_samplesMade = 0;
};

} // namespace drivesim
