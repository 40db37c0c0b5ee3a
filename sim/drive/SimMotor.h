#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "drive/SimOta.h"
#include "drive/SimParamTable.h"
#include "records/Motor_Enums.h"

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
    // The drive's warning and fault status words, as its parameters WarnSta and FaultSta read
    // them (one bit per warning or fault). They stand for conditions that persist: a
    // fault-clearing reset leaves them as they are.
    std::uint32_t WarnWord = 0;
    std::uint32_t FaultWord = 0;
    // The firmware-update receiver and the image it took.
    SimOta Ota;

    // ---- Parameters, calibration, options (requests 5 to 9, 17 and 18) ----
    // The drive's parameter table, its own copy.
    SimParamTable Params;
    // The parameter write being assembled from its 4-byte pieces: the code, the bytes so far
    // (a text at its piece offsets) and the piece expected next; Code -1 when none.
    struct PieceWrite
    {
        int Code = -1;
        std::vector<std::uint8_t> Bytes;
        int NextPiece = 0;
    };
    PieceWrite Pending;
    // The drive hears every request (DriveSim logs it) but answers none.
    bool Silent = false;
    // The drive refuses every parameter and SDO write as "not in its present state".
    bool RefuseWrites = false;
    // Encoder calibrations run and the offset the last one found (rad).
    int Calibrations = 0;
    float CalOffset = 0.0f;
    // Times the mechanical zero was set.
    int ZeroSets = 0;
    // ---- Run modes (the vendor objects 0x7005 to 0x7013, SDO requests 17 and 18) ----
    // The mode the drive runs in once started (object 0x7005, byte 0; 7 there is a jog
    // command, not a mode), and the set values of the modes, as the last writes left them.
    int RunMode = 0;
    float PositionTarget = 0.0f; // rad (0x7013), reached at the trajectory speed
    float VelocityTarget = 0.0f; // rad/s (0x700A)
    float CurrentIq = 0.0f;      // A (0x7006)
    float CurrentId = 0.0f;      // A (0x7007)
    float OpenVq = 0.0f;         // V (0x7008)
    float OpenVd = 0.0f;         // V (0x7009)
    // A jog turns the motor at JogSpeed until its jog-off (or a reset).
    bool Jogging = false;
    float JogSpeed = 0.0f; // rad/s
    // Takes an SDO write of one of the objects above; nothing for another index (the parameter
    // table's objects).
    std::optional<ParamResult> WriteRunObject(int index, std::span<const std::uint8_t> value);
    // The four value bytes of one of the objects above, nothing for another index.
    std::optional<std::array<std::uint8_t, 4>> ReadRunObject(int index) const;

    // Advance's clock: when it last ran and when it first did.
    std::optional<std::chrono::steady_clock::time_point> AdvancedAt;
    std::chrono::steady_clock::time_point StartedAt;

    // Moves the motor on to [in] now: while it runs (or jogs), the velocity follows the run
    // mode's set value (position: toward the target at the trajectory speed; velocity: the set
    // speed; current and open loop: a speed in proportion to Iq or vq; MIT: as commanded) and
    // the position follows the velocity; the
    // bus voltage and the temperatures the parameters report vary a little around their resting
    // values (the feedback's TempC stays as it is). Then puts the measured values into the
    // parameters that report them (MechPos, MechVelF, ElecOffset, VBus, MotorTemp, DriverTemp,
    // WarnSta, FaultSta, RunTime), where the table has them. The first call only notes the time.
    void Advance(std::chrono::steady_clock::time_point now);

    // One step of [in] dt seconds of the running motor (Advance).
    void Move(double dt);

    // The status byte of a feedback frame: the fault bits, and the mode in bits 6-7.
    std::uint8_t FeedbackStatus() const;
    // The eight data bytes of a feedback frame: position, velocity and torque codes (16 bits
    // each over the ranges above) and the temperature in tenths of a degree, all big-endian.
    std::array<std::uint8_t, 8> FeedbackData() const;
};

} // namespace drivesim
