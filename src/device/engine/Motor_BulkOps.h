// Motor_BulkOps: the limits of the link initialisation and the bulk reads and writes, and the
// outcomes those operations report.
#pragma once

#include <cstdint>

// Motor_Driver inherits these, so they are named as its own (Motor_Driver::kInitTries).
struct Motor_BulkLimits
{
    static constexpr std::uint32_t kInitRunningColor = 0xFF1E90FF;   // dodger blue
    static constexpr std::uint32_t kInitFailedColor = 0xFFFF0000;    // red
    static constexpr std::uint32_t kInitSucceededColor = 0xFFADFF2F; // green-yellow
    // Tries of the SDO read and of the information upload during the initialisation.
    static constexpr int kInitTries = 3;
    // Extra time of a bulk read's single wait beyond its rows' gaps, and the gap of SDO reads.
    static constexpr int kBulkWaitExtraMs = 500;
    static constexpr double kSdoGapMs = 5.0;
};

// Outcome of a write-all: every row verified, rows written, rows verified.
struct Motor_WriteAllResult
{
    bool Ok = false;
    int Count = 0;
    int Succeeded = 0;
};

// How a bulk SDO read ended: every row answered in time, and how many the drive refused.
struct Motor_SdoReadOutcome
{
    bool Answered = false;
    int Refused = 0;
};
