// Motor_ParamInfoLimits: the waits of the parameter information upload.
#pragma once

// Motor_Driver inherits these, so they are named as its own (Motor_Driver::kParamInfoWaitMs).
struct Motor_ParamInfoLimits
{
    // How long an upload may take until its summary, and the extra quiet time the receive
    // thread gives the upload's first burst.
    static constexpr int kParamInfoWaitMs = 3000;
    static constexpr int kParamInfoQuietMs = 50;
};
