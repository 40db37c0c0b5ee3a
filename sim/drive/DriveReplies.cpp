#include "drive/DriveReplies.h"

#include <algorithm>
#include <array>
#include <optional>

namespace drivesim {

namespace {

// Identification: the drive names itself with its unique id, little-endian.
std::vector<Reply> AnswerDeviceId(SimMotor& motor, const Request& request)
{
    std::array<std::uint8_t, 8> uid{};
    for (std::size_t i = 0; i < uid.size(); ++i)
    {
        uid[i] = static_cast<std::uint8_t>(motor.Uid >> (8 * i));
    }
    return {MakeReply(motor, request.HostId, CANCOM_MODE::DEVICE_ID, 0, uid)};
}

// Run: the drive enters its run mode and reports its state.
std::vector<Reply> AnswerRun(SimMotor& motor, const Request& request)
{
    motor.Mode = DEV_MODE::运行;
    return {FeedbackFrame(motor, request.HostId)};
}

// Reset: the drive stops; data byte 0 set to 1 also clears its faults. It reports its state.
std::vector<Reply> AnswerReset(SimMotor& motor, const Request& request)
{
    motor.Mode = DEV_MODE::停止;
    motor.Velocity = 0.0f;
    motor.Torque = 0.0f;
    if (!request.Data.empty() && request.Data[0] == 1)
    {
        motor.FaultFlags = 0;
    }
    return {FeedbackFrame(motor, request.HostId)};
}

// Firmware update (types 11 to 14): the drive's receiver (SimOta) answers, or stays silent.
std::vector<Reply> AnswerOta(SimMotor& motor, const Request& request)
{
    const std::optional<SimOta::Answer> answer =
        motor.Ota.Handle(request.Type, request.HostId, request.Aux, request.Data, motor.Uid);
    if (!answer)
    {
        return {};
    }
    if (answer->Type == CANCOM_MODE::FEEDBACK)
    {
        return {FeedbackFrame(motor, answer->HostId)};
    }
    return {MakeReply(motor, answer->HostId, answer->Type, answer->Status, answer->Data)};
}

constexpr ReplyEntry kReplyTable[] = {
    {CANCOM_MODE::DEVICE_ID, &AnswerDeviceId},
    {CANCOM_MODE::RUN, &AnswerRun},
    {CANCOM_MODE::RESET, &AnswerReset},
    // Firmware update.
    {CANCOM_MODE::OTA_START, &AnswerOta},
    {CANCOM_MODE::OTA_INFO, &AnswerOta},
    {CANCOM_MODE::OTA_DATA, &AnswerOta},
    {CANCOM_MODE::OTA_END, &AnswerOta},
};

} // namespace

std::span<const ReplyEntry> ReplyTable()
{
    return kReplyTable;
}

RequestHandler FindHandler(CANCOM_MODE type)
{
    const auto table = ReplyTable();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [type](const ReplyEntry& entry) { return entry.Type == type; });
    return it == table.end() ? nullptr : it->Handler;
}

Reply MakeReply(const SimMotor& motor, int hostId, CANCOM_MODE type, int status,
                std::span<const std::uint8_t> data)
{
    // At most 8 data bytes reach here, so Combine always builds the frame.
    return Motor_CanFrame::Combine(hostId, motor.DeviceId, type, status, data).value_or(Reply{});
}

Reply FeedbackFrame(const SimMotor& motor, int hostId)
{
    const std::array<std::uint8_t, 8> data = motor.FeedbackData();
    return MakeReply(motor, hostId, CANCOM_MODE::FEEDBACK, motor.FeedbackStatus(), data);
}

} // namespace drivesim
