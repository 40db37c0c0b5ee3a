// Motor_Driver: the replies that report the drive's state, on the receive thread: its
// identification (type 0), the motion feedback (type 2) and the encoder calibration (types 5, 15,
// 16). ParseData in Motor_Driver_Replies.cpp dispatches them.

#include <algorithm>
#include <bit>

#include "core/Global.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/Motor_ReplyFields.h"

namespace {

using MotorReply::Hex;
using MotorReply::kFullReply;
using MotorReply::LE16;
using MotorReply::NeedBytes;

constexpr size_t kShortestFeedback = 6;
constexpr int kCodeBits = 16;

std::uint64_t LE64(std::span<const std::uint8_t> bytes)
{
    std::uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i)
    {
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

std::uint32_t BE16(std::span<const std::uint8_t> bytes, size_t at)
{
    return static_cast<std::uint32_t>(bytes[at] << 8 | bytes[at + 1]);
}

float Float32(std::span<const std::uint8_t> bytes, size_t at)
{
    std::uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        bits |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    }
    return std::bit_cast<float>(bits);
}

QString F4(double value)
{
    return QString::fromStdString(NumberText::Format(value, "f4"));
}

} // namespace

// ---- Identification (type 0) ----

bool Motor_Driver::ParseDevId(const Motor_CanFrame& frame)
{
    NeedBytes(frame, kFullReply);
    const std::uint64_t uid = LE64(frame.Data);
    const DevId_Info entry{frame.DevID, uid};
    // 0: the device is listed already, else the list's new size.
    const size_t listed = m_devList.Update([&](std::vector<DevId_Info>& list) -> size_t {
        if (std::find(list.begin(), list.end(), entry) != list.end())
        {
            return 0;
        }
        list.push_back(entry);
        return list.size();
    });
    if (listed == 1)
    {
        DevID.store(entry.DeviceID);
        FoundUID.store(entry.McuUID);
    }
    // The identity shown is the current device's only: a second drive's reply must not put
    // its id and unique id beside the drive the engine addresses.
    if (entry.DeviceID == DevID.load())
    {
        // The host id the drive answers to: its replies to that id are taken as well.
        m_learntHost.store(frame.HostID);
        Data.DevInfo.set_MasterID(frame.HostID);
        Data.DevInfo.set_DeviceID(frame.DevID);
        Data.DevInfo.set_McuUID(uid);
    }
    if (listed == 0)
    {
        return true;
    }
    if (listed == 1)
    {
        OnStateChanged.Raise(EVMODE::CANID, QVariant(QString()));
    }
    Global::LogInfo(QStringLiteral("电机信息上传,  设备ID:") + QString::number(entry.DeviceID) +
                        QStringLiteral(" MCU_UID:0x") + Hex(entry.McuUID, 16),
                    QStringLiteral("ParseDevId"));
    return true;
}

// ---- Feedback (type 2) ----

bool Motor_Driver::ParseFeedBack(const Motor_CanFrame& frame)
{
    NeedBytes(frame, kShortestFeedback);
    const std::span<const std::uint8_t> d = frame.Data;
    const std::uint32_t temp = d.size() == kFullReply ? BE16(d, 6) : 0;
    Motor_CmdFeedBack& fb = Data.FeedBack;
    fb.set_Position(Motor_Parameter::UIntToFloat(BE16(d, 0), -12.5f, 12.5f, kCodeBits));
    fb.set_Velocity(Motor_Parameter::UIntToFloat(BE16(d, 2), -50.0f, 50.0f, kCodeBits));
    fb.set_Torque(Motor_Parameter::UIntToFloat(BE16(d, 4), -200.0f, 200.0f, kCodeBits));
    fb.set_Temp(temp * 0.1);
    const int s = frame.Aux;
    fb.set_FaultFlag(s & 0x3F);
    fb.set_Fault_UnderVolt((s & 0x01) != 0);
    fb.set_Fault_OverCurr((s & 0x02) != 0);
    fb.set_Fault_OverTemp((s & 0x04) != 0);
    fb.set_Fault_EncoderMag((s & 0x08) != 0);
    fb.set_Fault_EncoderHall((s & 0x10) != 0);
    fb.set_Fault_Calibration((s & 0x20) != 0);
    fb.set_DevMode(static_cast<DEV_MODE>((s >> 6) & 3));
    if (Data.OtaState.IsOta())
    {
        OldFirmware.store(true);
    }
    return true;
}

// ---- Calibration (types 5, 15, 16) ----

bool Motor_Driver::ParseMotorCal(const Motor_CanFrame& frame)
{
    NeedBytes(frame, kFullReply);
    const std::span<const std::uint8_t> d = frame.Data;
    Motor_CmdEncoderCal& cal = Data.CalInfo.Cal;
    const int s = frame.Aux;
    QString text;
    if (s == 0)
    {
        cal.Offset.store(Float32(d, 0));
        text = QStringLiteral("校准偏移: ") + F4(cal.Offset.load());
    }
    else if (s == 1)
    {
        for (size_t i = 0; i < Motor_CmdEncoderCal::kHallCount; ++i)
        {
            cal.HallHigh[i].store(d[i] >> 4);
            cal.HallLow[i].store(d[i] & 0x0F);
        }
        cal.HallFault.store(d[6]);
        cal.Alarm.store(d[7]);
        text = QStringLiteral("霍尔故障: 0x") + Hex(d[6], 2) + QStringLiteral(", 告警: 0x") +
               Hex(d[7], 2);
    }
    else
    {
        text = QStringLiteral("无效状态! 0x") + Hex(static_cast<std::uint64_t>(s & 0xFF), 2);
    }
    cal.Text.Set(text);
    // The state goes last: a waiter woken by the reply before this one reads the state, and
    // then the offset or Hall bytes that came with it, never a state without its values.
    cal.State.store(s);
    cal.Event.Set();
    if (LogDetail())
    {
        Global::LogInfo(text, QStringLiteral("ParseMotorCal"));
    }
    return true;
}

bool Motor_Driver::ParseMotorCalIn(const Motor_CanFrame& frame)
{
    NeedBytes(frame, kFullReply);
    Motor_CmdEncoderCalIn& in = Data.CalInfo.CalIn;
    in.State.store(frame.Aux);
    in.Angle.store(Float32(frame.Data, 0));
    in.RotateAngle.store(Float32(frame.Data, 4));
    const QString text = QStringLiteral("当前角度: ") + F4(in.Angle.load()) +
                         QStringLiteral(", 旋转角度: ") + F4(in.RotateAngle.load());
    in.Text.Set(text);
    in.Event.Set();
    if (LogDetail())
    {
        Global::LogInfo(text, QStringLiteral("ParseMotorCalIn"));
    }
    return true;
}

bool Motor_Driver::ParseMotorCalResult(const Motor_CanFrame& frame)
{
    NeedBytes(frame, kFullReply);
    Motor_CmdEncoderCalResult& result = Data.CalInfo.CalResult;
    result.I.store(static_cast<std::uint16_t>(LE16(frame.Data, 0)));
    result.Ind1.store(static_cast<std::uint16_t>(LE16(frame.Data, 2)));
    result.Ind2.store(static_cast<std::uint16_t>(LE16(frame.Data, 4)));
    const QString text = QStringLiteral("I: ") + QString::number(result.I.load()) +
                         QStringLiteral(", Ind: ") + QString::number(result.Ind1.load()) +
                         QStringLiteral(", Ind: ") + QString::number(result.Ind2.load());
    result.Text.Set(text);
    result.Event.Set();
    if (LogDetail())
    {
        Global::LogInfo(text, QStringLiteral("ParseMotorCalResult"));
    }
    return true;
}
