#include "drive/SimMotor.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <string_view>

#include "device/records/Motor_Parameter.h"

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
    const double dt = std::chrono::duration<double>(now - *AdvancedAt).count();
    AdvancedAt = now;
    if (Mode == DEV_MODE::运行 && dt > 0.0)
    {
        Position += static_cast<float>(Velocity * dt);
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
