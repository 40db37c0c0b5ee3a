// Motor_TraceLimits: the trace's framing limits and pacing, and the drive's answer to a trace
// configuration.
#pragma once

// Motor_Driver inherits these, so they are named as its own (Motor_Driver::kTraceBaud).
struct Motor_TraceLimits
{
    static constexpr int kTraceFrameBytes = 17;
    static constexpr int kTraceBaud = 921600;
    static constexpr int kTraceMaxChannels = 8;
    // The most codes the control byte's four count bits can tell.
    static constexpr int kTraceMaxCount = 16;
    static constexpr int kTraceChannelsPerFrame = 4;
    static constexpr int kTraceChannelGapMs = 2;
    // Every this many chart samples OnTraceUpdate is raised.
    static constexpr int kTraceUpdateEvery = 100;
    // A first value beyond this magnitude is logged as suspect (still delivered).
    static constexpr double kTraceSuspectValue = 1e6;
};

// The drive's verdict on a trace configuration (Motor_Driver::TraceConfigAnswer).
enum class Motor_TraceAnswer
{
    Pending,
    Accepted,
    Refused,
};
