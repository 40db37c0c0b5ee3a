#include "drive/DriveReplies.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>

#include "drive/DriveSim.h"
#include "records/Motor_Parameter.h"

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

// ---- Firmware update (types 11 to 14) ----

// The drive's receiver (SimOta) answers, or stays silent.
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

// ---- Motion, calibration, zero, device id, parameters (types 1, 5 to 9, 17, 18) ----

using Payload = std::array<std::uint8_t, 8>;

constexpr std::size_t kFullRequest = 8;
constexpr std::size_t kPieceBytes = 4;
constexpr std::size_t kTextPieces = SimParam::kMaxTextBytes / kPieceBytes;
constexpr int kCodeBits = 16;
// Progress frames of one encoder calibration, a quarter turn each.
constexpr int kCalSteps = 4;

int LE16(std::span<const std::uint8_t> d, std::size_t at)
{
    return d[at] | d[at + 1] << 8;
}

void PutLE16(Payload& data, std::size_t at, int value)
{
    data[at] = static_cast<std::uint8_t>(value);
    data[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutFloat(Payload& data, std::size_t at, float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i)
    {
        data[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

float Decode(std::span<const std::uint8_t> d, std::size_t at, float min, float max)
{
    const auto code = static_cast<std::uint32_t>(d[at] << 8 | d[at + 1]);
    return Motor_Parameter::UIntToFloat(code, min, max, kCodeBits);
}

// A parameter reply: the result in status bits 2-5, the operation in bits 0-1.
Reply ParamReply(const SimMotor& motor, const Request& request, CANCOM_MODE type,
                 ParamResult result, int oper, const Payload& data)
{
    const int status = static_cast<int>(result) << 2 | (oper & 3);
    return MakeReply(motor, request.HostId, type, status, data);
}

// Motion command: while the drive runs, its motor takes the commanded position and speed, and
// the feed-forward torque; stopped, it stays where it is. The torque code rides in the
// identifier (bits 8-23), so the feedback goes to the engine's host id.
std::vector<Reply> AnswerControl(SimMotor& motor, const Request& request)
{
    if (request.Data.size() < kFullRequest)
    {
        return {};
    }
    if (motor.Mode == DEV_MODE::运行)
    {
        const std::uint32_t torqueCode =
            static_cast<std::uint32_t>((request.Aux & 0xFF) << 8 | (request.HostId & 0xFF));
        motor.Position = Decode(request.Data, 0, -12.5f, 12.5f);
        motor.Velocity = Decode(request.Data, 2, -50.0f, 50.0f);
        motor.Torque = Motor_Parameter::UIntToFloat(torqueCode, -200.0f, 200.0f, kCodeBits);
    }
    return {FeedbackFrame(motor, kEngineHostId)};
}

// Encoder calibration: progress frames (type 15) a quarter turn apart, the Hall reading and the
// offset found (type 5, states 1 and 0), then the result (type 16). The drive is stopped after
// it and its calibration fault is cleared. Result I is the requested value, rounded.
std::vector<Reply> AnswerEncoderCal(SimMotor& motor, const Request& request)
{
    if (request.Data.size() < kFullRequest)
    {
        return {};
    }
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i)
    {
        bits |= static_cast<std::uint32_t>(request.Data[4 + i]) << (8 * i);
    }
    const float value = std::bit_cast<float>(bits);
    std::vector<Reply> replies;
    constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2.0f;
    for (int step = 0; step < kCalSteps; ++step)
    {
        Payload data{};
        PutFloat(data, 0, kQuarterTurn * static_cast<float>(step));
        PutFloat(data, 4, kQuarterTurn * static_cast<float>(step + 1));
        replies.push_back(MakeReply(motor, request.HostId, CANCOM_MODE::CAL_PROGRESS, step, data));
    }
    Payload hall{};
    for (std::size_t i = 0; i < 6; ++i)
    {
        // The high and low Hall level of each sector, in the two nibbles.
        hall[i] = static_cast<std::uint8_t>((0x8 + i) << 4 | (0x1 + i));
    }
    replies.push_back(MakeReply(motor, request.HostId, CANCOM_MODE::ENCODER_CAL, 1, hall));
    motor.CalOffset = 0.125f * static_cast<float>(1 + motor.DeviceId % 8);
    Payload offset{};
    PutFloat(offset, 0, motor.CalOffset);
    replies.push_back(MakeReply(motor, request.HostId, CANCOM_MODE::ENCODER_CAL, 0, offset));
    Payload result{};
    const float rounded = std::isfinite(value) ? std::round(value) : 0.0f;
    PutLE16(result, 0, static_cast<int>(std::clamp(rounded, 0.0f, 65535.0f)));
    PutLE16(result, 2, 120 + motor.DeviceId % 16); // phase inductances, uH
    PutLE16(result, 4, 118 + motor.DeviceId % 16);
    replies.push_back(MakeReply(motor, request.HostId, CANCOM_MODE::CAL_RESULT, 0, result));
    ++motor.Calibrations;
    motor.Mode = DEV_MODE::停止;
    motor.FaultFlags = static_cast<std::uint8_t>(motor.FaultFlags & ~0x20);
    return replies;
}

// Mechanical zero: data byte 0 set to 1 makes the present position the zero. The drive reports
// its state.
std::vector<Reply> AnswerSetZero(SimMotor& motor, const Request& request)
{
    if (!request.Data.empty() && request.Data[0] == 1)
    {
        motor.Position = 0.0f;
        ++motor.ZeroSets;
    }
    return {FeedbackFrame(motor, request.HostId)};
}

// New device id (in Aux), taken only by the drive whose unique id the data carries; it then
// names itself under the new id. Any other drive, or an id outside 1..127, stays silent.
std::vector<Reply> AnswerSetDeviceId(SimMotor& motor, const Request& request)
{
    if (request.Data.size() < kFullRequest)
    {
        return {};
    }
    std::uint64_t uid = 0;
    for (std::size_t i = 0; i < 8; ++i)
    {
        uid |= static_cast<std::uint64_t>(request.Data[i]) << (8 * i);
    }
    if (uid != motor.Uid || request.Aux < 1 || request.Aux > 127)
    {
        return {};
    }
    motor.DeviceId = request.Aux;
    return AnswerDeviceId(motor, request);
}

// One piece of a servo parameter write into the drive's pending write; the value is written
// once its last piece is in (a text after every piece: it may end at any piece). [out] complete
// tells whether this piece finished the value.
ParamResult WritePiece(SimMotor& motor, SimParam& param, int piece,
                       std::span<const std::uint8_t> bytes, bool& complete)
{
    complete = false;
    const std::size_t size = param.IsText() ? SimParam::kMaxTextBytes : ValueSize(param.Type);
    const std::size_t pieces = (size + kPieceBytes - 1) / kPieceBytes;
    if (piece < 0 || static_cast<std::size_t>(piece) >= pieces)
    {
        return ParamResult::WrongPiece;
    }
    SimMotor::PieceWrite& pending = motor.Pending;
    if (piece == 0)
    {
        pending = {param.Code, std::vector<std::uint8_t>(size, 0), 0};
    }
    else if (pending.Code != param.Code || pending.NextPiece != piece)
    {
        pending = {};
        return ParamResult::MissingPiece;
    }
    const std::size_t at = static_cast<std::size_t>(piece) * kPieceBytes;
    const std::size_t count = std::min(kPieceBytes, size - at);
    std::copy_n(bytes.begin(), count, pending.Bytes.begin() + static_cast<std::ptrdiff_t>(at));
    pending.NextPiece = piece + 1;
    if (!param.IsText() && static_cast<std::size_t>(pending.NextPiece) < pieces)
    {
        return ParamResult::Success; // more pieces to come
    }
    complete = true;
    return SimParamTable::Write(param, pending.Bytes);
}

// A write of one piece of servo parameter [in] code, checked against the table.
ParamResult WriteServo(SimMotor& motor, std::span<const std::uint8_t> d, bool& complete)
{
    complete = false;
    SimParam* param = motor.Params.FindServo(LE16(d, 0));
    if (param == nullptr)
    {
        return ParamResult::NoSuchCode;
    }
    if (!param->IsWritable())
    {
        return ParamResult::NotWritable;
    }
    if (d[2] != static_cast<int>(param->Type))
    {
        return ParamResult::TypeMismatch;
    }
    return WritePiece(motor, *param, d[3], d.subspan(4, kPieceBytes), complete);
}

// Parameter write: every piece is answered with the operation and its result, the request's data
// (code, type, piece, bytes) echoed. "Save all" with code 0 saves; with a code it writes that
// value and then saves, as "save" does. "Restore" puts every default back.
std::vector<Reply> AnswerParamWrite(SimMotor& motor, const Request& request)
{
    if (request.Data.size() < kFullRequest)
    {
        return {};
    }
    const std::span<const std::uint8_t> d = request.Data;
    const int oper = request.Aux & 3;
    const bool saves = oper == static_cast<int>(PARAM_OPER::SAVE) ||
                       oper == static_cast<int>(PARAM_OPER::SAVE_ALL);
    Payload echo{};
    std::copy_n(d.begin(), echo.size(), echo.begin());
    ParamResult result = ParamResult::Success;
    bool complete = false;
    if (motor.RefuseWrites)
    {
        result = saves ? ParamResult::CannotSaveNow : ParamResult::NotNow;
    }
    else if (oper == static_cast<int>(PARAM_OPER::RESTORE))
    {
        motor.Params.RestoreDefaults();
    }
    else if (oper == static_cast<int>(PARAM_OPER::SAVE_ALL) && LE16(d, 0) == 0)
    {
        complete = true;
    }
    else
    {
        result = WriteServo(motor, d, complete);
    }
    if (saves && complete && result == ParamResult::Success)
    {
        motor.Params.SaveAll();
    }
    return {ParamReply(motor, request, CANCOM_MODE::PARAM_WRITE, result, oper, echo)};
}

// Parameter read: the value in 4-byte pieces (code, type, piece index, bytes), a text always in
// four; an unknown code gets one refusal.
std::vector<Reply> AnswerParamRead(SimMotor& motor, const Request& request)
{
    if (request.Data.size() < kFullRequest)
    {
        return {};
    }
    const int code = LE16(request.Data, 0);
    const SimParam* param = motor.Params.FindServo(code);
    if (param == nullptr)
    {
        Payload data{};
        PutLE16(data, 0, code);
        return {
            ParamReply(motor, request, CANCOM_MODE::PARAM_READ, ParamResult::NoSuchCode, 0, data)};
    }
    std::vector<std::uint8_t> value = param->Value;
    const std::size_t pieces =
        param->IsText() ? kTextPieces : (value.size() + kPieceBytes - 1) / kPieceBytes;
    value.resize(pieces * kPieceBytes, 0);
    std::vector<Reply> replies;
    for (std::size_t piece = 0; piece < pieces; ++piece)
    {
        Payload data{};
        PutLE16(data, 0, code);
        data[2] = static_cast<std::uint8_t>(param->Type);
        data[3] = static_cast<std::uint8_t>(piece);
        std::copy_n(value.begin() + static_cast<std::ptrdiff_t>(piece * kPieceBytes), kPieceBytes,
                    data.begin() + 4);
        replies.push_back(
            ParamReply(motor, request, CANCOM_MODE::PARAM_READ, ParamResult::Success, 0, data));
    }
    return replies;
}

// The trajectory objects are the servo parameters Traj_Vel and Traj_Acc reached by index: where
// the drive lists the object it reads and writes the servo parameter, so the position mode's
// motion, the servo read and the object read agree on one value.
constexpr int kTrajVelObject = 0x701C;
constexpr int kTrajAccObject = 0x701D;

// The SDO object ([in] index, [in] sub) of [in] motor, or null when the drive has none.
SimParam* SdoObject(SimMotor& motor, int index, int sub)
{
    SimParam* param = motor.Params.FindSdo(index, sub);
    const char* servo = index == kTrajVelObject   ? "Traj_Vel"
                        : index == kTrajAccObject ? "Traj_Acc"
                                                  : nullptr;
    if (param == nullptr || sub != 0 || servo == nullptr)
    {
        return param;
    }
    SimParam* linked = motor.Params.FindServoByName(servo);
    return linked != nullptr && linked->Type == param->Type ? linked : param;
}

// The SDO reply data: index, sub-index and the object's first four value bytes.
Payload SdoData(int index, int sub, const SimParam* param)
{
    Payload data{};
    PutLE16(data, 0, index);
    PutLE16(data, 2, sub);
    if (param != nullptr)
    {
        std::copy_n(param->Value.begin(), std::min(param->Value.size(), kPieceBytes),
                    data.begin() + 4);
    }
    return data;
}

std::vector<Reply> AnswerSdoRead(SimMotor& motor, const Request& request)
{
    if (request.Data.size() < kFullRequest)
    {
        return {};
    }
    const int index = LE16(request.Data, 0);
    const int sub = LE16(request.Data, 2);
    if (const auto value = motor.ReadRunObject(index); value && sub == 0)
    {
        Payload data{};
        PutLE16(data, 0, index);
        std::copy(value->begin(), value->end(), data.begin() + 4);
        return {MakeReply(motor, request.HostId, CANCOM_MODE::SDO_READ,
                          static_cast<int>(ParamResult::Success), data)};
    }
    const SimParam* param = SdoObject(motor, index, sub);
    const ParamResult result = param ? ParamResult::Success : ParamResult::NoSuchCode;
    return {MakeReply(motor, request.HostId, CANCOM_MODE::SDO_READ, static_cast<int>(result),
                      SdoData(index, sub, param))};
}

// SDO write: the object takes the first bytes of its size (a text: up to four characters); the
// reply carries the result in status bits 0-3 and the value the object holds afterwards.
std::vector<Reply> AnswerSdoWrite(SimMotor& motor, const Request& request)
{
    if (request.Data.size() < kFullRequest)
    {
        return {};
    }
    const int index = LE16(request.Data, 0);
    const int sub = LE16(request.Data, 2);
    if (sub == 0 && motor.ReadRunObject(index))
    {
        // The run-mode objects: the reply echoes the request's value bytes.
        const ParamResult taken = motor.RefuseWrites
                                      ? ParamResult::NotNow
                                      : motor.WriteRunObject(index, request.Data.subspan(4, 4))
                                            .value_or(ParamResult::NoSuchCode);
        Payload echo{};
        std::copy_n(request.Data.begin(), echo.size(), echo.begin());
        return {MakeReply(motor, request.HostId, CANCOM_MODE::SDO_WRITE, static_cast<int>(taken),
                          echo)};
    }
    SimParam* param = SdoObject(motor, index, sub);
    ParamResult result = ParamResult::Success;
    if (param == nullptr)
    {
        result = ParamResult::NoSuchCode;
    }
    else if (motor.RefuseWrites)
    {
        result = ParamResult::NotNow;
    }
    else
    {
        const std::size_t size = param->IsText() ? kPieceBytes : ValueSize(param->Type);
        result = size > kPieceBytes ? ParamResult::WrongPiece
                                    : SimParamTable::Write(*param, request.Data.subspan(4, size));
    }
    return {MakeReply(motor, request.HostId, CANCOM_MODE::SDO_WRITE, static_cast<int>(result),
                      SdoData(index, sub, param))};
}

constexpr ReplyEntry kReplyTable[] = {
    {CANCOM_MODE::DEVICE_ID, &AnswerDeviceId},
    {CANCOM_MODE::RUN, &AnswerRun},
    {CANCOM_MODE::RESET, &AnswerReset},
    // Motion, calibration, zero, device id, parameters and SDO objects.
    {CANCOM_MODE::MOTION_CTRL, &AnswerControl},
    {CANCOM_MODE::ENCODER_CAL, &AnswerEncoderCal},
    {CANCOM_MODE::SET_ZERO, &AnswerSetZero},
    {CANCOM_MODE::SET_DEVICE_ID, &AnswerSetDeviceId},
    {CANCOM_MODE::PARAM_WRITE, &AnswerParamWrite},
    {CANCOM_MODE::PARAM_READ, &AnswerParamRead},
    {CANCOM_MODE::SDO_READ, &AnswerSdoRead},
    {CANCOM_MODE::SDO_WRITE, &AnswerSdoWrite},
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
