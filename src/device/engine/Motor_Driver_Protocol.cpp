// Motor_Driver: the request operations of the CAN protocol. Each builds 8-byte frames and queues
// them. A request that waits runs as one WaitedExchange: it holds the turn of its reply kind,
// arms the expectation and resets the reply event before it queues, so neither an earlier reply
// nor a reply to another request can end its wait, and the automatic read pauses meanwhile.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/ExFunc.h"
#include "core/Global.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"

const QString Motor_Driver::kSdoTooLongText = QStringLiteral("失败-SDO数据超过4字节");

namespace {

using Payload = std::array<std::uint8_t, 8>;

constexpr int kPieceBytes = 4;
constexpr int kCodeBits = 16;

// A request frame: identifier MakeID(dev, host, type, aux), eight data bytes.
Motor_CanFrame Request(int dev, int host, CANCOM_MODE type, int aux = 0, const Payload& data = {})
{
    Motor_CanFrame frame(dev, host, type);
    // Eight bytes always frame, so Combine cannot refuse here.
    frame.Raw = Motor_CanFrame::Combine(dev, host, type, aux, data).value_or(frame.Raw);
    return frame;
}

void PutLE16(Payload& data, size_t at, int value)
{
    data[at] = static_cast<std::uint8_t>(value & 0xFF);
    data[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void PutBE16(Payload& data, size_t at, std::int32_t value)
{
    data[at] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    data[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// The 16-bit code of x over [min, max], in single precision, x clamped to the range; nothing
// for a value that is not finite.
std::optional<std::int32_t> Code16(double x, float min, float max)
{
    return Motor_Parameter::CommandCode(x, min, max, kCodeBits);
}

QString F3(double value)
{
    return QString::fromStdString(NumberText::Format(value, "f3"));
}

QString Hex16(std::uint64_t value)
{
    return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0')).toUpper();
}

QString Hex4(int value)
{
    return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

Motor_CanFrame ParamReadFrame(int dev, int host, int code)
{
    Payload data{};
    PutLE16(data, 0, code);
    return Request(dev, host, CANCOM_MODE::PARAM_READ, 0, data);
}

Motor_CanFrame SdoReadFrame(int dev, int host, int index, int subindex)
{
    Payload data{};
    PutLE16(data, 0, index);
    PutLE16(data, 2, subindex);
    return Request(dev, host, CANCOM_MODE::SDO_READ, 0, data);
}

// An SDO write of at most four value bytes.
Motor_CanFrame SdoWriteFrame(int dev, int host, int index, int subindex,
                             std::span<const std::uint8_t> value)
{
    Payload data{};
    PutLE16(data, 0, index);
    PutLE16(data, 2, subindex);
    std::copy_n(value.begin(), std::min<size_t>(value.size(), kPieceBytes), data.begin() + 4);
    return Request(dev, host, CANCOM_MODE::SDO_WRITE, 0, data);
}

// The text a row shows when a waited read found no two replies that agreed.
QString DisagreeText()
{
    return QStringLiteral("失败-错帧");
}

// The row's set value as the bytes a write carries; nothing when it does not convert.
std::optional<std::vector<std::uint8_t>> RowBytes(const Motor_Parameter& row)
{
    const std::optional<QString> valSet = row.ValSet();
    const std::string type = row.DataType().toStdString();
    if (!valSet)
    {
        return std::nullopt;
    }
    const std::string text = valSet->toStdString();
    return ExFunc::MakeData(type, std::string_view(text));
}

// A set value that does not convert is refused before anything is sent. The row says why (so
// the status of an earlier write never stands for this one) and the log names the row.
void ShowRefusedSet(Motor_Parameter& row, const QString& source)
{
    const std::string type = row.DataType().toStdString();
    const QString text = row.ValSet().value_or(QString());
    const QString why = ExFunc::OutOfRange(type, text.toStdString())
                            ? QStringLiteral("失败-超出") + row.DataType() +
                                  QStringLiteral("范围 ") +
                                  QString::fromStdString(ExFunc::RangeText(type))
                            : QStringLiteral("失败-设定值无效");
    row.set_Status(why);
    Global::LogInfo(QStringLiteral("0x") + Hex4(row.Code()) + QStringLiteral(" ") + row.Name() +
                        QStringLiteral(" 设定值 \"") + text + QStringLiteral("\": ") + why,
                    source);
}

} // namespace

// ---- Identification ----

bool Motor_Driver::GetDeviceInfo(bool alt, int devid)
{
    m_devList.Set({});
    OnStateChanged.Raise(EVMODE::CANID, QVariant(QString()));
    const int host = alt ? HostIDAlt.load() : HostID.load();
    return PushFrame(Request(devid, host, CANCOM_MODE::DEVICE_ID));
}

bool Motor_Driver::GetDeviceInfo(bool /*alt*/)
{
    for (int id = kSweepFirstId; id <= kSweepLastId; ++id)
    {
        PushFrame(Request(id, HostID.load(), CANCOM_MODE::DEVICE_ID));
        if (!SleepUnlessStopped(kSweepGapMs) || !m_port->IsOpen())
        {
            break;
        }
    }
    return true;
}

// ---- Motion and drive commands ----

bool Motor_Driver::Control(int devid, double angle, double speed, double torque, double kp,
                           double kd)
{
    const std::optional<std::int32_t> codes[] = {
        Code16(torque, -200.0f, 200.0f), Code16(angle, -12.5f, 12.5f), Code16(speed, -50.0f, 50.0f),
        Code16(kp, 0.0f, 1000.0f),       Code16(kd, 0.0f, 100.0f),
    };
    if (std::any_of(std::begin(codes), std::end(codes),
                    [](const std::optional<std::int32_t>& c) { return !c; }))
    {
        // A value that is no number would reach the motor as an arbitrary command.
        Global::LogInfo(QStringLiteral("电机控制指令无效: 数值不是有限数, devid:") +
                            QString::number(devid),
                        QStringLiteral("Control"));
        return false;
    }
    const std::int32_t torqueCode = *codes[0];
    Payload data{};
    PutBE16(data, 0, *codes[1]);
    PutBE16(data, 2, *codes[2]);
    PutBE16(data, 4, *codes[3]);
    PutBE16(data, 6, *codes[4]);
    if (LogDetail())
    {
        Global::LogInfo(QStringLiteral("电机控制指令, devid:") + QString::number(devid) +
                            QStringLiteral(" 角度:") + F3(angle) + QStringLiteral(", 速度:") +
                            F3(speed) + QStringLiteral(" 力矩:") + F3(torque) +
                            QStringLiteral(" Kp:") + F3(kp) + QStringLiteral(" Kd:") + F3(kd),
                        QStringLiteral("Control"));
    }
    m_motionExpect.Dev.store(devid);
    // The torque code takes the host id's place: bits 8-15 its low byte, bits 16-23 its high.
    return PushFrame(Request(devid, torqueCode & 0xFF, CANCOM_MODE::MOTION_CTRL,
                             (torqueCode >> 8) & 0xFF, data));
}

bool Motor_Driver::Run(int devid)
{
    // The 64-bit engine clock: the timed stop fires whatever the host's uptime.
    StartTimedRun();
    if (LogDetail())
    {
        Global::LogInfo(QStringLiteral("进入Motor模式, devid:") + QString::number(devid),
                        QStringLiteral("Run"));
    }
    m_motionExpect.Dev.store(devid);
    return PushFrame(Request(devid, HostID.load(), CANCOM_MODE::RUN));
}

bool Motor_Driver::Reset(int devid, bool flag, int value)
{
    // A reset never waits behind a streamed curve: the stream ends and the reset goes next.
    CutStream();
    StopTimedRun();
    set_CountdownTime(0.0);
    if (LogDetail())
    {
        Global::LogInfo(QStringLiteral("进入Reset模式, devid:") + QString::number(devid),
                        QStringLiteral("Reset"));
    }
    Payload data{};
    data[0] = flag ? 1 : 0;
    data[1] = static_cast<std::uint8_t>(value & 0xFF);
    m_motionExpect.Dev.store(devid);
    return PushFrame(Request(devid, HostID.load(), CANCOM_MODE::RESET, 0, data));
}

bool Motor_Driver::EncoderCalibation(int devid, double value)
{
    Global::LogInfo(QStringLiteral("进入编码器标定模式, devid:") + QString::number(devid),
                    QStringLiteral("EncoderCalibation"));
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    Payload data{};
    for (size_t i = 0; i < 4; ++i)
    {
        data[4 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    m_motionExpect.Dev.store(devid);
    return PushFrame(Request(devid, HostID.load(), CANCOM_MODE::ENCODER_CAL, 0, data));
}

bool Motor_Driver::SetZero(int devid, bool a, bool b, int c)
{
    Global::LogInfo(QStringLiteral("设置电机机械零位, devid:") + QString::number(devid),
                    QStringLiteral("SetZero"));
    Payload data{};
    data[0] = a ? 1 : 0;
    data[1] = b ? 1 : 0;
    data[2] = static_cast<std::uint8_t>(c & 0xFF);
    m_motionExpect.Dev.store(devid);
    return PushFrame(Request(devid, HostID.load(), CANCOM_MODE::SET_ZERO, 0, data));
}

bool Motor_Driver::SetDeviceID(int devid, int newId, std::uint64_t uid)
{
    Global::LogInfo(QStringLiteral("设置电机CAN_ID, mcuid:0x") + Hex16(uid) +
                        QStringLiteral(" devid:") + QString::number(devid) +
                        QStringLiteral(", newid:") + QString::number(newId),
                    QStringLiteral("SetDeviceID"));
    Payload data{};
    for (size_t i = 0; i < data.size(); ++i)
    {
        data[i] = static_cast<std::uint8_t>(uid >> (8 * i));
    }
    return PushFrame(Request(devid, HostID.load(), CANCOM_MODE::SET_DEVICE_ID, newId, data));
}

// ---- Waited exchanges ----

Motor_Driver::ReplyTaken Motor_Driver::WaitedExchange(Expectation& expect, AutoResetEvent& event,
                                                      int dev, int code, int sub, int pieces,
                                                      const std::function<bool()>& send)
{
    std::lock_guard turn(expect.Turn);
    // Disarmed and uncounted however the exchange ends.
    struct Armed
    {
        Expectation& expect;
        std::atomic<int>& pending;
        ~Armed()
        {
            {
                std::lock_guard gate(expect.Gate);
                expect.Armed.store(false);
                ++expect.Armings;
            }
            pending.fetch_sub(1);
        }
    } armed{expect, m_waitedPending};
    m_waitedPending.fetch_add(1);
    NotifyReplyAwaited();
    {
        // A reply judged before this arming ends nothing after it (EndWait checks the count),
        // and one that ended a wait before it leaves no set event behind.
        std::lock_guard gate(expect.Gate);
        ++expect.Armings;
        expect.Dev.store(dev);
        expect.Code.store(code);
        expect.Sub.store(sub);
        expect.Left.store(pieces);
        expect.Outcome.store(ReplyOutcome::Pending);
        expect.Armed.store(true);
        event.Reset();
    }
    ReplyTaken taken;
    if (send() && event.WaitFor(kReplyTimeoutMs))
    {
        // One reply's outcome, value and text together: a second answering reply waits.
        std::lock_guard gate(expect.Gate);
        taken.Outcome = expect.Outcome.load();
        taken.Result = expect.Result.load();
        taken.Value = expect.Value.Get();
        taken.Text = expect.Text.Get();
    }
    return taken;
}

Motor_Driver::ReplyTaken Motor_Driver::ConfirmedRead(Expectation& expect, AutoResetEvent& event,
                                                     int dev, int code, int sub,
                                                     const std::function<bool()>& send)
{
    std::optional<QByteArray> previous;
    for (int i = 0; i < kReadTries; ++i)
    {
        ReplyTaken taken = WaitedExchange(expect, event, dev, code, sub, 0, send);
        if (taken.Outcome == ReplyOutcome::Pending || taken.Outcome == ReplyOutcome::Refused)
        {
            return taken;
        }
        if (taken.Outcome == ReplyOutcome::Value)
        {
            if (previous && *previous == taken.Value)
            {
                return taken;
            }
            previous = taken.Value;
        }
    }
    ReplyTaken failed;
    failed.Outcome = ReplyOutcome::Broken;
    return failed;
}

void Motor_Driver::ArmUnwaited(Expectation& expect, AutoResetEvent* event, int dev)
{
    std::unique_lock turn(expect.Turn, std::try_to_lock);
    if (!turn.owns_lock())
    {
        return; // a waited request of this kind is running: its expectation stands
    }
    expect.Dev.store(dev);
    if (event != nullptr)
    {
        event->Reset();
    }
}

// ---- Servo parameters ----

bool Motor_Driver::QueueParameterWrite(int devid, int code, DATA_TYPE type,
                                       std::span<const std::uint8_t> value, PARAM_OPER oper)
{
    if (value.empty() || IsTrace())
    {
        return false;
    }
    const size_t pieces = (value.size() + kPieceBytes - 1) / kPieceBytes;
    bool queued = true;
    for (size_t i = 0; i < pieces; ++i)
    {
        Payload data{};
        PutLE16(data, 0, code);
        data[2] = static_cast<std::uint8_t>(static_cast<int>(type) & 0xFF);
        data[3] = static_cast<std::uint8_t>(i);
        const size_t begin = i * kPieceBytes;
        const size_t count = std::min<size_t>(kPieceBytes, value.size() - begin);
        std::copy_n(value.begin() + static_cast<std::ptrdiff_t>(begin), count, data.begin() + 4);
        // The event is not reset between pieces: a refusal of an early piece must still end
        // the wait.
        queued = PushFrame(Request(devid, HostID.load(), CANCOM_MODE::PARAM_WRITE,
                                   static_cast<int>(oper), data)) &&
                 queued;
    }
    return queued;
}

bool Motor_Driver::WriteParameter(int devid, int code, DATA_TYPE type,
                                  std::span<const std::uint8_t> value, PARAM_OPER oper)
{
    if (value.empty() || IsTrace())
    {
        return false;
    }
    ArmUnwaited(m_paramSetExpect, &Data.Param.Set.Event, devid);
    QueueParameterWrite(devid, code, type, value, oper);
    return true;
}

bool Motor_Driver::WriteParameter(const Motor_ParameterPtr& row, bool save, bool wait)
{
    if (!row || IsTrace())
    {
        return false;
    }
    const std::optional<std::vector<std::uint8_t>> bytes = RowBytes(*row);
    row->IncrementTxCount();
    if (!bytes || bytes->empty())
    {
        // Nothing is sent for a value that does not convert: no earlier reply may stand in.
        ShowRefusedSet(*row, QStringLiteral("WriteParameter"));
        return false;
    }
    const int dev = DevID.load();
    const int code = row->Code();
    const DATA_TYPE type = row->Type();
    const PARAM_OPER oper = save ? PARAM_OPER::SAVE_ALL : PARAM_OPER::MODIFY;
    if (!wait)
    {
        return WriteParameter(dev, code, type, *bytes, oper);
    }
    // One reply per piece: the wait ends on the last one, or on the first refusal.
    const int pieces = static_cast<int>((bytes->size() + kPieceBytes - 1) / kPieceBytes);
    const ReplyTaken taken =
        WaitedExchange(m_paramSetExpect, Data.Param.Set.Event, dev, code, -1, pieces,
                       [&] { return QueueParameterWrite(dev, code, type, *bytes, oper); });
    if (taken.Outcome == ReplyOutcome::Pending)
    {
        return false;
    }
    row->set_Status(taken.Text);
    return taken.Outcome == ReplyOutcome::Value;
}

bool Motor_Driver::ReadParameter(int devid, int code)
{
    if (IsTrace())
    {
        return false;
    }
    ArmUnwaited(m_paramGetExpect, &Data.Param.Get.Event, devid);
    return PushFrame(ParamReadFrame(devid, HostID.load(), code));
}

bool Motor_Driver::ReadParameter(const Motor_ParameterPtr& row, bool wait)
{
    if (!row || row->Code() == 0 || IsTrace())
    {
        return false;
    }
    const int dev = DevID.load();
    const int code = row->Code();
    if (!wait)
    {
        // Queued without resetting the read event, which a caller may be waiting on.
        ArmUnwaited(m_paramGetExpect, nullptr, dev);
        return PushFrame(ParamReadFrame(dev, HostID.load(), code));
    }
    const ReplyTaken taken =
        ConfirmedRead(m_paramGetExpect, Data.Param.Get.Event, dev, code, -1,
                      [&] { return PushFrame(ParamReadFrame(dev, HostID.load(), code)); });
    if (taken.Outcome == ReplyOutcome::Broken)
    {
        row->set_Status(DisagreeText());
    }
    return taken.Outcome == ReplyOutcome::Value;
}

// ---- SDO parameters ----

bool Motor_Driver::ReadSdoParameter(int devid, int index, int subindex)
{
    ArmUnwaited(m_sdoGetExpect, &Data.ParamSDO.Get.Event, devid);
    return PushFrame(SdoReadFrame(devid, HostID.load(), index, subindex));
}

bool Motor_Driver::ReadSdoParameter(const Motor_ParameterPtr& row, bool wait)
{
    if (!row || row->IsWriteOnly() || IsTrace())
    {
        return false;
    }
    if (!wait)
    {
        return ReadSdoParameter(DevID.load(), row->Code(), row->SubIndex());
    }
    const ReplyTaken taken = ReadSdoWaited(DevID.load(), row->Code(), row->SubIndex());
    if (taken.Outcome == ReplyOutcome::Broken)
    {
        row->set_Status(DisagreeText());
    }
    return taken.Outcome == ReplyOutcome::Value;
}

Motor_Driver::ReplyTaken Motor_Driver::ReadSdoWaited(int devid, int index, int subindex)
{
    return ConfirmedRead(
        m_sdoGetExpect, Data.ParamSDO.Get.Event, devid, index & 0xFFFF, subindex & 0xFFFF,
        [&] { return PushFrame(SdoReadFrame(devid, HostID.load(), index, subindex)); });
}

bool Motor_Driver::SdoValueFits(int index, std::span<const std::uint8_t> data)
{
    if (data.size() <= static_cast<size_t>(kPieceBytes))
    {
        return true;
    }
    // The frame has room for four value bytes: a longer value would reach the drive cut.
    Data.ParamSDO.Set.Text.Set(kSdoTooLongText);
    Global::LogInfo(kSdoTooLongText + QStringLiteral(" 0x") + Hex4(index),
                    QStringLiteral("WriteSdoParameter"));
    return false;
}

void Motor_Driver::FollowRunModeWhileTracing(int index, std::span<const std::uint8_t> data)
{
    constexpr int kRunModeIndex = 0x7005;
    constexpr std::uint8_t kJogMode = 7;
    if (index == kRunModeIndex && !data.empty() && data[0] != kJogMode)
    {
        Data.FeedBack.set_RunMode(static_cast<TRYRUN_MODE>(data[0]));
    }
}

bool Motor_Driver::WriteSdoParameter(int devid, int index, int subindex,
                                     std::span<const std::uint8_t> data, bool waitAck, bool fast)
{
    if (data.empty() || !SdoValueFits(index, data))
    {
        return false;
    }
    const Motor_CanFrame frame = SdoWriteFrame(devid, HostID.load(), index, subindex, data);
    if (fast)
    {
        PushFrameFast(frame);
        return true;
    }
    bool result = false;
    if (waitAck)
    {
        result = WaitedExchange(m_sdoSetExpect, Data.ParamSDO.Set.Event, devid, index & 0xFFFF,
                                subindex & 0xFFFF, 1, [&] { return PushFrame(frame); })
                     .Outcome == ReplyOutcome::Value;
    }
    else
    {
        ArmUnwaited(m_sdoSetExpect, &Data.ParamSDO.Set.Event, devid);
        ArmUnwaited(m_sdoGetExpect, &Data.ParamSDO.Get.Event, devid);
        result = PushFrame(frame);
    }
    if (IsTrace())
    {
        // No read-back while a trace runs; the run mode follows the write directly.
        FollowRunModeWhileTracing(index, data);
        return result;
    }
    if (waitAck && result)
    {
        result = ReadSdoWaited(devid, index, subindex).Outcome == ReplyOutcome::Value;
    }
    return result;
}

bool Motor_Driver::WriteSdoParameter(const Motor_ParameterPtr& row, bool wait)
{
    if (!row)
    {
        return false;
    }
    const std::optional<std::vector<std::uint8_t>> bytes = RowBytes(*row);
    row->IncrementTxCount();
    if (!bytes || bytes->empty())
    {
        ShowRefusedSet(*row, QStringLiteral("WriteSdoParameter"));
        return false;
    }
    if (bytes->size() > static_cast<size_t>(kPieceBytes))
    {
        row->set_Status(kSdoTooLongText);
        Data.ParamSDO.Set.Text.Set(kSdoTooLongText);
        return false;
    }
    const int dev = DevID.load();
    const int index = row->Code();
    const int sub = row->SubIndex();
    if (!wait)
    {
        return WriteSdoParameter(dev, index, sub, *bytes, false, false);
    }
    const ReplyTaken taken =
        WaitedExchange(m_sdoSetExpect, Data.ParamSDO.Set.Event, dev, index, sub & 0xFFFF, 1, [&] {
            return PushFrame(SdoWriteFrame(dev, HostID.load(), index, sub, *bytes));
        });
    if (IsTrace())
    {
        FollowRunModeWhileTracing(index, *bytes);
    }
    if (taken.Outcome == ReplyOutcome::Pending)
    {
        return false;
    }
    row->set_Status(taken.Text);
    return taken.Outcome == ReplyOutcome::Value;
}
