#include "device/ethercat/EthMotion.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "bus/EthLockGuard.h"
#include "bus/Ethercat.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"

namespace {
// How often a wait for the bus or a pause looks at the stop, the engine's end and a stop waiting
// for the bus.
constexpr int kLockSliceMs = 5;
constexpr double kVelocityFactor = 0.1059;
constexpr double kVelocityTabFactor = 9.561;

int Kind(NotificationType type)
{
    return static_cast<int>(type);
}

// An object index or a 16-bit word as four upper-case hex digits.
QString Hex4(int value)
{
    return QString::number(value & 0xFFFF, 16).toUpper().rightJustified(4, QLatin1Char('0'));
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
        if (!Lock(guard, command.Token))
        {
            if (Stopping())
            {
                return;
            }
            // Asked for before an emergency stop: nothing of it reaches the drive.
            if (command.Dropped)
            {
                command.Dropped();
            }
            m_pending.fetch_sub(1);
            continue;
        }
        command.Body(guard, command.Token);
        guard.Release();
        m_pending.fetch_sub(1);
    }
}

void EthMotion::Enable(int runMode)
{
    // Before the stop generation is taken: a stop raised after this line finds slave 1 owed,
    // and one raised before it ends the enable before its first write.
    const bool wasOwed = m_driver.EthStopOwed.exchange(true);
    Post({m_driver.Stops.Take(),
          [this, runMode, wasOwed](EthLockGuard& guard, const StopToken& token) {
              RunEnable(guard, token, runMode, wasOwed);
          },
          [this] { EnableStopped(); }});
}

void EthMotion::EnableStopped()
{
    Global::LogInfo(kEnableStoppedText, QStringLiteral("ButtonRun_Click"));
    Notice(kEnableTitle, kEnableStoppedText, Kind(NotificationType::Warning));
    OnEnableDone.Raise(false);
}

void EthMotion::MotionStopped()
{
    const std::uint64_t stop = m_driver.Stops.Current();
    std::uint64_t told = m_motionStoppedNotice.load();
    // Whoever moves the mark to this stop tells it; the others ended by the same stop are quiet.
    while (told != stop)
    {
        if (m_motionStoppedNotice.compare_exchange_weak(told, stop))
        {
            Global::LogInfo(kMotionStoppedText, QStringLiteral("StopMotion"));
            Notice(kEnableTitle, kMotionStoppedText, Kind(NotificationType::Warning));
            return;
        }
    }
}

void EthMotion::RunEnable(EthLockGuard& guard, const StopToken& token, int runMode, bool wasOwed)
{
    // An enable of which the slave took no write (no bus, no library) enabled nothing: slave 1
    // is then owed no stop on its account, so later stops on a CAN-only bench report no failed
    // EtherCAT writes for a slave that never was up.
    bool anyWritten = false;
    struct OwedUnlessWritten
    {
        Motor_Driver& driver;
        const bool& written;
        bool wasOwed;
        ~OwedUnlessWritten()
        {
            if (!written && !wasOwed && !driver.EthConnected.load())
            {
                driver.EthStopOwed.store(false);
            }
        }
    } owed{m_driver, anyWritten, wasOwed};
    // Each exchange goes out only while no stop has come since the press; a stop waiting for the
    // bus gets it between two of them. The first write the slave refuses ends the sequence: the
    // steps after it would enable a drive that missed one.
    bool stopped = false;
    QString failed;
    const auto going = [&] { return !stopped && failed.isEmpty(); };
    const auto write = [&](int index, std::int32_t value) {
        if (!going())
        {
            return;
        }
        if (!Keep(guard, token))
        {
            stopped = true;
            return;
        }
        if (index == kControlword)
        {
            // Again at each step: a stop that finished just before this enable took the bus may
            // have cleared it.
            m_driver.EthStopOwed.store(true);
        }
        if (Ethercat::sdo_iWrite(guard, kSlave, index, kSubIndex, value) > 0)
        {
            anyWritten = true;
        }
        else
        {
            failed =
                QStringLiteral("写入 0x%1 = %2 失败，使能未完成。").arg(Hex4(index)).arg(value);
        }
    };
    const auto pause = [&](int ms) {
        if (going())
        {
            stopped = !EnablePause(guard, token, ms);
        }
    };
    // The end of the sequence when it did not enable: stopped, or the step that failed.
    const auto end = [&] {
        guard.Release();
        if (Stopping())
        {
            return;
        }
        if (stopped)
        {
            EnableStopped();
            return;
        }
        Global::LogInfo(kEnableFailedTitle + QStringLiteral(": ") + failed,
                        QStringLiteral("ButtonRun_Click"));
        Notice(kEnableFailedTitle, failed, Kind(NotificationType::Error));
        OnEnableDone.Raise(false);
    };

    std::int32_t controlword = 0;
    Ethercat::sdo_iRead(guard, kSlave, kControlword, kSubIndex, controlword);
    Global::LogInfo(kEnableTitle, QStringLiteral("ButtonRun_Click"));
    Notice(kEnableTitle, kEnableMessage, Kind(NotificationType::Information));
    write(kControlword, 6);
    pause(kEnableStepMs);
    if (!going())
    {
        return end();
    }
    if (const std::optional<int> mode = CiaMode(runMode))
    {
        std::int32_t position = 0;
        // Position and MIT hold the axis where it stands: their target is the actual position,
        // read now. A target of 0 would run the axis to 0 once enabled (in MIT through Kp).
        if (runMode == 1 || runMode == 0)
        {
            const bool read =
                Keep(guard, token) &&
                Ethercat::sdo_iRead(guard, kSlave, kPositionActual, kSubIndex, position) > 0;
            if (Stopping() || token.Stopped())
            {
                stopped = true;
                return end();
            }
            if (!read)
            {
                // The drive stays shut down.
                guard.Release();
                Notice(kEnableTitle, kNoPositionText, Kind(NotificationType::Error));
                OnEnableDone.Raise(false);
                return;
            }
        }
        write(kModes, *mode);
        switch (runMode)
        {
        case 1:
            write(kPositionTarget, position);
            break;
        case 5:
            write(kTorqueTarget, 0);
            break;
        case 0:
            write(kTorqueTarget, 0);
            write(kPositionTarget, position);
            write(kVelocityTarget, 0);
            break;
        default:
            write(kVelocityTarget, 0);
            break;
        }
    }
    pause(kEnableStepMs);
    write(kControlword, 7);
    pause(kEnableSwitchOnMs);
    write(kControlword, 15);
    if (!going())
    {
        return end();
    }
    // The slave says whether it is enabled: a fault or a refused transition shows only here.
    std::int16_t status = 0;
    bool statusRead = false;
    for (int waited = 0;; waited += kEnableVerifyStepMs)
    {
        if (!Keep(guard, token))
        {
            stopped = true;
            return end();
        }
        statusRead = Ethercat::sdo_iRead16(guard, kSlave, kStatusword, kSubIndex, status) > 0;
        if ((statusRead && OperationEnabled(static_cast<std::uint16_t>(status))) ||
            waited >= kEnableVerifyMs)
        {
            break;
        }
        if (!Wait(&guard, token, kEnableVerifyStepMs))
        {
            stopped = true;
            return end();
        }
    }
    if (!statusRead)
    {
        failed = QStringLiteral("读取状态字 0x6041 失败，使能未确认。");
        return end();
    }
    const auto word = static_cast<std::uint16_t>(status);
    if (!OperationEnabled(word))
    {
        failed =
            QStringLiteral("状态字 0x%1：%2")
                .arg(Hex4(word), (word & 0x08) != 0 ? QStringLiteral("驱动器故障，未使能。")
                                                    : QStringLiteral("驱动器未进入运行使能状态。"));
        return end();
    }
    guard.Release();
    // The slave took the mode and is enabled in it: the mode readout says so, not the record's
    // default or the mode of an earlier choice.
    if (CiaMode(runMode))
    {
        m_driver.Data.FeedBack.set_RunMode(static_cast<TRYRUN_MODE>(runMode));
    }
    Notice(kEnableDoneTitle, QStringLiteral(" "), Kind(NotificationType::Information));
    OnEnableDone.Raise(true);
}

void EthMotion::StopDrive()
{
    // The loops end first, so none of them writes a target after the stop's zeros. A stop is
    // never dropped: it takes no stop generation.
    StopMotion();
    Post({{},
          [](EthLockGuard& guard, const StopToken&) {
              Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, 0);
              Ethercat::sdo_iWrite(guard, kSlave, kTorqueTarget, kSubIndex, 0);
          },
          {}});
}

void EthMotion::Jog(int direction)
{
    const std::uint64_t generation = m_jogGeneration.fetch_add(1) + 1;
    if (direction == 0)
    {
        // The release stops the motor: never dropped.
        Post({{},
              [](EthLockGuard& guard, const StopToken&) {
                  Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, 0);
              },
              {}});
        return;
    }
    const std::int32_t value = direction > 0 ? kJogRaw : -kJogRaw;
    Post({m_driver.Stops.Take(),
          [this, generation, value](EthLockGuard& guard, const StopToken&) {
              // Released before the bus was free: the jog never starts.
              if (generation == m_jogGeneration.load())
              {
                  Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex, value);
              }
          },
          [this] { MotionStopped(); }});
}

void EthMotion::SetVelocity(double radPerSec)
{
    Post({m_driver.Stops.Take(),
          [this, radPerSec](EthLockGuard& guard, const StopToken&) {
              const int ratio = m_driver.EthVelocityScale.load();
              Ethercat::sdo_iWrite(guard, kSlave, kVelocityTarget, kSubIndex,
                                   ToInt32(VelocityRaw(ratio, radPerSec)));
          },
          [this] { MotionStopped(); }});
}

void EthMotion::SetTorque(double value)
{
    const std::int32_t raw = ToInt32(value);
    Post({m_driver.Stops.Take(),
          [raw](EthLockGuard& guard, const StopToken&) {
              Ethercat::sdo_iWrite(guard, kSlave, kTorqueTarget, kSubIndex, raw);
          },
          [this] { MotionStopped(); }});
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
    Post({m_driver.Stops.Take(),
          [this, list](EthLockGuard& guard, const StopToken& token) {
              for (const auto& [index, value] : list)
              {
                  if (!Keep(guard, token))
                  {
                      if (token.Stopped() && !Stopping())
                      {
                          MotionStopped();
                      }
                      return;
                  }
                  Ethercat::sdo_iWrite(guard, kSlave, index, kSubIndex, value);
              }
          },
          [this] { MotionStopped(); }});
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
    const StopToken token = m_driver.Stops.Take();
    m_moveRunning.store(true);
    StartLoop([this, target, step, run, token] {
        if (RampLoop(target, step, run, token))
        {
            MotionStopped();
        }
    });
    return true;
}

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
        if (!Lock(guard, token) || !going())
        {
            return stopped();
        }
        std::int32_t actual = 0;
        if (Ethercat::sdo_iRead(guard, kSlave, kPositionActual, kSubIndex, actual) <= 0)
        {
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
            if (!Keep(guard, token) || !going())
            {
                return stopped();
            }
            Ethercat::sdo_iWrite(guard, kSlave, kPositionTarget, kSubIndex, next);
        }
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
    const double amplitude = amplitudeRad == 6.28 ? kTwoPi : amplitudeRad;
    const std::int32_t amplitudeCounts = ToInt32(PositionCounts(amplitude));
    const double speedRaw = SpeedRaw(std::abs(speed));
    // A new run replaces a running one instead of racing it for the target velocity.
    const Run run{m_motionEpoch.load(), m_backGeneration.fetch_add(1) + 1};
    Post({m_driver.Stops.Take(),
          [this, amplitudeCounts, speedRaw, cycles, run](EthLockGuard& guard,
                                                         const StopToken& token) {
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

bool EthMotion::BackForthLoop(std::int32_t start, std::int32_t amplitude, int cycles, double speed,
                              Run run, StopToken token)
{
    const auto going = [this, run, &token] {
        return !Stopping() && !token.Stopped() && m_move2Running.load() && MotionValid(run.Epoch) &&
               m_backGeneration.load() == run.Generation;
    };
    const auto stopped = [this, &token] { return !Stopping() && token.Stopped(); };
    const std::int32_t raw = ToInt32(speed);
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
        if (cycles != -1 && reversals >= cycles)
        {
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
