// Motor_OtaLimits: the limits, waits and tries of the firmware update over CAN.
#pragma once

#include "device/engine/OtaDevice.h"

// Motor_Driver inherits these, so they are named as its own (Motor_Driver::kOtaMaxPackets).
struct Motor_OtaLimits
{
    // The most packets the 16-bit packet number tells apart (65536 packets: 512 KiB); a larger
    // image would repeat packet numbers and is refused before anything is sent.
    static constexpr int kOtaMaxPackets = OtaDevice::kMaxPackets;
    static constexpr int kOtaSettleMs = 300;
    static constexpr int kOtaStartWaitMs = 2500;
    static constexpr int kOtaInfoWaitMs = 1000;
    static constexpr int kOtaDataWaitMs = 500;
    static constexpr int kOtaOldDataWaitMs = 20;
    static constexpr int kOtaEndWaitMs = 2000;
    static constexpr int kOtaOldEndWaitMs = 200;
    static constexpr int kOtaOldEndTries = 20;
    // Resends of unacknowledged packets allowed over the whole transfer, and how often the
    // drive may report the same failed packet before the transfer ends.
    static constexpr int kOtaMaxResends = 5;
    static constexpr int kOtaMaxSameFailures = 10;
    // How often the destructor looks whether a running update has returned.
    static constexpr int kOtaStopPollMs = 10;
};
