#pragma once

#include <QString>

class Motor_Driver;

// How one electrical-angle calibration ended.
struct CalibrationOutcome
{
    enum class Kind
    {
        Done,     // the drive reported its offset
        Fault,    // the drive reported a Hall fault or an invalid state
        TimedOut, // no offset within the reply time-out
        NotSent,  // the request could not be queued (port closed)
    };
    Kind Ended = Kind::TimedOut;
    // Done: the offset as "0.###", or the offset parameter's value once read back.
    // Fault: the drive's own text ("霍尔故障: ...", "无效状态! ...").
    QString Result;
};

// The calibration as one blocking run, for a pool thread; it touches no widget.
//
// Sets IsCalibration (the data thread then sends no periodic requests), resets the reply event
// and sends the request with [in] coefficient to the current device, then waits up to
// [in] replyTimeoutMs for the drive's offset. Hall readings without a fault or an alarm are the
// drive's progress on the way and are waited past. Once the offset came, the "elecoffset" row
// (when the table has one) is read back and its value taken. On every path, also when the port
// closes meanwhile or a call throws, LastReplyTick is restarted before IsCalibration is cleared,
// so the 3000 ms loss rule does not count the quiet calibration time.
CalibrationOutcome RunCalibration(Motor_Driver& driver, double coefficient, int replyTimeoutMs);
