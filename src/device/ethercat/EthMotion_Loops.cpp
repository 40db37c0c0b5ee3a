// EthMotion: the position ramp and the back-and-forth, each a loop on a thread of its own
// (StartLoop) that reads the actual position and writes the next target every few ms. A loop ends
// at its next cycle once StopMotion moved the epoch on, a newer run of its kind started, or an
// emergency stop came (then with the motion-stopped notice); a failed read never becomes a target.

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include "bus/EthLockGuard.h"
#include "bus/Ethercat.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/EthMotion.h"
#include "device/ethercat/EthMotion_Shared.h"

using ethmotion_detail::Kind;

namespace {
// 32-bit sums, as the drive's counters wrap.
std::int32_t Add32(std::int32_t a, std::int32_t b)
{
    // Added as unsigned because signed overflow is undefined; here 2147483647 + 1 wraps to
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
} // namespace

// Only signals: it writes nothing to the bus and does not wait for the loops, which see the change
// at their next going() check.
void EthMotion::StopMotion()
{
    m_moveRunning.store(false);
    m_move2Running.store(false);
    // The flags alone would miss a back-and-forth still queued for the bus, since that one sets
    // m_move2Running itself when its turn comes; the moved epoch makes it return first.
    m_motionEpoch.fetch_add(1);
}

bool EthMotion::StartRamp(double angleRad, double speed)
{
    // NaN needs its own test, as every comparison with it is false and it would pass the limit.
    if (std::abs(speed) > kRampSpeedLimit || std::isnan(speed))
    {
        Notice(kSpeedTooHighTitle, kSpeedTooHighText, Kind(NotificationType::Error));
        return false;
    }
    const std::int32_t target = ToInt32(PositionCounts(angleRad));
    // The step carries no sign; RampLoop takes the direction from where the axis stands.
    const std::int32_t step = ToInt32(SpeedRaw(std::abs(speed)));
    // A new ramp replaces a running one instead of racing it for the target.
    const Run run{m_motionEpoch.load(), m_rampGeneration.fetch_add(1) + 1};
    const StopToken token = m_driver.Stops.Take();
    // Set before the thread exists: going() reads it first and would end the ramp at once.
    m_moveRunning.store(true);
    StartLoop([this, target, step, run, token] {
        if (RampLoop(target, step, run, token))
        {
            MotionStopped();
        }
    });
    return true;
}

// Returns true only when an emergency stop has come and the object is not shutting down, so the
// caller knows to give the notice. Reaching the target or failing the first read gives false.
bool EthMotion::RampLoop(std::int32_t target, std::int32_t step, Run run, StopToken token)
{
    const auto going = [this, run, &token] {
        return !Stopping() && !token.Stopped() && m_moveRunning.load() && MotionValid(run.Epoch) &&
               m_rampGeneration.load() == run.Generation;
    };
    const auto stopped = [this, &token] { return !Stopping() && token.Stopped(); };
    bool first = true;
    while (going())
    {
        EthLockGuard guard(m_driver.EthLock, 0);
        // Asked again once the bus is held: a StopMotion or a newer ramp may have come during the
        // wait.
        if (!Lock(guard, token) || !going())
        {
            return stopped();
        }
        std::int32_t actual = 0;
        if (Ethercat::sdo_iRead(guard, kSlave, kPositionActual, kSubIndex, actual) <= 0)
        {
            // Without a first position the ramp gives up; a later failed read only skips this
            // cycle's write and is tried again after the pause.
            if (first)
            {
                guard.Release();
                Notice(kEnableTitle, kNoPositionText, Kind(NotificationType::Error));
                return false;
            }
        }
        else
        {
            first = false;
            if (actual == target)
            {
                return false;
            }
            // Taken in 64 bits, since 2000000000 - (-2000000000) does not fit in 32.
            const std::int64_t diff = static_cast<std::int64_t>(target) - actual;
            std::int32_t next = target;
            // The next target is one step from the position just read, not from the last target,
            // so it does not run ahead of a lagging axis. With target 1250 and step 100, a reading
            // of 1000 writes 1100, and one of 1200 writes 1250 itself.
            if (diff > step)
            {
                next = Add32(actual, step);
            }
            else if (-diff > step)
            {
                next = Add32(actual, -step);
            }
            if (!Keep(guard, token) || !going())
            {
                return stopped();
            }
            Ethercat::sdo_iWrite(guard, kSlave, kPositionTarget, kSubIndex, next);
        }
        // The bus is free during the pause, so queued commands and the feedback get their turn
        // between cycles.
        guard.Release();
        if (!Wait(nullptr, token, kRampPauseMs))
        {
            return stopped();
        }
    }
    return stopped();
}

void EthMotion::StartBackForth(double amplitudeRad, double speed, int cycles)
{
    // Only exactly 6.28 is taken as a full turn; 6.27 or 6.283 is used as given.
    const double amplitude = amplitudeRad == 6.28 ? kTwoPi : amplitudeRad;
    const std::int32_t amplitudeCounts = ToInt32(PositionCounts(amplitude));
    const double speedRaw = SpeedRaw(std::abs(speed));
    // A new run replaces a running one instead of racing it for the target velocity.
    const Run run{m_motionEpoch.load(), m_backGeneration.fetch_add(1) + 1};
    Post({m_driver.Stops.Take(),
          [this, amplitudeCounts, speedRaw, cycles, run](EthLockGuard& guard,
                                                         const StopToken& token) {
              // The run was numbered at the call, so a StopMotion or a newer run that came while
              // this waited in the queue shows here, before the motor is set moving.
              if (!MotionValid(run.Epoch) || m_backGeneration.load() != run.Generation)
              {
                  return; // stopped before the bus was free
              }
              std::int32_t start = 0;
              if (Ethercat::sdo_iRead(guard, kSlave, kPositionActual, kSubIndex, start) <= 0)
              {
                  Notice(kEnableTitle, kNoPositionText, Kind(NotificationType::Error));
                  return;
              }
              if (!Keep(guard, token))
              {
                  if (token.Stopped() && !Stopping())
                  {
                      MotionStopped();
                  }
                  return;
              }
              // The first leg runs with positive velocity, which BackForthLoop relies on by
              // starting with direction 1.
              Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, ToInt32(speedRaw));
              m_move2Running.store(true);
              StartLoop([this, start, amplitudeCounts, cycles, speedRaw, run, token] {
                  if (BackForthLoop(start, amplitudeCounts, cycles, speedRaw, run, token))
                  {
                      MotionStopped();
                  }
              });
          },
          [this] { MotionStopped(); }});
}

// Steers by velocity alone: it polls the position and flips the sign of the target near each end
// of the travel. The result means the same as RampLoop's.
bool EthMotion::BackForthLoop(std::int32_t start, std::int32_t amplitude, int cycles, double speed,
                              Run run, StopToken token)
{
    const auto going = [this, run, &token] {
        return !Stopping() && !token.Stopped() && m_move2Running.load() && MotionValid(run.Epoch) &&
               m_backGeneration.load() == run.Generation;
    };
    const auto stopped = [this, &token] { return !Stopping() && token.Stopped(); };
    const std::int32_t raw = ToInt32(speed);
    // Both turning points lie kReverseMargin inside the travel: from start 1000 with amplitude
    // 5000, the turns come at 6000 less the margin and at 1000 plus the margin.
    const std::int32_t upper = Add32(Add32(start, amplitude), -kReverseMargin);
    const std::int32_t lower = Add32(start, kReverseMargin);
    int reversals = 0;
    int direction = 1;
    while (going())
    {
        EthLockGuard guard(m_driver.EthLock, 0);
        if (!Lock(guard, token) || !going())
        {
            return stopped();
        }
        std::int32_t position = 0;
        if (Ethercat::sdo_iRead(guard, kSlave, kPositionActual, kSubIndex, position) <= 0)
        {
            // Blind, it would never reverse: the motor is stopped instead.
            Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, 0);
            guard.Release();
            Notice(kEnableTitle, kNoPositionText, Kind(NotificationType::Error));
            return false;
        }
        // Each write of a cycle looks at the stop first: none follows the stop's zeros.
        const auto write = [&](std::int32_t value) {
            if (!Keep(guard, token) || !going())
            {
                return false;
            }
            Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, value);
            return true;
        };
        if (direction == 1 && position >= upper)
        {
            if (!write(-raw))
            {
                return stopped();
            }
            // Changed only after the write was let through; an axis still beyond the turning point
            // next cycle is then not reversed twice.
            direction = -1;
            ++reversals;
        }
        if (direction == -1 && position <= lower)
        {
            if (!write(raw))
            {
                return stopped();
            }
            direction = 1;
            ++reversals;
        }
        // The count is of reversals, not round trips: 1 stops at the upper end, 2 back near the
        // start, and 0 in the first cycle. With -1 it runs until something ends it.
        if (cycles != -1 && reversals >= cycles)
        {
            // A zero that went out is a normal end and gives false; if it was held back, stopped()
            // tells whether an emergency stop was the reason.
            return !write(0) && stopped();
        }
        guard.Release();
        if (!Wait(nullptr, token, kBackForthPauseMs))
        {
            return stopped();
        }
    }
    return stopped();
}

// Drops the body without a word once shutdown has begun. The check and the append share the mutex,
// and the count goes up before the thread starts, so a loop about to run is already counted.
void EthMotion::StartLoop(std::function<void()> body)
{
    std::lock_guard lock(m_mutex);
    if (Stopping())
    {
        return;
    }
    m_loopsRunning.fetch_add(1);
    m_loops.emplace_back([this, body = std::move(body)] {
        body();
        m_loopsRunning.fetch_sub(1);
    });
}
