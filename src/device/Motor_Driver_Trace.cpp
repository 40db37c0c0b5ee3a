// Motor_Driver: the trace.

#include "device/Motor_Driver.h"

// The trace requests are built with the trace; until then nothing is sent, and the results say
// so.

void Motor_Driver::TraceConfig(int /*freq*/, std::span<const int> /*codes*/, int /*needBytes*/) {}

bool Motor_Driver::TraceStart()
{
    return false;
}

bool Motor_Driver::TraceStop()
{
    return false;
}
