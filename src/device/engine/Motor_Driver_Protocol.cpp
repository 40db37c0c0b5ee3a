// Motor_Driver: the request operations of the CAN protocol. Each builds 8-byte frames and queues
// them; a request that waits arms the expectation of its reply kind and resets the reply event
// before it queues, so neither an earlier reply nor a reply to another request can end its wait.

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

// The 16-bit code of x over [min, max], in single precision; the low 16 bits are sent.
std::int32_t Code16(double x, float min, float max)
{
    return Motor_Parameter::FloatToUInt(static_cast<float>(x), min, max, kCodeBits) & 0xFFFF;
}

QString F3(double value)
{
    return QString::fromStdString(NumberText::Format(value, "f3"));
}

QString Hex16(std::uint64_t value)
{
    return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0')).toUpper();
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
    const std::int32_t torqueCode = Code16(torque, -200.0f, 200.0f);
    Payload data{};
    PutBE16(data, 0, Code16(angle, -12.5f, 12.5f));
    PutBE16(data, 2, Code16(speed, -50.0f, 50.0f));
    PutBE16(data, 4, Code16(kp, 0.0f, 1000.0f));
    PutBE16(data, 6, Code16(kd, 0.0f, 100.0f));
    if (LogDetail())
    {
        Global::LogInfo(QStringLiteral("电机控制指令, devid:") + QString::number(devid) +
                            QStringLiteral(" 角度:") + F3(angle) + QStringLiteral(", 速度:") +
                            F3(speed) + QStringLiteral(" 力矩:") + F3(torque) +
                            QStringLiteral(" Kp:") + F3(kp) + QStringLiteral(" Kd:") + F3(kd),
                        QStringLiteral("Control"));
    }
    m_motionExpect.Arm(devid, -1, -1);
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
    m_motionExpect.Arm(devid, -1, -1);
    return PushFrame(Request(devid, HostID.load(), CANCOM_MODE::RUN));
}

bool Motor_Driver::Reset(int devid, bool flag, int value)
{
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
    m_motionExpect.Arm(devid, -1, -1);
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
    m_motionExpect.Arm(devid, -1, -1);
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
    m_motionExpect.Arm(devid, -1, -1);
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

// ---- Servo parameters ----

bool Motor_Driver::WriteParameter(int devid, int code, DATA_TYPE type,
                                  std::span<const std::uint8_t> value, PARAM_OPER oper)
{
    if (value.empty() || IsTrace())
    {
        return false;
    }
    const size_t pieces = (value.size() + kPieceBytes - 1) / kPieceBytes;
    // One reply per piece; a refusal ends the wait early (ParseParameterWrite).
    m_paramSetExpect.Arm(devid, code, -1, static_cast<int>(pieces));
    for (size_t i = 0; i < pieces; ++i)
    {
        Payload data{};
        PutLE16(data, 0, code);
        data[2] = static_cast<std::uint8_t>(static_cast<int>(type) & 0xFF);
        data[3] = static_cast<std::uint8_t>(i);
        const size_t begin = i * kPieceBytes;
        const size_t count = std::min<size_t>(kPieceBytes, value.size() - begin);
        std::copy_n(value.begin() + static_cast<std::ptrdiff_t>(begin), count, data.begin() + 4);
        Data.Param.Set.Event.Reset();
        PushFrame(
            Request(devid, HostID.load(), CANCOM_MODE::PARAM_WRITE, static_cast<int>(oper), data));
    }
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
        return false;
    }
    const bool queued = WriteParameter(DevID.load(), row->Code(), row->Type(), *bytes,
                                       save ? PARAM_OPER::SAVE_ALL : PARAM_OPER::MODIFY);
    if (!wait || !queued)
    {
        return queued;
    }
    if (!WaitReply(Data.Param.Set.Event))
    {
        return false;
    }
    row->set_Status(Data.Param.Set.Text.Get());
    return Data.Param.Set.Result.load() == 0;
}

bool Motor_Driver::ReadParameter(int devid, int code)
{
    if (IsTrace())
    {
        return false;
    }
    m_paramGetExpect.Arm(devid, -1, -1);
    Data.Param.Get.Event.Reset();
    Payload data{};
    PutLE16(data, 0, code);
    return PushFrame(Request(devid, HostID.load(), CANCOM_MODE::PARAM_READ, 0, data));
}

bool Motor_Driver::ReadParameter(const Motor_ParameterPtr& row, bool wait)
{
    if (!row || row->Code() == 0 || IsTrace())
    {
        return false;
    }
    const int dev = DevID.load();
    // The wait ends on this row's own reply only, not on a reply the polls left behind.
    m_paramGetExpect.Arm(dev, wait ? row->Code() : -1, -1);
    Data.Param.Get.Event.Reset();
    Payload data{};
    PutLE16(data, 0, row->Code());
    const bool queued = PushFrame(Request(dev, HostID.load(), CANCOM_MODE::PARAM_READ, 0, data));
    if (!wait || !queued)
    {
        return queued;
    }
    return WaitReply(Data.Param.Get.Event);
}

// ---- SDO parameters ----

bool Motor_Driver::ReadSdoParameter(int devid, int index, int subindex)
{
    m_sdoGetExpect.Arm(devid, index & 0xFFFF, subindex & 0xFFFF);
    Data.ParamSDO.Get.Event.Reset();
    Payload data{};
    PutLE16(data, 0, index);
    PutLE16(data, 2, subindex);
    return PushFrame(Request(devid, HostID.load(), CANCOM_MODE::SDO_READ, 0, data));
}

bool Motor_Driver::ReadSdoParameter(const Motor_ParameterPtr& row, bool wait)
{
    if (!row || row->IsWriteOnly() || IsTrace())
    {
        return false;
    }
    const bool queued = ReadSdoParameter(DevID.load(), row->Code(), row->SubIndex());
    if (!wait || !queued)
    {
        return queued;
    }
    return WaitReply(Data.ParamSDO.Get.Event);
}

bool Motor_Driver::WriteSdoParameter(int devid, int index, int subindex,
                                     std::span<const std::uint8_t> data, bool waitAck, bool fast)
{
    if (data.empty())
    {
        return false;
    }
    if (data.size() > static_cast<size_t>(kPieceBytes))
    {
        // The frame has room for four value bytes: a longer value would reach the drive cut.
        Data.ParamSDO.Set.Text.Set(kSdoTooLongText);
        Global::LogInfo(
            kSdoTooLongText + QStringLiteral(" 0x") +
                QStringLiteral("%1").arg(index & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper(),
            QStringLiteral("WriteSdoParameter"));
        return false;
    }
    Payload payload{};
    PutLE16(payload, 0, index);
    PutLE16(payload, 2, subindex);
    std::copy(data.begin(), data.end(), payload.begin() + 4);
    const Motor_CanFrame frame = Request(devid, HostID.load(), CANCOM_MODE::SDO_WRITE, 0, payload);
    if (fast)
    {
        PushFrameFast(frame);
        return true;
    }
    m_sdoSetExpect.Arm(devid, index & 0xFFFF, subindex & 0xFFFF);
    Data.ParamSDO.Set.Event.Reset();
    Data.ParamSDO.Get.Event.Reset();
    bool result = PushFrame(frame);
    if (waitAck && result)
    {
        result = WaitReply(Data.ParamSDO.Set.Event) && Data.ParamSDO.Set.Result.load() == 0;
    }
    if (IsTrace())
    {
        constexpr int kRunModeIndex = 0x7005;
        constexpr std::uint8_t kJogMode = 7;
        if (index == kRunModeIndex && data[0] != kJogMode)
        {
            Data.FeedBack.set_RunMode(static_cast<TRYRUN_MODE>(data[0]));
        }
        return result;
    }
    if (waitAck && result)
    {
        result = ReadSdoParameter(devid, index, subindex) && WaitReply(Data.ParamSDO.Get.Event);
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
        return false;
    }
    if (bytes->size() > static_cast<size_t>(kPieceBytes))
    {
        row->set_Status(kSdoTooLongText);
        Data.ParamSDO.Set.Text.Set(kSdoTooLongText);
        return false;
    }
    const bool queued =
        WriteSdoParameter(DevID.load(), row->Code(), row->SubIndex(), *bytes, false, false);
    if (!wait || !queued)
    {
        return queued;
    }
    if (!WaitReply(Data.ParamSDO.Set.Event))
    {
        return false;
    }
    row->set_Status(Data.ParamSDO.Set.Text.Get());
    return Data.ParamSDO.Set.Result.load() == 0;
}

bool Motor_Driver::WaitReply(AutoResetEvent& event)
{
    return event.WaitFor(kReplyTimeoutMs);
}
