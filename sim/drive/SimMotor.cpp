#include "drive/SimMotor.h"

#include <cmath>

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
