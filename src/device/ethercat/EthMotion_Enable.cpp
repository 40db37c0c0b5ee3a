// EthMotion: the enable sequence, run on the command thread under the bus lock: the controlword
// steps with their pauses, the mode and the targets of the chosen run mode (position and MIT hold
// where the axis stands), then the look at the statusword that says whether the slave is enabled.
// It ends with OnEnableDone and a notice, saying which step failed or that a stop ended it.

#include <optional>

#include "bus/EthLockGuard.h"
#include "bus/Ethercat.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/EthMotion.h"
#include "device/ethercat/EthMotion_Shared.h"

using ethmotion_detail::Kind;

namespace {
// An object index or a 16-bit word as four upper-case hex digits.
QString Hex4(int value)
{
    return QString::number(value & 0xFFFF, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}
} // namespace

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
