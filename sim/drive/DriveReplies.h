#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "device/engine/Motor_CanFrame.h"
#include "drive/SimMotor.h"

namespace drivesim {

// One request as the addressed drive sees it (the frame decoded without Swapped): bits 0-7 are
// this drive's id, bits 8-15 the asking host.
struct Request
{
    int DeviceId = 0;
    int HostId = 0;
    int Aux = 0;
    CANCOM_MODE Type = CANCOM_MODE::DEVICE_ID;
    std::span<const std::uint8_t> Data;
};

// One serial frame a drive sends back.
using Reply = std::vector<std::uint8_t>;

// Answers one request: updates the motor and returns the frames the drive sends, in order
// (none is a valid answer). Runs on the simulator's I/O thread with the motors' lock held.
using RequestHandler = std::vector<Reply> (*)(SimMotor& motor, const Request& request);

struct ReplyEntry
{
    CANCOM_MODE Type;
    RequestHandler Handler;
};

// The request types the simulated drive answers, one handler each. A new request type is one
// more handler and one more row in the table (DriveReplies.cpp).
std::span<const ReplyEntry> ReplyTable();

// The handler for [in] type, or nullptr when the simulated drive leaves that type unanswered.
RequestHandler FindHandler(CANCOM_MODE type);

// A reply frame from [in] motor to [in] hostId: host in bits 0-7, the drive in bits 8-15.
Reply MakeReply(const SimMotor& motor, int hostId, CANCOM_MODE type, int status,
                std::span<const std::uint8_t> data);

// The drive's feedback frame (type 2) to [in] hostId: status byte from the faults and the mode,
// data from the motor's position, velocity, torque and temperature.
Reply FeedbackFrame(const SimMotor& motor, int hostId);

} // namespace drivesim
