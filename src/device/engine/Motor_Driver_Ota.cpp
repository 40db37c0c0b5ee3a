// Motor_Driver: the firmware update over CAN. OtaAction runs the four stages on the caller's
// thread; the parsers at the end run on the receive thread and set Data.OtaState's members and
// its Event, on which the stages wait. Only the start stage resets the event: the other stages
// wait on whatever reply comes next, as the drive acknowledges every request in order.

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFullReply = 8;
// The drive reports the packet to resend in data bytes 0-1.
constexpr std::size_t kFailureReply = 2;
// The start, information and end replies are filed after this pause, as the drive expects.
constexpr auto kReplySettle = 1ms;

const QString kSourceAction = QStringLiteral("OtaAction");

QString Num(std::int64_t value)
{
    return QString::number(value);
}

void NeedOtaBytes(const Motor_CanFrame& frame, std::size_t count)
{
    if (frame.Data.size() < count)
    {
        throw std::runtime_error("回复数据长度不足: " + std::to_string(frame.Data.size()) + "/" +
                                 std::to_string(count));
    }
}

// Clears the update's flags on every way out of OtaAction, so the data thread never stays paused
// and the next update is not refused as running.
class OtaRunGuard
{
public:
    OtaRunGuard(Motor_Ota& state, std::atomic<int>& devId, int devid)
        : m_state(state), m_devId(devId)
    {
        m_devId.store(devid);
        m_state.set_IsOta(true);
    }
    ~OtaRunGuard()
    {
        m_state.set_IsOta(false);
        m_devId.store(-1);
    }
    OtaRunGuard(const OtaRunGuard&) = delete;
    OtaRunGuard& operator=(const OtaRunGuard&) = delete;

private:
    Motor_Ota& m_state;
    std::atomic<int>& m_devId;
};

} // namespace

// ---- The update ----

bool Motor_Driver::OtaAction(const OtaDevice& ota)
{
    const int devid = DevID.load();
    if (OnEngineThread())
    {
        Global::LogInfo(QStringLiteral("升级不能在通信线程上运行, devid:") + Num(devid),
                        kSourceAction);
        return false;
    }
    bool idle = false;
    if (!m_otaRunning.compare_exchange_strong(idle, true))
    {
        Global::LogInfo(QStringLiteral("升级进行中, 不能同时开始另一次升级, devid:") + Num(devid),
                        kSourceAction);
        return false;
    }
    struct Release
    {
        std::atomic<bool>& running;
        ~Release() { running.store(false); }
    } release{m_otaRunning};

    Motor_Ota& state = Data.OtaState;
    // This run's verdict only: a refused or failed run after a good one must not read as good.
    state.set_IsSuccessed(false);
    const std::int64_t packets = OtaDevice::PacketsFor(ota.Bin.size());
    if (ota.Bin.isEmpty())
    {
        Global::LogInfo(QStringLiteral("升级失败: 固件为空, 未发送, devid:") + Num(devid),
                        kSourceAction);
        return false;
    }
    if (packets > kOtaMaxPackets)
    {
        Global::LogInfo(QStringLiteral("升级失败: 固件过大 (") + Num(ota.Bin.size()) +
                            QStringLiteral(" 字节, ") + Num(packets) +
                            QStringLiteral(" 包), 最多 ") +
                            Num(std::int64_t{kOtaMaxPackets} * OtaDevice::kPacketBytes) +
                            QStringLiteral(" 字节 (") + Num(kOtaMaxPackets) +
                            QStringLiteral(" 包), 未发送, devid:") + Num(devid),
                        kSourceAction);
        return false;
    }
    if (ota.PacketCount != packets)
    {
        Global::LogInfo(QStringLiteral("升级失败: 固件包数不符 (") + Num(ota.Bin.size()) +
                            QStringLiteral(" 字节应为 ") + Num(packets) +
                            QStringLiteral(" 包, 实为 ") + Num(ota.PacketCount) +
                            QStringLiteral(" 包), 未发送, devid:") + Num(devid),
                        kSourceAction);
        return false;
    }

    const OtaRunGuard running(state, m_otaDevId, devid);
    m_otaSenderNoted.store(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(kOtaSettleMs));
    // Frames queued before the update (the data thread's last pass) are dropped.
    ClearSendQueue();
    OldFirmware.store(false);

    struct Stage
    {
        std::function<bool()> run;
        const char* failText;
    };
    const Stage stages[] = {
        {[&] { return OtaStartFrame(devid); }, "升级启动帧失败"},
        {[&] { return OtaInfoFrame(devid, ota); }, "升级信息帧失败"},
        {[&] { return OtaData(devid, ota); }, "升级数据帧失败"},
        {[&] { return OtaEndFrame(devid, ota); }, "升级结束帧失败"},
    };
    for (const Stage& stage : stages)
    {
        if (!stage.run())
        {
            Global::LogInfo(QString::fromUtf8(stage.failText), kSourceAction);
            return false;
        }
    }
    const bool succeeded = state.IsSuccessed();
    Global::LogInfo(
        (succeeded ? QStringLiteral("升级完成, devid:") : QStringLiteral("升级失败, devid:")) +
            Num(devid),
        kSourceAction);
    return succeeded;
}

bool Motor_Driver::OtaStartFrame(int devid)
{
    Global::LogInfo(QStringLiteral("升级启动, devid:") + Num(devid),
                    QStringLiteral("OtaStartFrame"));
    AutoResetEvent& event = Data.OtaState.Event;
    const Motor_CanFrame frame = OtaDevice::StartFrame(devid, HostID.load(), FoundUID.load());
    event.Reset();
    PushFrame(frame);
    if (event.WaitFor(kOtaStartWaitMs))
    {
        return true;
    }
    PushFrame(frame);
    return event.WaitFor(kOtaStartWaitMs);
}

bool Motor_Driver::OtaInfoFrame(int devid, const OtaDevice& ota)
{
    const QString source = QStringLiteral("OtaInfoFrame");
    Global::LogInfo(QStringLiteral("升级信息帧, devid:") + Num(devid) +
                        QStringLiteral(", packSize:") + Num(ota.PacketCount) +
                        QStringLiteral(", binMum:") + Num(ota.Bin.size()),
                    source);
    AutoResetEvent& event = Data.OtaState.Event;
    const Motor_CanFrame frame = ota.InfoFrame(devid, HostID.load());
    PushFrame(frame);
    if (event.WaitFor(kOtaInfoWaitMs))
    {
        return true;
    }
    // The port layer allows this from any thread: the descriptor stays valid while in use.
    m_port->DiscardInput();
    PushFrame(frame);
    const bool replied = event.WaitFor(kOtaInfoWaitMs);
    if (OldFirmware.load())
    {
        Global::LogInfo(QStringLiteral("升级信息帧接收反馈超时，老版本继续"), source);
        return true;
    }
    return replied;
}

bool Motor_Driver::WaitOtaDataReply()
{
    return Data.OtaState.Event.WaitFor(OldFirmware.load() ? kOtaOldDataWaitMs : kOtaDataWaitMs);
}

bool Motor_Driver::sendOtaData(int devid, int index, const QByteArray& image)
{
    SendFrameNow(OtaDevice::DataFrame(devid, index, image));
    return WaitOtaDataReply();
}

bool Motor_Driver::OtaData(int devid, const OtaDevice& ota)
{
    const QString source = QStringLiteral("OtaData");
    Motor_Ota& state = Data.OtaState;
    // One budget of resends for the whole transfer; the failure count is per reported packet.
    int resends = 0;
    int lastFail = 0;
    int sameCount = 0;
    bool ok = true;
    state.set_Status(true);
    Global::LogInfo(QStringLiteral("升级数据帧, devid:") + Num(devid) + QStringLiteral(", len:") +
                        Num(ota.Bin.size()),
                    source);
    int i = 0;
    while (i < ota.PacketCount)
    {
        if (m_stop.load())
        {
            // Closed: nothing is sent or heard any more, and with older firmware the waits
            // would never fail the stage.
            Global::LogInfo(
                QStringLiteral("升级中止: 串口已关闭, 第") + Num(i) + QStringLiteral("包"), source);
            return false;
        }
        bool replied = sendOtaData(devid, i, ota.Bin);
        if (!replied && !OldFirmware.load())
        {
            if (resends >= kOtaMaxResends)
            {
                Global::LogInfo(QStringLiteral("升级数据第") + Num(i) +
                                    QStringLiteral("包接收反馈超时，重试5次"),
                                source);
                return false;
            }
            replied = sendOtaData(devid, i, ota.Bin);
            ++resends;
            if (!replied)
            {
                // Neither the packet nor its resend was acknowledged: nothing says the drive
                // has it, so it cannot count as delivered and the update cannot succeed.
                Global::LogInfo(QStringLiteral("升级数据第") + Num(i) +
                                    QStringLiteral("包重发后仍无反馈，终止升级"),
                                source);
                return false;
            }
        }
        ok = replied;
        if (state.Status())
        {
            // Acknowledged (or older firmware, which never acknowledges): delivered.
            state.set_OtaProgress(i);
            OnOtaProgress.Raise(&state);
            ++i;
            continue;
        }
        // The drive reported a failed packet and names the one it wants next; a wait that ends
        // without a new reply repeats that report.
        const int reported = state.OtaProgress();
        Global::LogInfo(QStringLiteral("升级数据第") + Num(reported) + QStringLiteral("个包重传"),
                        source);
        const int p = reported - 1;
        if (p != lastFail)
        {
            lastFail = p;
            sameCount = 0;
        }
        else if (++sameCount >= kOtaMaxSameFailures)
        {
            Global::LogInfo(QStringLiteral("升级数据第") + Num(reported) +
                                QStringLiteral("个包写入失败，重试10次，终止升级"),
                            source);
            return OldFirmware.load();
        }
        OnOtaProgress.Raise(&state);
        i = p + 1;
    }
    return OldFirmware.load() || ok;
}

bool Motor_Driver::OtaEndFrame(int devid, const OtaDevice& ota)
{
    Global::LogInfo(QStringLiteral("升级结束帧, devid:") + Num(devid),
                    QStringLiteral("OtaEndFrame"));
    Motor_Ota& state = Data.OtaState;
    state.set_IsSuccessed(false);
    const Motor_CanFrame frame = ota.EndFrame(devid, HostID.load());
    PushFrame(frame);
    if (state.Event.WaitFor(kOtaEndWaitMs))
    {
        return true;
    }
    PushFrame(frame);
    const bool replied = state.Event.WaitFor(kOtaEndWaitMs);
    if (!OldFirmware.load())
    {
        return replied;
    }
    for (int attempt = 0; attempt < kOtaOldEndTries; ++attempt)
    {
        PushFrames(std::span(&frame, 1));
        if (state.Event.WaitFor(kOtaOldEndWaitMs))
        {
            break;
        }
    }
    return true;
}

// ---- Replies (receive thread) ----

void Motor_Driver::NoteOtaSender(const Motor_CanFrame& frame)
{
    const int updating = m_otaDevId.load();
    const bool toUs = frame.HostID == HostID.load() || frame.HostID == HostIDAlt.load();
    if (updating < 0 || (toUs && frame.DevID == updating) || m_otaSenderNoted.exchange(true))
    {
        return;
    }
    Global::LogInfo(QStringLiteral("升级回复来自其他设备, 设备ID:") + Num(frame.DevID) +
                        QStringLiteral(", 主机ID:") + Num(frame.HostID) +
                        QStringLiteral(", 升级设备ID:") + Num(updating),
                    QStringLiteral("ParseData"));
}

bool Motor_Driver::PraseOTAStart(const Motor_CanFrame& frame)
{
    NeedOtaBytes(frame, kFullReply);
    NoteOtaSender(frame);
    std::this_thread::sleep_for(kReplySettle);
    Data.OtaState.Event.Set();
    return true;
}

bool Motor_Driver::PreaseOTAInfo(const Motor_CanFrame& frame)
{
    NeedOtaBytes(frame, 1);
    NoteOtaSender(frame);
    std::this_thread::sleep_for(kReplySettle);
    Data.OtaState.Event.Set();
    return true;
}

bool Motor_Driver::PraseOTAIng(const Motor_CanFrame& frame)
{
    NeedOtaBytes(frame, 1);
    NoteOtaSender(frame);
    Motor_Ota& state = Data.OtaState;
    if (frame.Aux == 0)
    {
        state.set_Status(true);
        state.Event.Set();
        return true;
    }
    state.set_Status(false);
    // A failure report without the packet number sets no event: the stage's wait runs out.
    NeedOtaBytes(frame, kFailureReply);
    state.set_OtaProgress(frame.Data[0] | (frame.Data[1] << 8));
    if (LogDetail())
    {
        Global::LogInfo(QStringLiteral("写入失败") + Num(state.OtaProgress() + 1) +
                            QStringLiteral("数据包-写入失败"),
                        QStringLiteral("PraseOTAIng"));
    }
    state.Event.Set();
    return false;
}

bool Motor_Driver::PraseOTAEnd(const Motor_CanFrame& frame)
{
    NeedOtaBytes(frame, kFullReply);
    NoteOtaSender(frame);
    std::this_thread::sleep_for(kReplySettle);
    Motor_Ota& state = Data.OtaState;
    const bool ok = frame.Aux == 0;
    state.set_IsSuccessed(ok);
    if (LogDetail())
    {
        Global::LogInfo(ok ? QStringLiteral("升级完成") : QStringLiteral("升级完成帧写入失败"),
                        QStringLiteral("PraseOTAEnd"));
    }
    state.Event.Set();
    return true;
}
