#pragma once

#include <array>
#include <cstdint>

#include "device/Motor_Enums.h"
#include "drive/SimOta.h"

namespace drivesim {

// The drive id a simulated drive answers to unless told otherwise: the id a drive has before
// anyone sets one, and the id the engine addresses first.
constexpr int kDefaultDeviceId = 127;

// The unique id a simulated drive reports when none is given: fixed per device id, so tests can
// spell it out, and different for every drive on one bus.
std::uint64_t DefaultUid(int deviceId);

// One simulated drive: what it reports and how its run state moves under the requests. A plain
// value; DriveSim guards every motor with its mutex.
struct SimMotor
{
    int DeviceId = kDefaultDeviceId;
    std::uint64_t Uid = 0;
    DEV_MODE Mode = DEV_MODE::停止;
    float Position = 0.0f; // rad, reported over [-12.5, 12.5]
    float Velocity = 0.0f; // rad/s, reported over [-50, 50]
    float Torque = 0.0f;   // Nm, reported over [-200, 200]
    float TempC = 25.0f;   // degrees Celsius, reported in tenths
    // Fault bits as the feedback status byte carries them: 0 under-voltage, 1 over-current,
    // 2 over-temperature, 3 magnetic encoder, 4 Hall encoder, 5 calibration.
    std::uint8_t FaultFlags = 0;
    // The firmware-update receiver and the image it took.
    SimOta Ota;

    // The status byte of a feedback frame: the fault bits, and the mode in bits 6-7.
    std::uint8_t FeedbackStatus() const;
    // The eight data bytes of a feedback frame: position, velocity and torque codes (16 bits
    // each over the ranges above) and the temperature in tenths of a degree, all big-endian.
    std::array<std::uint8_t, 8> FeedbackData() const;
};

} // namespace drivesim
