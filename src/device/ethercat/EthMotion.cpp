// EthMotion: the pure conversions, the life (construction, Stop) and the waits its threads share:
// for the bus (Lock, Keep), the pauses that end on a stop (Wait, Pause, EnablePause), and the
// notices. The commands, the enable, the ramp and back-and-forth loops and the feedback loop each
// have a file of their own (EthMotion_*.cpp).

#include "device/ethercat/EthMotion.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "bus/EthLockGuard.h"
#include "device/engine/Motor_Driver.h"

namespace {
// How often a wait for the bus or a pause looks at the stop, the engine's end and a stop waiting
// for the bus.
constexpr int kLockSliceMs = 5;
constexpr double kVelocityFactor = 0.1059;
constexpr double kVelocityTabFactor = 9.561;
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

std::optional<int> EthMotion::Ratio(std::int32_t numerator, std::int32_t denominator)
{
    if (denominator == 0 ||
        (numerator == std::numeric_limits<std::int32_t>::min() && denominator == -1))
    {
        return std::nullopt;
    }
    return numerator / denominator;
}

bool EthMotion::OperationEnabled(std::uint16_t statusword)
{
    // Ready to switch on, switched on, operation enabled; no fault, not switch-on-disabled.
    return (statusword & 0x6F) == 0x27;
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

bool EthMotion::Lock(EthLockGuard& guard, const StopToken& token) const
{
    // A stop raised before the bus was free ends the command (checked after the bus, as the
    // stop's writes may be over); one waiting for the bus goes first.
    return guard.AcquireGivingWay(
        token, [this] { return Stopping(); }, [this] { return m_driver.EthAbortRequested(); },
        [&token] { token.Pause(kLockSliceMs); }, kLockSliceMs);
}

bool EthMotion::Keep(EthLockGuard& guard, const StopToken& token) const
{
    if (Stopping() || token.Stopped())
    {
        return false;
    }
    if (guard.Owns() && !m_driver.EthAbortRequested())
    {
        return true;
    }
    guard.Release();
    return Lock(guard, token);
}

bool EthMotion::Wait(EthLockGuard* guard, const StopToken& token, int ms) const
{
    using Clock = std::chrono::steady_clock;
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double, std::milli>(ms * m_scale.load()));
    for (;;)
    {
        if (Stopping() || token.Stopped())
        {
            return false;
        }
        const auto now = Clock::now();
        if (now >= end)
        {
            break;
        }
        if (guard != nullptr && guard->Owns() && m_driver.EthAbortRequested())
        {
            guard->Release();
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        token.Pause(static_cast<int>(std::min<std::int64_t>(left, kLockSliceMs)));
    }
    return guard == nullptr || Keep(*guard, token);
}

bool EthMotion::Pause(int ms) const
{
    const auto length = std::chrono::duration<double, std::milli>(ms * m_scale.load());
    std::unique_lock lock(m_mutex);
    return !m_cv.wait_for(lock, length, [this] { return Stopping(); });
}

bool EthMotion::EnablePause(EthLockGuard& guard, const StopToken& token, int ms) const
{
    if (m_pauseHook)
    {
        m_pauseHook(ms);
    }
    return Wait(&guard, token, ms);
}

void EthMotion::Notice(const QString& title, const QString& message, int kind)
{
    OnNotice.Raise(title, message, kind);
}
