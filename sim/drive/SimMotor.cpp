#include "drive/SimMotor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <string_view>

#include "records/Motor_Parameter.h"

namespace drivesim {

namespace {

constexpr float kPositionMin = -12.5f;
constexpr float kPositionMax = 12.5f;
constexpr float kVelocityMin = -50.0f;
constexpr float kVelocityMax = 50.0f;
constexpr float kTorqueMin = -200.0f;
constexpr float kTorqueMax = 200.0f;
constexpr int kCodeBits = 16;
constexpr std::uint8_t kFaultMask = 0x3F;
// Resting values of the measurements and how far they wander: a slow drift, never a jump.
constexpr double kBusVolts = 48.0;
constexpr double kBusWanderVolts = 0.3;
constexpr double kTempWanderC = 0.4;
constexpr double kDriverAboveMotorC = 5.0;
constexpr double kWanderPeriodSec = 20.0;

// Puts [in] value into the parameter called [in] name in its own type; nothing when the table
// has no numeric parameter of that name.
void Report(SimParamTable& table, std::string_view name, double value)
{
    SimParam* param = table.FindServoByName(name);
    if (param == nullptr || param->IsText())
    {
        return;
    }
    std::vector<std::uint8_t> bytes(ValueSize(param->Type), 0);
    std::uint64_t bits = 0;
    switch (param->Type)
    {
    case DATA_TYPE::F32:
        bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
        break;
    case DATA_TYPE::F64:
        bits = std::bit_cast<std::uint64_t>(value);
        break;
    default:
        bits = static_cast<std::uint64_t>(std::llround(value));
        break;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    SimParamTable::SetValue(*param, bytes);
}

void PutBigEndian16(std::array<std::uint8_t, 8>& bytes, std::size_t offset, std::uint32_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

// The vendor objects of the run modes.
constexpr int kRunModeObject = 0x7005;
constexpr int kIqObject = 0x7006;
constexpr int kIdObject = 0x7007;
constexpr int kVqObject = 0x7008;
constexpr int kVdObject = 0x7009;
constexpr int kVelocityObject = 0x700A;
constexpr int kPositionObject = 0x7013;
constexpr std::uint8_t kJogCommand = 7;
constexpr int kPositionMode = 1;
constexpr int kVelocityMode = 2;
constexpr int kCurrentMode = 3;
constexpr int kOpenLoopMode = 8;
// How the simulated motor answers the current and open-loop set values, and the trajectory
// speed of the position mode when the table has no Traj_Vel.
constexpr float kSpeedPerAmp = 2.0f;  // rad/s per A of Iq
constexpr float kTorquePerAmp = 0.5f; // Nm per A of Iq
constexpr float kSpeedPerVolt = 1.0f; // rad/s per V of vq
constexpr float kDefaultTrajSpeed = 10.0f;

float FloatLE(std::span<const std::uint8_t> value)
{
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4 && i < value.size(); ++i)
    {
        bits |= static_cast<std::uint32_t>(value[i]) << (8 * i);
    }
    return std::bit_cast<float>(bits);
}

std::array<std::uint8_t, 4> FloatBytes(float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// A set value the drive takes: finite, else it keeps none (0).
float Finite(float value)
{
    return std::isfinite(value) ? value : 0.0f;
}

// The position mode's trajectory speed: the table's Traj_Vel (a float32), else the default.
float TrajSpeed(const SimParamTable& table)
{
    const SimParam* param = table.FindServoByName("Traj_Vel");
    if (param == nullptr || param->Type != DATA_TYPE::F32 || param->Value.size() < 4)
    {
        return kDefaultTrajSpeed;
    }
    const float speed = std::fabs(FloatLE(param->Value));
    return std::isfinite(speed) && speed > 0.0f ? speed : kDefaultTrajSpeed;
}

std::uint32_t Code(float value, float min, float max)
{
    // The drive sends the low 16 bits, as the engine's own encoder does.
    return static_cast<std::uint32_t>(Motor_Parameter::FloatToUInt(value, min, max, kCodeBits)) &
           0xFFFFu;
}

} // namespace

std::uint64_t DefaultUid(int deviceId)
{
    return 0x5D1A000000000000ull | static_cast<std::uint64_t>(deviceId & 0xFF) << 8 |
           static_cast<std::uint64_t>((deviceId * 37) & 0xFF);
}

void SimMotor::Advance(std::chrono::steady_clock::time_point now)
{
    if (!AdvancedAt)
    {
        StartedAt = now;
        AdvancedAt = now;
    }
    if (now < *AdvancedAt)
    {
        // A late trace sample asks for a time already passed: the motor never moves back.
        now = *AdvancedAt;
    }
    const double dt = std::chrono::duration<double>(now - *AdvancedAt).count();
    AdvancedAt = now;
    if (Mode == DEV_MODE::运行 && dt > 0.0)
    {
        Move(dt);
    }
    const double t = std::chrono::duration<double>(now - StartedAt).count();
    const double wander = std::sin(2.0 * std::numbers::pi * t / kWanderPeriodSec);
    Report(Params, "MechPos", Position);
    Report(Params, "MechVelF", Velocity);
    Report(Params, "ElecOffset", CalOffset);
    Report(Params, "VBus",
           kBusVolts + kBusWanderVolts * std::cos(2.0 * std::numbers::pi * t / kWanderPeriodSec));
    const double motorTemp = TempC + kTempWanderC * wander;
    Report(Params, "MotorTemp", motorTemp);
    Report(Params, "DriverTemp", motorTemp + kDriverAboveMotorC);
    Report(Params, "WarnSta", WarnWord);
    Report(Params, "FaultSta", FaultWord);
    Report(Params, "RunTime", std::floor(t));
}

void SimMotor::Move(double dt)
{
    if (Jogging)
    {
        Velocity = JogSpeed;
    }
    else if (RunMode == kPositionMode)
    {
        const double gap = PositionTarget - Position;
        const double step = TrajSpeed(Params) * dt;
        if (std::fabs(gap) <= step)
        {
            Position = PositionTarget;
            Velocity = 0.0f;
            return;
        }
        Velocity = static_cast<float>(std::copysign(TrajSpeed(Params), gap));
    }
    else if (RunMode == kVelocityMode)
    {
        Velocity = VelocityTarget;
    }
    else if (RunMode == kCurrentMode)
    {
        Velocity = CurrentIq * kSpeedPerAmp;
        Torque = CurrentIq * kTorquePerAmp;
    }
    else if (RunMode == kOpenLoopMode)
    {
        Velocity = OpenVq * kSpeedPerVolt;
    }
    Velocity = std::clamp(Velocity, kVelocityMin, kVelocityMax);
    Position += static_cast<float>(Velocity * dt);
}

std::optional<ParamResult> SimMotor::WriteRunObject(int index, std::span<const std::uint8_t> value)
{
    if (value.size() < 4)
    {
        return index >= kRunModeObject && index <= kPositionObject
                   ? std::optional<ParamResult>(ParamResult::WrongPiece)
                   : std::nullopt;
    }
    const float number = Finite(FloatLE(value));
    switch (index)
    {
    case kRunModeObject:
        if (value[0] == kJogCommand)
        {
            // 7, on, the speed's 16-bit code over [-50, 50], big-endian.
            Jogging = value[1] == 1;
            JogSpeed = Jogging ? Motor_Parameter::UIntToFloat(
                                     static_cast<std::uint32_t>(value[2] << 8 | value[3]),
                                     kVelocityMin, kVelocityMax, kCodeBits)
                               : 0.0f;
            Mode = Jogging ? DEV_MODE::运行 : DEV_MODE::停止;
            Velocity = JogSpeed;
        }
        else
        {
            RunMode = value[0];
        }
        return ParamResult::Success;
    case kIqObject:
        CurrentIq = number;
        return ParamResult::Success;
    case kIdObject:
        CurrentId = number;
        return ParamResult::Success;
    case kVqObject:
        OpenVq = number;
        return ParamResult::Success;
    case kVdObject:
        OpenVd = number;
        return ParamResult::Success;
    case kVelocityObject:
        VelocityTarget = std::clamp(number, kVelocityMin, kVelocityMax);
        return ParamResult::Success;
    case kPositionObject:
        PositionTarget = number;
        return ParamResult::Success;
    default:
        return std::nullopt;
    }
}

std::optional<std::array<std::uint8_t, 4>> SimMotor::ReadRunObject(int index) const
{
    switch (index)
    {
    case kRunModeObject:
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(RunMode), 0, 0, 0};
    case kIqObject:
        return FloatBytes(CurrentIq);
    case kIdObject:
        return FloatBytes(CurrentId);
    case kVqObject:
        return FloatBytes(OpenVq);
    case kVdObject:
        return FloatBytes(OpenVd);
    case kVelocityObject:
        return FloatBytes(VelocityTarget);
    case kPositionObject:
        return FloatBytes(PositionTarget);
    default:
        return std::nullopt;
    }
}

std::uint8_t SimMotor::FeedbackStatus() const
{
    return static_cast<std::uint8_t>((FaultFlags & kFaultMask) | (static_cast<int>(Mode) & 0x03)
                                                                     << 6);
}

std::array<std::uint8_t, 8> SimMotor::FeedbackData() const
{
    std::array<std::uint8_t, 8> bytes{};
    PutBigEndian16(bytes, 0, Code(Position, kPositionMin, kPositionMax));
    PutBigEndian16(bytes, 2, Code(Velocity, kVelocityMin, kVelocityMax));
    PutBigEndian16(bytes, 4, Code(Torque, kTorqueMin, kTorqueMax));
    const long tenths = std::lround(TempC * 10.0f);
    PutBigEndian16(bytes, 6, static_cast<std::uint32_t>(tenths < 0 ? 0 : tenths));
    return bytes;
}

} // namespace drivesim
