#include "device/ethercat/EthMotion.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/EthLockGuard.h"
#include "device/ethercat/Ethercat.h"

namespace {
constexpr int kLockSliceMs = 100;
constexpr double kVelocityFactor = 0.1059;
constexpr double kVelocityTabFactor = 9.561;

int Kind(NotificationType type)
{
    return static_cast<int>(type);
}

// 32-bit sums, as the drive's counters wrap.
std::int32_t Add32(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
} // namespace

// ---- Conversions ----

std::int32_t EthMotion::ToInt32(double value)
{
    if (std::isnan(value))
    {
        return 0;
    }
    if (value >= 2147483648.0)
    {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < -2147483648.0)
    {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value); // truncates toward zero
}

double EthMotion::PositionCounts(double rad)
{
    return static_cast<double>(kCountsPerRev) * rad / kTwoPi;
}

double EthMotion::SpeedRaw(double radPerSec)
{
    return static_cast<double>(kCountsPerRev) * (radPerSec / kTwoPi) / kTwoPi;
}

double EthMotion::VelocityRaw(int ratio, double radPerSec)
{
    return static_cast<double>(ratio) * (radPerSec * 10.0) * kVelocityTabFactor;
}

double EthMotion::FeedbackPosition(std::int32_t raw)
{
    return static_cast<double>(kPi) * (static_cast<double>(raw) / 131072.0 * 2.0);
}

double EthMotion::FeedbackVelocity(std::int32_t raw, int ratio)
{
    if (ratio == 0)
    {
        return 0.0;
    }
    return static_cast<double>((raw / 10) / ratio) * kVelocityFactor;
}

std::optional<int> EthMotion::CiaMode(int runMode)
{
    switch (runMode)
    {
    case 2: // velocity
    case 4: // sine
    case 7: // jog
        return 9;
    case 1:
        return 8;
    case 5:
        return 10;
    case 0:
        return 5;
    default:
        return std::nullopt;
    }
}

// ---- Life ----

EthMotion::EthMotion(Motor_Driver& driver) : m_driver(driver) {}

EthMotion::~EthMotion()
{
    Stop();
}

void EthMotion::Stop()
{
    std::list<std::thread> loops;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping.exchange(true))
        {
            return;
        }
        loops.swap(m_loops);
        m_driver.OnCommun.Remove(m_communToken);
    }
    m_cv.notify_all();
    StopMotion();
    for (std::thread* t : {&m_commandThread, &m_feedbackThread})
    {
        if (t->joinable())
        {
            t->join();
        }
    }
    for (std::thread& t : loops)
    {
        t.join();
    }
}

bool EthMotion::Lock(EthLockGuard& guard) const
{
    while (!Stopping())
    {
        if (guard.TryAcquire(kLockSliceMs))
        {
            return true;
        }
    }
    return false;
}

bool EthMotion::Pause(int ms) const
{
    const auto length = std::chrono::duration<double, std::milli>(ms * m_scale.load());
    std::unique_lock lock(m_mutex);
    return !m_cv.wait_for(lock, length, [this] { return Stopping(); });
}

bool EthMotion::EnablePause(int ms) const
{
    if (m_pauseHook)
    {
        m_pauseHook(ms);
    }
    return Pause(ms);
}

void EthMotion::Notice(const QString& title, const QString& message, int kind)
{
    OnNotice.Raise(title, message, kind);
}

// ---- Commands ----

void EthMotion::Post(Command command)
{
    {
        std::lock_guard lock(m_mutex);
        if (Stopping())
        {
            return;
        }
        m_pending.fetch_add(1);
        m_commands.push_back(std::move(command));
        if (!m_commandThread.joinable())
        {
            m_commandThread = std::thread([this] { CommandLoop(); });
        }
    }
    m_cv.notify_all();
}

void EthMotion::CommandLoop()
{
    for (;;)
    {
        Command command;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return Stopping() || !m_commands.empty(); });
            if (Stopping())
            {
                return;
            }
            command = std::move(m_commands.front());
            m_commands.pop_front();
        }
        EthLockGuard guard(m_driver.EthLock, 0);
        if (!Lock(guard))
        {
            return;
        }
        command(guard);
        guard.Release();
        m_pending.fetch_sub(1);
    }
}

void EthMotion::Enable(int runMode)
{
    Post([this, runMode](EthLockGuard& guard) { RunEnable(guard, runMode); });
}

void EthMotion::RunEnable(EthLockGuard& guard, int runMode)
{
    std::int32_t controlword = 0;
    Ethercat::sdo_iRead(guard, kSlave, kControlword, kSubIndex, controlword);
    Global::LogInfo(kEnableTitle, QStringLiteral("ButtonRun_Click"));
    Notice(kEnableTitle, kEnableMessage, Kind(NotificationType::Information));
    Ethercat::sdo_iWrite(guard, kSlave, kControlword, kSubIndex, 6);
    if (!EnablePause(kEnableStepMs))
    {
        return;
    }
    if (const std::optional<int> mode = CiaMode(runMode))
    {
        std::int32_t position = 0;
        if (runMode == 1 &&
            Ethercat::sdo_iRead(guard, kSlave, kPositionActual, kSubIndex, position) <= 0)
        {
            // The drive stays shut down: a target of 0 would run it to position 0.
            Notice(kEnableTitle, kNoPositionText, Kind(NotificationType::Error));
            OnEnableDone.Raise(false);
            return;
        }
        Ethercat::sdo_iWrite(guard, kSlave, kModes, kSubIndex, *mode);
        switch (runMode)
        {
        case 1:
            Ethercat::sdo_iWrite(guard, kSlave, kPositionTarget, kSubIndex, position);
            break;
        case 5:
            Ethercat::sdo_iWrite(guard, kSlave, kTorqueTarget, kSubIndex, 0);
            break;
        case 0:
            Ethercat::sdo_iWrite(guard, kSlave, kTorqueTarget, kSubIndex, 0);
            Ethercat::sdo_iWrite(guard, kSlave, kPositionTarget, kSubIndex, 0);
            Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, 0);
            break;
        default:
            Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, 0);
            break;
        }
    }
    if (!EnablePause(kEnableStepMs))
    {
        return;
    }
    Ethercat::sdo_iWrite(guard, kSlave, kControlword, kSubIndex, 7);
    if (!EnablePause(kEnableSwitchOnMs))
    {
        return;
    }
    Ethercat::sdo_iWrite(guard, kSlave, kControlword, kSubIndex, 15);
    Notice(kEnableDoneTitle, QStringLiteral(" "), Kind(NotificationType::Information));
    OnEnableDone.Raise(true);
}

void EthMotion::StopDrive()
{
    // The loops end first, so none of them writes a target after the stop's zeros.
    StopMotion();
    Post([](EthLockGuard& guard) {
        Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, 0);
        Ethercat::sdo_iWrite(guard, kSlave, kTorqueTarget, kSubIndex, 0);
    });
}

void EthMotion::Jog(int direction)
{
    const std::uint64_t generation = m_jogGeneration.fetch_add(1) + 1;
    if (direction == 0)
    {
        Post([](EthLockGuard& guard) {
            Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, 0);
        });
        return;
    }
    const std::int32_t value = direction > 0 ? kJogRaw : -kJogRaw;
    Post([this, generation, value](EthLockGuard& guard) {
        // Released before the bus was free: the jog never starts.
        if (generation == m_jogGeneration.load())
        {
            Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, value);
        }
    });
}

void EthMotion::SetVelocity(double radPerSec)
{
    Post([this, radPerSec](EthLockGuard& guard) {
        const int ratio = m_driver.EthVelocityScale.load();
        Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex,
                             ToInt32(VelocityRaw(ratio, radPerSec)));
    });
}

void EthMotion::SetTorque(double value)
{
    const std::int32_t raw = ToInt32(value);
    Post([raw](EthLockGuard& guard) {
        Ethercat::sdo_iWrite(guard, kSlave, kTorqueTarget, kSubIndex, raw);
    });
}

void EthMotion::SetMit(double torque, double angleRad, double speedRadPerSec, double kp, double kd)
{
    const std::int32_t writes[][2] = {
        {kTorqueTarget, ToInt32(torque)},
        {kPositionTarget, ToInt32(PositionCounts(angleRad))},
        {kVelocityTarget, ToInt32(SpeedRaw(speedRadPerSec))},
        {kMitKp, ToInt32(kp)},
        {kMitKd, ToInt32(kd)},
    };
    std::vector<std::pair<int, std::int32_t>> list;
    for (const auto& w : writes)
    {
        list.emplace_back(w[0], w[1]);
    }
    Post([list](EthLockGuard& guard) {
        for (const auto& [index, value] : list)
        {
            Ethercat::sdo_iWrite(guard, kSlave, index, kSubIndex, value);
        }
    });
}

// ---- Ramp and back-and-forth ----

void EthMotion::StopMotion()
{
    m_moveRunning.store(false);
    m_move2Running.store(false);
    m_motionEpoch.fetch_add(1);
}

bool EthMotion::StartRamp(double angleRad, double speed)
{
    if (std::abs(speed) > kRampSpeedLimit || std::isnan(speed))
    {
        Notice(kSpeedTooHighTitle, kSpeedTooHighText, Kind(NotificationType::Error));
        return false;
    }
    const std::int32_t target = ToInt32(PositionCounts(angleRad));
    const std::int32_t step = ToInt32(SpeedRaw(std::abs(speed)));
    // A new ramp replaces a running one instead of racing it for the target.
    const Run run{m_motionEpoch.load(), m_rampGeneration.fetch_add(1) + 1};
    m_moveRunning.store(true);
    StartLoop([this, target, step, run] { RampLoop(target, step, run); });
    return true;
}

void EthMotion::RampLoop(std::int32_t target, std::int32_t step, Run run)
{
    const auto going = [this, run] {
        return !Stopping() && m_moveRunning.load() && MotionValid(run.Epoch) &&
               m_rampGeneration.load() == run.Generation;
    };
    bool first = true;
    while (going())
    {
        EthLockGuard guard(m_driver.EthLock, 0);
        if (!Lock(guard) || !going())
        {
            return;
        }
        std::int32_t actual = 0;
        if (Ethercat::sdo_iRead(guard, kSlave, kPositionActual, kSubIndex, actual) <= 0)
        {
            if (first)
            {
                guard.Release();
                Notice(kEnableTitle, kNoPositionText, Kind(NotificationType::Error));
                return;
            }
        }
        else
        {
            first = false;
            if (actual == target)
            {
                return;
            }
            const std::int64_t diff = static_cast<std::int64_t>(target) - actual;
            std::int32_t next = target;
            if (diff > step)
            {
                next = Add32(actual, step);
            }
            else if (-diff > step)
            {
                next = Add32(actual, -step);
            }
            Ethercat::sdo_iWrite(guard, kSlave, kPositionTarget, kSubIndex, next);
        }
        guard.Release();
        if (!Pause(kRampPauseMs))
        {
            return;
        }
    }
}

void EthMotion::StartBackForth(double amplitudeRad, double speed, int cycles)
{
    const double amplitude = amplitudeRad == 6.28 ? kTwoPi : amplitudeRad;
    const std::int32_t amplitudeCounts = ToInt32(PositionCounts(amplitude));
    const double speedRaw = SpeedRaw(std::abs(speed));
    // A new run replaces a running one instead of racing it for the target velocity.
    const Run run{m_motionEpoch.load(), m_backGeneration.fetch_add(1) + 1};
    Post([this, amplitudeCounts, speedRaw, cycles, run](EthLockGuard& guard) {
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
        Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, ToInt32(speedRaw));
        m_move2Running.store(true);
        StartLoop([this, start, amplitudeCounts, cycles, speedRaw, run] {
            BackForthLoop(start, amplitudeCounts, cycles, speedRaw, run);
        });
    });
}

void EthMotion::BackForthLoop(std::int32_t start, std::int32_t amplitude, int cycles, double speed,
                              Run run)
{
    const auto going = [this, run] {
        return !Stopping() && m_move2Running.load() && MotionValid(run.Epoch) &&
               m_backGeneration.load() == run.Generation;
    };
    const std::int32_t raw = ToInt32(speed);
    const std::int32_t upper = Add32(Add32(start, amplitude), -kReverseMargin);
    const std::int32_t lower = Add32(start, kReverseMargin);
    int reversals = 0;
    int direction = 1;
    while (going())
    {
        EthLockGuard guard(m_driver.EthLock, 0);
        if (!Lock(guard) || !going())
        {
            return;
        }
        std::int32_t position = 0;
        if (Ethercat::sdo_iRead(guard, kSlave, kPositionActual, kSubIndex, position) <= 0)
        {
            // Blind, it would never reverse: the motor is stopped instead.
            Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, 0);
            guard.Release();
            Notice(kEnableTitle, kNoPositionText, Kind(NotificationType::Error));
            return;
        }
        if (direction == 1 && position >= upper)
        {
            Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, -raw);
            direction = -1;
            ++reversals;
        }
        if (direction == -1 && position <= lower)
        {
            Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, raw);
            direction = 1;
            ++reversals;
        }
        if (cycles != -1 && reversals >= cycles)
        {
            Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, 0);
            return;
        }
        guard.Release();
        if (!Pause(kBackForthPauseMs))
        {
            return;
        }
    }
}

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

// ---- Feedback ----

void EthMotion::Start()
{
    {
        std::lock_guard lock(m_mutex);
        if (Stopping())
        {
            return;
        }
        m_startRequested = true;
        if (m_communToken == 0)
        {
            // Every new connection starts the loop again (the raiser only sets a flag here).
            m_communToken = m_driver.OnCommun.Add([this] { Start(); });
        }
        if (!m_feedbackThread.joinable())
        {
            m_feedbackThread = std::thread([this] { FeedbackLoop(); });
        }
    }
    m_cv.notify_all();
}

void EthMotion::Watch(bool shown)
{
    m_watchers.fetch_add(shown ? 1 : -1);
}

void EthMotion::ReadRatio()
{
    EthLockGuard guard(m_driver.EthLock, 0);
    if (!Lock(guard))
    {
        return;
    }
    std::int32_t numerator = 0;
    std::int32_t denominator = 1;
    Ethercat::sdo_iRead(guard, kSlave, kRatioNumerator, kSubIndex, numerator);
    Ethercat::sdo_iRead(guard, kSlave, kRatioDenominator, kSubIndex, denominator);
    guard.Release();
    m_driver.EthVelocityScale.store(denominator == 0 ? 0 : numerator / denominator);
    m_ratioReads.fetch_add(1);
}

void EthMotion::FeedbackLoop()
{
    while (!Stopping())
    {
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return Stopping() || m_startRequested; });
            if (Stopping())
            {
                return;
            }
            m_startRequested = false;
        }
        m_feedbackRunning.store(true);
        if (!Pause(kFeedbackPeriodMs))
        {
            return;
        }
        ReadRatio();
        std::int32_t lastPosition = 0;
        while (!Stopping() && m_driver.EthConnected.load())
        {
            bool restart = false;
            {
                std::lock_guard lock(m_mutex);
                restart = std::exchange(m_startRequested, false);
            }
            if (restart)
            {
                // A new connection: the ratio may have changed with the slave.
                ReadRatio();
                lastPosition = 0;
            }
            FeedbackCycle(lastPosition);
            if (!Pause(kFeedbackPeriodMs))
            {
                return;
            }
        }
        m_feedbackRunning.store(false);
    }
}

void EthMotion::FeedbackCycle(std::int32_t& lastPosition)
{
    if (m_watchers.load() > 0)
    {
        EthLockGuard guard(m_driver.EthLock, 0);
        if (!Lock(guard))
        {
            return;
        }
        std::int32_t position = 0;
        std::int32_t velocity = 0;
        std::int16_t torque = 0;
        const bool posOk =
            Ethercat::sdo_iRead(guard, kSlave, kPositionActual, kSubIndex, position) > 0;
        const bool velOk =
            Ethercat::sdo_iRead(guard, kSlave, kVelocityActual, kSubIndex, velocity) > 0;
        const bool torOk =
            Ethercat::sdo_iRead16(guard, kSlave, kTorqueActual, kSubIndex, torque) > 0;
        guard.Release();
        Motor_CmdFeedBack& feedback = m_driver.Data.FeedBack;
        // A value that was not read keeps what was shown: a 0 would look like a reading.
        if (posOk)
        {
            feedback.set_Position(FeedbackPosition(position));
            const std::int64_t moved = static_cast<std::int64_t>(lastPosition) - position;
            feedback.set_DevMode(std::llabs(moved) >= kRunningCounts ? DEV_MODE::运行
                                                                     : DEV_MODE::停止);
            lastPosition = position;
        }
        int ratio = m_driver.EthVelocityScale.load();
        if (ratio == 0)
        {
            ratio = kDefaultRatio;
            m_driver.EthVelocityScale.store(ratio);
        }
        if (velOk)
        {
            feedback.set_Velocity(FeedbackVelocity(velocity, ratio));
        }
        if (torOk)
        {
            feedback.set_Torque(static_cast<double>(torque));
        }
        m_pollCycles.fetch_add(1);
    }
    m_cycles.fetch_add(1);
    TimedStopCheck();
}

void EthMotion::TimedStopCheck()
{
    const double limitSec = m_driver.AutoStopSec.load();
    if (!m_driver.RunTimerArmed.load() || limitSec <= 0.0)
    {
        return;
    }
    const auto elapsedMs =
        static_cast<std::int64_t>(m_driver.ClockMs() - m_driver.RunStartTick.load());
    const double elapsedSec = static_cast<double>(elapsedMs) / 1000.0;
    m_driver.set_CountdownTime(1.0 - elapsedSec / limitSec);
    bool armed = true;
    if (elapsedSec < limitSec || !m_driver.RunTimerArmed.compare_exchange_strong(armed, false))
    {
        return;
    }
    StopMotion();
    EthLockGuard guard(m_driver.EthLock, 0);
    if (!Lock(guard))
    {
        return;
    }
    Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, 0);
    Ethercat::sdo_iWrite(guard, kSlave, kTorqueTarget, kSubIndex, 0);
}
