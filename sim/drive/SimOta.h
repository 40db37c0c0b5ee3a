#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device/engine/Motor_CanFrame.h"

namespace drivesim {

// How a simulated drive's firmware receiver behaves. The default takes every correct update.
struct SimOtaOptions
{
    enum class Refusal
    {
        None,
        Start, // the start frame is never answered (no boot loader to talk to)
        End,   // the end frame is answered with a failure status; the image is not kept
    };
    Refusal Refuse = Refusal::None;
    // After this many packets accepted in one update the drive answers nothing more until the
    // next start frame, as a drive that stops mid-way. Negative: never.
    int SilentAfterPackets = -1;
    // Packet FailPacket is reported as failed the first FailTimes times it arrives.
    int FailPacket = -1;
    int FailTimes = 0;
    // These packets are stored when they first arrive in order, but that reply is lost on the
    // line; a later copy of the same packet is answered as any packet out of order.
    std::vector<int> LoseFirstReplyOf;
    // Older firmware: the start frame is acknowledged, every later frame is answered with a
    // feedback frame only (no acknowledgement); the packets are still assembled.
    bool OldFirmware = false;
};

// What the receiver counted since the drive was made.
struct SimOtaCounters
{
    std::uint64_t Starts = 0;          // start frames answered
    std::uint64_t PacketsAccepted = 0; // data frames in order, stored
    std::uint64_t PacketsOutOfOrder = 0;
    std::uint64_t PacketsFailed = 0; // failure reports sent (FailPacket, out of order)
    std::uint64_t Completed = 0;     // updates accepted at their end frame
    std::uint64_t Refused = 0;       // end frames answered with a failure status
};

// The firmware receiver of one simulated drive: the stages in order (start with the drive's
// unique id, information, packets numbered from 0 without gaps, end with the packet count), the
// image assembled as it arrives. A packet out of order is reported as failed with the number of
// the packet the drive expects, so the sender resumes there.
//
// A plain value inside SimMotor, guarded by DriveSim's mutex like the rest of the motor.
class SimOta
{
public:
    // One reply the drive sends to a firmware-update request.
    struct Answer
    {
        // The reply's type: the request's, or FEEDBACK for older firmware.
        CANCOM_MODE Type = CANCOM_MODE::OTA_START;
        int HostId = 0;
        int Status = 0;
        std::array<std::uint8_t, 8> Data{};
    };

    // The largest image the receiver takes (the 16-bit packet number's reach).
    static constexpr std::uint32_t kMaxImageBytes = 65536u * 8u;

    SimOtaOptions Options;

    // Answers request [in] type (11 to 14) with identifier bytes [in] idByte1 (bits 8-15: the
    // host, or a packet number's low byte) and [in] aux (bits 16-23) and [in] data, sent to the
    // drive with unique id [in] uid. Nothing when the drive stays silent.
    std::optional<Answer> Handle(CANCOM_MODE type, int idByte1, int aux,
                                 std::span<const std::uint8_t> data, std::uint64_t uid);

    // The image taken at the last accepted end frame (empty before the first).
    const std::vector<std::uint8_t>& Image() const { return m_image; }
    // Packets accepted in the update in progress (or the last one).
    int PacketsThisUpdate() const { return m_expected; }
    const SimOtaCounters& Counters() const { return m_counters; }

private:
    std::optional<Answer> Start(int host, std::span<const std::uint8_t> data, std::uint64_t uid);
    std::optional<Answer> Info(std::span<const std::uint8_t> data);
    std::optional<Answer> Packet(int index, std::span<const std::uint8_t> data);
    std::optional<Answer> End(std::span<const std::uint8_t> data);
    Answer Reply(CANCOM_MODE type, int status, std::uint32_t first, std::uint32_t second = 0) const;

    bool m_started = false; // a start frame opened the update
    bool m_informed = false;
    bool m_silent = false; // stopped answering (SilentAfterPackets) until the next start
    int m_hostId = 0;
    std::uint32_t m_length = 0;
    std::uint32_t m_packetCount = 0;
    int m_expected = 0; // the next packet number
    int m_failuresSent = 0;
    std::vector<int> m_repliesLost; // packets of LoseFirstReplyOf whose reply was lost
    std::vector<std::uint8_t> m_buffer;
    std::vector<std::uint8_t> m_image;
    SimOtaCounters m_counters;
};

} // namespace drivesim
