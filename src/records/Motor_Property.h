#pragma once

#include <atomic>

// The motor's values as last read over SDO (object index in each comment). Plain: nothing
// notifies; the views read the members when the parameter update is announced. Atomic because
// the receive thread writes them while the panels may read.
struct Motor_Property
{
    std::atomic<double> PolePairs{0.0};      // 0x7017
    std::atomic<double> RatedCurrent{0.0};   // 0x7018
    std::atomic<double> Ratio{0.0};          // 0x7019, gear ratio
    std::atomic<double> PhaseR{0.0};         // 0x7020, resistance
    std::atomic<double> PhaseL{0.0};         // 0x7021, inductance
    std::atomic<double> TorqueKT{0.0};       // 0x7022, torque constant
    std::atomic<double> ProtectCurrent{0.0}; // 0x701E
    std::atomic<int> MotorModel{0};          // 0x7024 byte 0: index into Motor_Data::ModelNames
    std::atomic<int> EncLow{0};              // 0x7016 byte 0: low-speed-side encoder type
    std::atomic<int> EncHigh{0};             // 0x7016 byte 1: high-speed-side encoder type
    std::atomic<int> EncBits{0};             // 0x7016 byte 2
    std::atomic<bool> Flag7025{false};       // 0x7025 byte 0 is 1
    std::atomic<bool> Flag7026{false};       // 0x7026 byte 0 is 1
};
