/*
 * Streams chosen drive values as timed samples cut into eight-byte frames. Handle takes the low
 * two bits of a request as the command: set the rate, set the channels, start or stop. A rate must
 * be set before the start, or nothing streams. The channel codes, types and count stored by
 * ConfigChannel fix the layout that SampleBytes measures and SampleData fills. MakeDue, called
 * with the current time, then makes the samples that have fallen due, moving the motor to each
 * sample's time first.
 */
#include "drive/SimTrace.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "core/ExFunc.h"

namespace drivesim {

namespace {

constexpr std::size_t kFrameBytes = 8;
constexpr int kStampBytes = 2;
constexpr std::uint64_t kStampWrap = 65536;
constexpr double kRippleHz = 50.0;

// The values fill the two low bits of Aux in requests and replies alike, so they must stay within
// 0 to 3.
enum Sub
{
    kConfigFreq = 0,
    kConfigChannel = 1,
    kData = 2,
    kStop = 3,
};

// One computed channel: its code, the type it is sent as, and a function giving its value at tSec
// seconds after the start. Each value travels as a double and PutValue turns it into Type.
struct Signal
{
    int Code;
    DATA_TYPE Type;
    double (*Value)(const SimMotor& motor, double tSec);
};

// The signals computed from the motor's state at the sample's time (the motor is moved on to
// each sample's time before it is taken, so they follow the motion), and the drive's slower
// values. Codes as in the drive's parameter table (config/Vantriq.sql); a test holds them to it.
// Every other number of the table streams as the table holds it at the sample's time.
constexpr Signal kSignals[] = {
    {0x3000, DATA_TYPE::F32, // MechPos, rad
     [](const SimMotor& m, double) { return static_cast<double>(m.Position); }},
    {0x2009, DATA_TYPE::F32, // SpdRef, rad/s: the speed the motor turns at
     [](const SimMotor& m, double) { return static_cast<double>(m.Velocity); }},
    {0x2008, DATA_TYPE::F32, // IqRef, A
     [](const SimMotor& m, double) { return static_cast<double>(m.CurrentIq); }},
    {0x3003, DATA_TYPE::F32, // VBus, V, with a ripple
     [](const SimMotor&, double t) {
         return 48.0 + 0.25 * std::sin(2.0 * std::numbers::pi * kRippleHz * t);
     }},
    {0x3004, DATA_TYPE::F32, // MotorTemp
     [](const SimMotor& m, double) { return static_cast<double>(m.TempC); }},
    {0x2007, DATA_TYPE::U8, // RunMode
     [](const SimMotor& m, double) { return static_cast<double>(static_cast<int>(m.Mode)); }},
    {0x3006, DATA_TYPE::U32, // FaultSta
     [](const SimMotor& m, double) { return static_cast<double>(m.FaultWord); }},
    {0x3008, DATA_TYPE::U64, // RunTime, s
     [](const SimMotor&, double t) { return std::floor(t); }},
};

const Signal* FindSignal(int code)
{
    const auto it = std::find_if(std::begin(kSignals), std::end(kSignals),
                                 [code](const Signal& s) { return s.Code == code; });
    return it == std::end(kSignals) ? nullptr : &*it;
}

// Bytes of one value of [in] type in a sample; a text channel counts four.
int SizeOf(DATA_TYPE type)
{
    const std::size_t bytes = ExFunc::ValueBytes(type);
    return bytes == 0 ? 4 : static_cast<int>(bytes);
}

// Lowest byte first: 0x1234 with size 2 appends 34 12. Bits above size bytes are dropped.
void PutLE(std::vector<std::uint8_t>& out, std::uint64_t bits, int size)
{
    for (int i = 0; i < size; ++i)
    {
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
}

void PutValue(std::vector<std::uint8_t>& out, DATA_TYPE type, double value)
{
    switch (type)
    {
    case DATA_TYPE::F32:
        PutLE(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
        break;
    case DATA_TYPE::F64:
        PutLE(out, std::bit_cast<std::uint64_t>(value), 8);
        break;
    default:
        // Whole-number types round to the nearest integer. A negative one keeps its two's
        // complement low bytes, so -1 in two bytes is FF FF.
        PutLE(out, static_cast<std::uint64_t>(std::llround(value)), SizeOf(type));
        break;
    }
}

Reply TraceReply(const SimMotor& motor, int hostId, int sub, int err, int seq,
                 std::span<const std::uint8_t> data)
{
    // Bits 0-1 hold the command, bits 2-3 the error and bits 4-7 the sequence number or channel
    // count. Only seq is masked, so err must stay below 4.
    return MakeReply(motor, hostId, CANCOM_MODE::AUTO_UPLOAD, sub | err << 2 | (seq & 0x0F) << 4,
                     data);
}

} // namespace

std::vector<Reply> SimTrace::Handle(const SimMotor& motor, const Request& request,
                                    Clock::time_point now)
{
    // The handlers index up to byte 7 of the data without further checks, so a shorter request is
    // dropped here unanswered.
    if (request.Data.size() < kFrameBytes)
    {
        return {};
    }
    const std::span<const std::uint8_t> d = request.Data;
    switch (request.Aux & 3)
    {
    case kConfigFreq:
        return ConfigFreq(motor, request.HostId, d[0] | d[1] << 8);
    case kConfigChannel:
        return ConfigChannel(motor, request);
    case kData: // start
        m_hostId = request.HostId;
        // NextDue divides by the rate, so streaming stays off while it is 0. The start sends no
        // reply of its own; the samples follow from MakeDue.
        m_streaming = m_rate > 0;
        m_origin = now;
        // Counting from 1 puts the first sample one period after the start, not at the start
        // itself.
        m_nextSample = 1;
        return {};
    default:
    {
        m_streaming = false;
        const std::array<std::uint8_t, kFrameBytes> none{};
        return {TraceReply(motor, request.HostId, kStop, 0, 0, none)};
    }
    }
}

std::vector<Reply> SimTrace::ConfigFreq(const SimMotor& motor, int hostId, int rate)
{
    // A rate out of range leaves the former one in force. Accepted or not, the reply carries the
    // tick unit and both limits, 4 + 2 + 2 bytes.
    const bool ok = rate >= kFreqMin && rate <= kFreqMax;
    if (ok)
    {
        m_rate = rate;
    }
    std::vector<std::uint8_t> data;
    PutValue(data, DATA_TYPE::F32, kUnitUs);
    PutLE(data, kFreqMax, 2);
    PutLE(data, kFreqMin, 2);
    return {TraceReply(motor, hostId, kConfigFreq, ok ? 0 : 1, 0, data)};
}

std::vector<Reply> SimTrace::ConfigChannel(const SimMotor& motor, const Request& request)
{
    const std::span<const std::uint8_t> d = request.Data;
    // Each request frame brings four 16-bit codes. Bits 2-3 of Aux give the frame's number and
    // bits 4-7 the channel count less one, so frame 1 fills channels 4 to 7.
    const int frame = (request.Aux >> 2) & 3;
    const int count = ((request.Aux >> 4) & 0x0F) + 1;
    for (int i = 0; i < 4 && frame * 4 + i < kMaxChannels; ++i)
    {
        m_codes[static_cast<std::size_t>(frame * 4 + i)] = d[2 * i] | d[2 * i + 1] << 8;
    }
    // With 5 channels, frame 0 covers 4 and returns without a reply; frame 1 covers 8 and goes on
    // to the check.
    if ((frame + 1) * 4 < count)
    {
        return {}; // the next frame holds more channels; the drive answers after the last one
    }
    m_count = std::min(count, kMaxChannels);
    // Clears codes past the count, such as padding in the last frame or channels of a longer
    // earlier setup.
    std::fill(m_codes.begin() + m_count, m_codes.end(), 0);
    int err = 0;
    std::uint64_t types = 0;
    for (int i = 0; i < m_count; ++i)
    {
        const std::optional<DATA_TYPE> type =
            StreamType(motor, m_codes[static_cast<std::size_t>(i)]);
        if (!type)
        {
            err = 1;
            break;
        }
        m_types[static_cast<std::size_t>(i)] = *type;
        // Four bits per channel, channel 0 lowest, so a type's number must stay below 16 or it
        // would run into the next channel's.
        types |= static_cast<std::uint64_t>(*type) << (4 * i);
    }
    // Rounded up to whole frames: the stamp and two F32 channels make 10 bytes, so 2 frames.
    // SampleBytes reads m_count and m_types, which must be set by now.
    const int frames = (SampleBytes() + static_cast<int>(kFrameBytes) - 1) / 8;
    if (err == 0 && static_cast<long long>(m_rate) * frames * kSerialFrameBits > kLineBaud)
    {
        err = 2; // the samples would not fit the line at this rate
    }
    // A refusal drops the whole setup, not just the channel at fault, and the reply then shows
    // count 0 and no types.
    if (err != 0)
    {
        m_count = 0;
        m_codes.fill(0);
        types = 0;
    }
    std::vector<std::uint8_t> data;
    PutLE(data, types, 8);
    return {TraceReply(motor, request.HostId, kConfigChannel, err, m_count, data)};
}

int SimTrace::SampleBytes() const
{
    int bytes = kStampBytes;
    for (int i = 0; i < m_count; ++i)
    {
        bytes += SizeOf(m_types[static_cast<std::size_t>(i)]);
    }
    return bytes;
}

std::optional<SimTrace::Clock::time_point> SimTrace::NextDue() const
{
    if (!m_streaming)
    {
        return std::nullopt;
    }
    // Each time is worked out from the origin and the sample number, so rounding to whole ticks
    // never adds up. At rate 1000, sample 3 is due 3000 µs after the start, to the nearest tick.
    const double ticks = std::round(static_cast<double>(m_nextSample) * 1e6 / m_rate / kUnitUs);
    return m_origin + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double, std::micro>(ticks * kUnitUs));
}

std::vector<std::uint8_t> SimTrace::SampleData(const SimMotor& motor, std::uint64_t ticks) const
{
    const double tSec = static_cast<double>(ticks) * kUnitUs / 1e6;
    std::vector<std::uint8_t> bytes;
    // The stamp has two bytes and starts over at 65536: tick 65537 is sent as 1.
    PutLE(bytes, ticks % kStampWrap, kStampBytes);
    for (int i = 0; i < m_count; ++i)
    {
        const int code = m_codes[static_cast<std::size_t>(i)];
        const DATA_TYPE type = m_types[static_cast<std::size_t>(i)];
        // A computed signal goes before the table's stored value for the same code, matching the
        // order in which StreamType chose the type.
        if (const std::optional<double> value = SignalValue(code, motor, tSec))
        {
            PutValue(bytes, type, *value);
            continue;
        }
        // A number of the table, as the motor's last move left it.
        const SimParam* param = motor.Params.FindServo(code);
        std::vector<std::uint8_t> raw =
            param != nullptr ? param->Value : std::vector<std::uint8_t>();
        // Brings the bytes to the size SampleBytes counted for this channel, so later channels
        // keep their place. A code no longer found is sent as zeros.
        raw.resize(static_cast<std::size_t>(SizeOf(type)), 0);
        bytes.insert(bytes.end(), raw.begin(), raw.end());
    }
    return bytes;
}

void SimTrace::MakeDue(SimMotor& motor, Clock::time_point now, std::size_t maxSamples,
                       std::vector<std::pair<Reply, Clock::time_point>>& out)
{
    // maxSamples limits the work of one call after a long gap. Samples left over stay due and are
    // made by the next call, each still with its own time.
    for (std::size_t made = 0; made < maxSamples; ++made)
    {
        const std::optional<Clock::time_point> due = NextDue();
        if (!due || *due > now)
        {
            return;
        }
        // The sample shows the motor as it is at the sample's time.
        motor.Advance(*due);
        // The same rounding as in NextDue, so the stamp names exactly the tick the sample was due
        // at.
        const auto ticks = static_cast<std::uint64_t>(
            std::round(static_cast<double>(m_nextSample) * 1e6 / m_rate / kUnitUs));
        std::vector<std::uint8_t> bytes = SampleData(motor, ticks);
        // Pads with zeros to whole frames, 10 bytes to 16, so that each piece below has its full
        // eight bytes. The pieces share one due time and are told apart by seq.
        bytes.resize((bytes.size() + kFrameBytes - 1) / kFrameBytes * kFrameBytes, 0);
        for (std::size_t at = 0, seq = 0; at < bytes.size(); at += kFrameBytes, ++seq)
        {
            const std::span<const std::uint8_t> piece(bytes.data() + at, kFrameBytes);
            out.emplace_back(TraceReply(motor, m_hostId, kData, 0, static_cast<int>(seq), piece),
                             *due);
        }
        ++m_nextSample;
        ++m_samplesMade;
    }
}

std::optional<double> SimTrace::SignalValue(int code, const SimMotor& motor, double tSec)
{
    const Signal* signal = FindSignal(code);
    if (signal == nullptr)
    {
        return std::nullopt;
    }
    return signal->Value(motor, tSec);
}

std::optional<DATA_TYPE> SimTrace::StreamType(const SimMotor& motor, int code)
{
    if (const std::optional<DATA_TYPE> type = SignalType(code))
    {
        return type;
    }
    const SimParam* param = motor.Params.FindServo(code);
    // Texts and unknown codes give no type, which makes ConfigChannel refuse the setup with error
    // 1.
    if (param == nullptr || param->IsText())
    {
        return std::nullopt;
    }
    return param->Type;
}

std::optional<DATA_TYPE> SimTrace::SignalType(int code)
{
    const Signal* signal = FindSignal(code);
    if (signal == nullptr)
    {
        return std::nullopt;
    }
    return signal->Type;
}

std::vector<int> SimTrace::SignalCodes()
{
    std::vector<int> codes;
    for (const Signal& s : kSignals)
    {
        codes.push_back(s.Code);
    }
    return codes;
}

} // namespace drivesim
