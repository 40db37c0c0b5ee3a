#pragma once

#include <bit>
#include <cstdint>
#include <ostream>
#include <vector>

#include "drive/DriveSim.h"

// The run-control frames as the simulated drive received them, for the tests of the panels that
// command it: type, eight data bytes and, for a motion command, its torque code.
namespace drivewire {

using Bytes = std::vector<std::uint8_t>;

// One frame as the drive received it: type and eight data bytes.
struct Wire
{
    int Type;
    Bytes Data;
    int Id = 0; // the motion command's torque code (identifier bits 8-23), else 0
    bool operator==(const Wire&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Wire& w)
{
    out << "type " << w.Type << " id " << w.Id << ":";
    for (std::uint8_t b : w.Data)
    {
        out << ' ' << std::hex << static_cast<int>(b) << std::dec;
    }
    return out;
}

// An SDO request's data: the index, sub-index 0 and up to four value bytes.
inline Bytes Sdo(int index, const Bytes& value)
{
    Bytes data(8, 0);
    data[0] = static_cast<std::uint8_t>(index);
    data[1] = static_cast<std::uint8_t>(index >> 8);
    for (std::size_t i = 0; i < value.size() && i < 4; ++i)
    {
        data[4 + i] = value[i];
    }
    return data;
}

inline Bytes F32(double v)
{
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

inline const Wire kStop{4, Bytes(8, 0)};
inline Wire ModeWrite(int mode)
{
    return {18, Sdo(0x7005, {static_cast<std::uint8_t>(mode), 0, 0, 0})};
}
inline const Wire kModeRead{17, Sdo(0x7005, {})};
inline const Wire kJogPlus{18, Sdo(0x7005, {7, 1, 0x82, 0x8E})};
inline const Wire kJogMinus{18, Sdo(0x7005, {7, 1, 0x7D, 0x70})};
inline const Wire kJogOff{18, Sdo(0x7005, {7, 0, 0, 0})};

// The frames [in] sim received since its last ClearReceived of types 1, 3, 4, 9 (reads: the
// position preset, the fault clear) unless [in] withReads is false, 17 and 18, each run of
// repeats (a confirmed read asks twice) counted once.
inline std::vector<Wire> RunFrames(const drivesim::DriveSim& sim, bool withReads = true)
{
    std::vector<Wire> out;
    for (const drivesim::Received& r : sim.ReceivedLog())
    {
        if (r.What != drivesim::Received::Kind::Frame)
        {
            continue;
        }
        if (r.Type != 1 && r.Type != 3 && r.Type != 4 && (r.Type != 9 || !withReads) &&
            r.Type != 17 && r.Type != 18)
        {
            continue;
        }
        Wire w{r.Type, r.Data, r.Type == 1 ? (r.Aux << 8 | r.HostId) : 0};
        if (out.empty() || !(out.back() == w))
        {
            out.push_back(w);
        }
    }
    return out;
}

} // namespace drivewire
