// EthMotion: the once-a-second feedback loop on its own thread. While the EtherCAT link stands it
// reads the velocity ratio at every (re)start and, while a page shows it (Watch), the position,
// velocity and torque into the engine's feedback record, marking what could not be read as not
// read; every cycle, polled or not, it also runs the timed stop.

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "bus/EthLockGuard.h"
#include "bus/Ethercat.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/EthMotion.h"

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
    const bool numeratorRead =
        Ethercat::sdo_iRead(guard, kSlave, kRatioNumerator, kSubIndex, numerator) > 0;
    // A stop waiting for the bus goes between the two reads.
    if (!Keep(guard, {}))
    {
        return;
    }
    const bool denominatorRead =
        Ethercat::sdo_iRead(guard, kSlave, kRatioDenominator, kSubIndex, denominator) > 0;
    guard.Release();
    if (!numeratorRead || !denominatorRead)
    {
        // The ratio in use stays (36 when none was read yet): a missing reply is no ratio.
        Global::LogInfo(QStringLiteral("速度比例 0x2201 / 0x2202 读取失败，沿用原值"),
                        QStringLiteral("ReadRatio"));
        m_ratioReads.fetch_add(1);
        return;
    }
    const std::optional<int> ratio = Ratio(numerator, denominator);
    if (!ratio)
    {
        Global::LogInfo(QStringLiteral("速度比例 0x2201 / 0x2202 = %1 / %2 无法计算，按 1 处理")
                            .arg(numerator)
                            .arg(denominator),
                        QStringLiteral("ReadRatio"));
    }
    m_driver.EthVelocityScale.store(ratio.value_or(1));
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
        // Without a link there is no slave to ask (the tool may be on CAN alone).
        if (m_driver.EthConnected.load())
        {
            ReadRatio();
        }
        std::int32_t lastPosition = 0;
        bool shown = false;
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
            shown = FeedbackCycle(lastPosition) || shown;
            if (!Pause(kFeedbackPeriodMs))
            {
                return;
            }
        }
        if (shown && !Stopping())
        {
            // The link is lost: what was shown is no longer the slave's.
            MarkStale(true, true, true);
        }
        m_feedbackRunning.store(false);
    }
}

bool EthMotion::FeedbackCycle(std::int32_t& lastPosition)
{
    bool polled = false;
    if (m_watchers.load() > 0)
    {
        polled = PollFeedback(lastPosition);
    }
    m_cycles.fetch_add(1);
    TimedStopCheck();
    return polled;
}

bool EthMotion::PollFeedback(std::int32_t& lastPosition)
{
    EthLockGuard guard(m_driver.EthLock, 0);
    if (!Lock(guard))
    {
        return false;
    }
    std::int32_t position = 0;
    std::int32_t velocity = 0;
    std::int16_t torque = 0;
    // A stop waiting for the bus cuts the cycle short: what was not read keeps its display for
    // this cycle (the stop's writes come first; the next cycle reads it again).
    const auto free = [this] { return !m_driver.EthAbortRequested(); };
    const bool posOk = Ethercat::sdo_iRead(guard, kSlave, kPositionActual, kSubIndex, position) > 0;
    const bool velAsked = free();
    const bool velOk =
        velAsked && Ethercat::sdo_iRead(guard, kSlave, kVelocityActual, kSubIndex, velocity) > 0;
    const bool torAsked = free();
    const bool torOk =
        torAsked && Ethercat::sdo_iRead16(guard, kSlave, kTorqueActual, kSubIndex, torque) > 0;
    guard.Release();
    Motor_CmdFeedBack& feedback = m_driver.Data.FeedBack;
    if (posOk)
    {
        feedback.set_Position(FeedbackPosition(position));
        const std::int64_t moved = static_cast<std::int64_t>(lastPosition) - position;
        feedback.set_DevMode(std::llabs(moved) >= kRunningCounts ? DEV_MODE::运行 : DEV_MODE::停止);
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
    // A read the slave did not answer is not read: no 0 and no earlier value stands for it.
    MarkStale(!posOk, velAsked && !velOk, torAsked && !torOk);
    m_pollCycles.fetch_add(1);
    return true;
}

void EthMotion::MarkStale(bool position, bool velocity, bool torque)
{
    constexpr double kNotRead = std::numeric_limits<double>::quiet_NaN();
    Motor_CmdFeedBack& feedback = m_driver.Data.FeedBack;
    if (position)
    {
        feedback.set_Position(kNotRead);
    }
    if (velocity)
    {
        feedback.set_Velocity(kNotRead);
    }
    if (torque)
    {
        feedback.set_Torque(kNotRead);
    }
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
