#include "ui/demarcate/DemarcateRun.h"

#include <QScopeGuard>

#include <algorithm>
#include <chrono>

#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"

namespace {
using SteadyClock = std::chrono::steady_clock;

// The wait is cut into slices so that a port closed meanwhile (the tool exiting) ends it soon.
constexpr int kWaitSliceMs = 100;
constexpr int kHallReadingState = 1;

QString FormatOffset(float offset)
{
    return QString::fromStdString(NumberText::Format(offset, "0.###"));
}

// The first reply that decides the calibration, or TimedOut at [in] deadline.
CalibrationOutcome AwaitOffset(Motor_Driver& driver, SteadyClock::time_point deadline)
{
    Motor_CmdEncoderCal& cal = driver.Data.CalInfo.Cal;
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                .count();
        const int slice = static_cast<int>(std::clamp<long long>(left, 0, kWaitSliceMs));
        if (!cal.Event.WaitFor(slice))
        {
            if (left <= kWaitSliceMs)
            {
                return {CalibrationOutcome::Kind::TimedOut, {}};
            }
            if (!driver.IsOpen())
            {
                return {CalibrationOutcome::Kind::NotSent, {}};
            }
            continue;
        }
        const int state = cal.State.load();
        if (state == 0)
        {
            return {CalibrationOutcome::Kind::Done, FormatOffset(cal.Offset.load())};
        }
        if (state == kHallReadingState && cal.HallFault.load() == 0 && cal.Alarm.load() == 0)
        {
            continue;
        }
        return {CalibrationOutcome::Kind::Fault, cal.Text.Get()};
    }
}
} // namespace

CalibrationOutcome RunCalibration(Motor_Driver& driver, double coefficient, int replyTimeoutMs)
{
    driver.set_IsCalibration(true);
    const auto ended = qScopeGuard([&driver] {
        driver.LastReplyTick.store(driver.ClockMs());
        driver.set_IsCalibration(false);
    });
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(replyTimeoutMs);
    // A late reply of an earlier, timed-out run must not end this one at once.
    driver.Data.CalInfo.Cal.Event.Reset();
    if (!driver.EncoderCalibation(driver.DevID.load(), coefficient))
    {
        return {CalibrationOutcome::Kind::NotSent, {}};
    }
    CalibrationOutcome outcome = AwaitOffset(driver, deadline);
    if (outcome.Ended != CalibrationOutcome::Kind::Done)
    {
        return outcome;
    }
    driver.LastReplyTick.store(driver.ClockMs());
    const std::shared_ptr<Motor_Parameter> row = driver.Data.MotorStatus.ElecOffsetRow.Get();
    // Waited for: without the reply the row would still show the offset before calibration.
    if (row && driver.ReadParameter(row, true))
    {
        outcome.Result = row->Value().value_or(outcome.Result);
    }
    return outcome;
}
