// EthMotion: the command thread and the commands it runs one at a time, in order, each under the
// bus lock: the stop, the jog and the set values (velocity, torque, MIT). A command asked for
// before an emergency stop is dropped with one motion-stopped notice (MotionStopped) for the stop;
// the stops themselves are never dropped. The enable has its own file (EthMotion_Enable.cpp).

#include <utility>
#include <vector>

#include "bus/EthLockGuard.h"
#include "bus/Ethercat.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/EthMotion.h"
#include "device/ethercat/EthMotion_Shared.h"

using ethmotion_detail::Kind;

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
