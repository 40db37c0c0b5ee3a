#pragma once

#include "core/ViewModelBase.h"
#include "records/Motor_Enums.h"

// The drive's feedback (type 2 replies; on EtherCAT written by the motion panel). Written on the
// receive thread; every property notifies.
class Motor_CmdFeedBack : public ViewModelBase
{
    VANTRIQ_OBSERVABLE(double, Position, 0.0)
    VANTRIQ_OBSERVABLE(double, Velocity, 0.0)
    VANTRIQ_OBSERVABLE(double, Torque, 0.0)
    VANTRIQ_OBSERVABLE(double, Temp, 0.0)
    // The six fault bits of the status byte.
    VANTRIQ_OBSERVABLE(int, FaultFlag, 0)
    VANTRIQ_OBSERVABLE(bool, Fault_UnderVolt, false)
    VANTRIQ_OBSERVABLE(bool, Fault_OverCurr, false)
    VANTRIQ_OBSERVABLE(bool, Fault_OverTemp, false)
    VANTRIQ_OBSERVABLE(bool, Fault_EncoderMag, false)
    VANTRIQ_OBSERVABLE(bool, Fault_EncoderHall, false)
    VANTRIQ_OBSERVABLE(bool, Fault_Calibration, false)
    // Status bits 6-7.
    VANTRIQ_OBSERVABLE(DEV_MODE, DevMode, DEV_MODE::停止)
    // The run mode as the drive reports it; may hold a number without a member (6, up to 255).
    VANTRIQ_OBSERVABLE(TRYRUN_MODE, RunMode, TRYRUN_MODE::MIT控制)
    // RunMode came from this drive since its link came up: a read of the run-mode object, or the
    // read-back of a mode write. Until then RunMode is only what someone last put there.
    VANTRIQ_OBSERVABLE(bool, RunModeKnown, false)
};
