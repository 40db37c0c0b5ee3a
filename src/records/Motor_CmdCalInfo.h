#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>

#include "core/AutoResetEvent.h"
#include "core/Guarded.h"

// The calibration reply records, under the same rules as Motor_CmdParam: filled on the receive
// thread before the event is set. Plain: nothing notifies.

// Encoder calibration (type 5 replies).
struct Motor_CmdEncoderCal
{
    static constexpr int kHallCount = 6;

    Guarded<QString> Text;
    std::array<std::atomic<int>, kHallCount> HallHigh{};
    std::array<std::atomic<int>, kHallCount> HallLow{};
    AutoResetEvent Event;
    std::atomic<int> State{0};
    std::atomic<float> Offset{0.0f};
    std::atomic<int> HallFault{0};
    std::atomic<int> Alarm{0};
};

// Calibration progress (type 15 replies).
struct Motor_CmdEncoderCalIn
{
    Guarded<QString> Text;
    AutoResetEvent Event;
    std::atomic<int> State{0};
    std::atomic<float> Angle{0.0f};
    std::atomic<float> RotateAngle{0.0f};
};

// Calibration result (type 16 replies).
struct Motor_CmdEncoderCalResult
{
    Guarded<QString> Text;
    AutoResetEvent Event;
    std::atomic<std::uint16_t> I{0};
    std::atomic<std::uint16_t> Ind1{0};
    std::atomic<std::uint16_t> Ind2{0};
};

struct Motor_CmdCalInfo
{
    Motor_CmdEncoderCal Cal;
    Motor_CmdEncoderCalIn CalIn;
    Motor_CmdEncoderCalResult CalResult;
};
