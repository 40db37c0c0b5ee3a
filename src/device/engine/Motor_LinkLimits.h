// Motor_LinkLimits: the CAN link's timing (loss, poll, id search) and the serial framing the
// receive thread reads by.
#pragma once

#include <cstdint>

// Motor_Driver inherits these, so they are named as its own (Motor_Driver::kLinkLossMs).
struct Motor_LinkLimits
{
    // The link counts as lost after this long without a decoded reply.
    static constexpr std::int64_t kLinkLossMs = 3000;
    // Interval of the run-data poll while linked.
    static constexpr std::int64_t kRunDataPollMs = 600;
    // Gap between the frames of the id search, and the ids it asks.
    static constexpr int kSweepGapMs = 5;
    static constexpr int kSweepFirstId = 1;
    static constexpr int kSweepLastId = 127;
    // Size of a full serial frame: reads take multiples of it.
    static constexpr int kSerialFrameBytes = 17;
    // The line counts as quiet once no byte has arrived for this long (plus QuietExtraMs).
    static constexpr int kQuietUs = 150;
    // A line that never goes quiet is read anyway once this much is waiting (60 whole frames),
    // so a continuous stream cannot fill the driver's buffer.
    static constexpr int kForceReadBytes = 60 * kSerialFrameBytes;
    // The adapter's command that switches it into the framing.
    static constexpr const char* kATModeCommand = "AT+AT\r\n";
};
