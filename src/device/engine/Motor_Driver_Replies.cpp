// Motor_Driver: the reply side of the CAN protocol, on the receive thread. ParseFrames splits a
// serial read, ParseData decodes each frame and dispatches it by communication type through a
// table of small parsers. Each parser checks the length of what it reads; a reply too short for
// its fields is an error (logged by ParseData, no event set), never read as zeros.

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <bit>
#include <exception>
#include <stdexcept>

#include "core/ExFunc.h"
#include "core/Global.h"
#include "core/NumberText.h"
#include "core/TickMs.h"
#include "device/engine/Motor_Driver.h"

namespace {

constexpr size_t kFullReply = 8;
constexpr size_t kShortestFeedback = 6;
constexpr int kCodeBits = 16;
constexpr int kStrPieces = 4;
constexpr int kPieceBytes = 4;
constexpr int kRunModeObject = 0x7005;

// The index of the piece that completes a read of a [in] type value: texts come in four pieces,
// numbers in as many 4-byte pieces as their size needs (two for the 8-byte types).
int LastReadPiece(DATA_TYPE type)
{
    if (type == DATA_TYPE::STR)
    {
        return kStrPieces - 1;
    }
    const int bytes = static_cast<int>(ExFunc::ValueBytes(type));
    return bytes <= kPieceBytes ? 0 : (bytes + kPieceBytes - 1) / kPieceBytes - 1;
}

// The drive's result code for a piece that arrived without the pieces before it; a read whose
// pieces do not arrive whole shows its text.
constexpr int kMissingPieceResult = 4;

enum class PieceStep
{
    More,   // taken; more pieces to come
    Whole,  // taken; the value is complete in the row's buffer
    Broken, // missing or out of order: the buffer is emptied, the piece dropped
};

// Appends [in] bytes as piece [in] index of [in,out] row's value. Piece 0 starts the value; any
// other piece is taken only when every piece before it is in the buffer.
PieceStep TakePiece(Motor_Parameter& row, int index, std::span<const std::uint8_t> bytes)
{
    const int last = LastReadPiece(row.Type());
    if (index == 0)
    {
        row.ClearBuffData();
    }
    else if (index > last || row.buffData().size() != static_cast<qsizetype>(index) * kPieceBytes)
    {
        row.ClearBuffData();
        return PieceStep::Broken;
    }
    row.AppendBuffData(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<qsizetype>(bytes.size())));
    return index == last ? PieceStep::Whole : PieceStep::More;
}

// A reply whose content the parser cannot file; ParseData logs its text.
class ReplyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

void NeedBytes(const Motor_CanFrame& frame, size_t count)
{
    if (frame.Data.size() < count)
    {
        throw ReplyError("回复数据长度不足: " + std::to_string(frame.Data.size()) + "/" +
                         std::to_string(count));
    }
}

std::uint64_t LE64(std::span<const std::uint8_t> bytes)
{
    std::uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i)
    {
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

int LE16(std::span<const std::uint8_t> bytes, size_t at)
{
    return bytes[at] | (bytes[at + 1] << 8);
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

QString Hex(std::uint64_t value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// Four bytes as upper-case hexadecimal pairs separated by blanks.
QString HexPairs(std::span<const std::uint8_t> bytes)
{
    QStringList pairs;
    for (std::uint8_t b : bytes)
    {
        pairs.append(Hex(b, 2));
    }
    return pairs.join(QLatin1Char(' '));
}

QString F4(double value)
{
    return QString::fromStdString(NumberText::Format(value, "f4"));
}

QString Bool(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QByteArray ToBytes(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// The result text of a parameter write or read status (bits 2-5 of the status byte).
QString ResultText(int result)
{
    static const std::array<const char*, 10> kTexts = {
        "成功",
        "失败-无此编号",
        "失败-不可更改",
        "失败-类型不匹配",
        "失败-漏帧",
        "失败-错帧",
        "失败-设置数据超范围",
        "失败-当前模式下不可修",
        "失败-当前模式下不可保存",
        "失败-保存失败",
    };
    if (result >= 0 && result < static_cast<int>(kTexts.size()))
    {
        return QString::fromUtf8(kTexts[static_cast<size_t>(result)]);
    }
    return QStringLiteral("失败-无此命令 ") + QString::number(result);
}

QString OperText(int oper)
{
    switch (oper)
    {
    case 0:
        return QStringLiteral("修改");
    case 1:
        return QStringLiteral("保存");
    case 2:
        return QStringLiteral("保存所有参数");
    default:
        return QString();
    }
}

// The first row of [in] rows that [in] match accepts.
template <typename Match>
Motor_ParameterPtr FindRow(const Motor_ParameterSnapshot& rows, Match match)
{
    if (!rows)
    {
        return nullptr;
    }
    const auto it = std::find_if(rows->begin(), rows->end(),
                                 [&](const Motor_ParameterPtr& row) { return row && match(*row); });
    return it == rows->end() ? nullptr : *it;
}

bool Empty(const Motor_ParameterSnapshot& rows)
{
    return !rows || rows->empty();
}

} // namespace

// ---- Dispatch ----

int Motor_Driver::ParseFrames(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
    {
        return 0;
    }
    QElapsedTimer timer;
    timer.start();
    const std::vector<std::vector<std::uint8_t>> frames = Motor_CanFrame::UnPackAT(bytes);
    int ok = 0;
    for (const std::vector<std::uint8_t>& frame : frames)
    {
        if (ParseData(frame))
        {
            ++ok;
        }
    }
    if (Global::IsDebug())
    {
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        Global::LogInfo(QStringLiteral("Bytes: %1, Frames: %2 OK:%3 %4ms")
                            .arg(bytes.size())
                            .arg(frames.size())
                            .arg(ok)
                            .arg(QString::fromStdString(NumberText::Format(ms, "0.000"))),
                        QStringLiteral("*"));
    }
    return ok;
}

bool Motor_Driver::FromAddressed(const Motor_CanFrame& frame, int dev)
{
    const int learnt = m_learntHost.load();
    const bool toUs = frame.HostID == HostID.load() || frame.HostID == HostIDAlt.load() ||
                      (learnt >= 0 && frame.HostID == learnt);
    const int addressed = dev < 0 ? DevID.load() : dev;
    if (toUs && frame.DevID == addressed)
    {
        return true;
    }
    m_repliesDropped.fetch_add(1);
    if (LogDetail())
    {
        // So that a drive answering to another host id, or under another id, shows why its
        // replies are not taken.
        const QString reason =
            !toUs ? QStringLiteral("主机ID不符: 0x") +
                        Hex(static_cast<std::uint64_t>(frame.HostID & 0xFF), 2)
                  : QStringLiteral("设备ID不符: ") + QString::number(frame.DevID) +
                        QStringLiteral(", 请求的设备: ") + QString::number(addressed);
        Global::LogInfo(QStringLiteral("回复已丢弃, ") + reason + QStringLiteral(", 类型:") +
                            QString::number(frame.Type) + QStringLiteral(" ; ") +
                            QString::fromStdString(frame.ToString()),
                        QStringLiteral("ParseData"));
    }
    return false;
}

Motor_Driver::Verdict Motor_Driver::Judge(Expectation& expect, int code, int sub)
{
    std::lock_guard gate(expect.Gate);
    Verdict verdict;
    verdict.Armed = expect.Armed.load();
    verdict.Armings = expect.Armings;
    verdict.Answers = !verdict.Armed || (expect.Code.load() == code &&
                                         (expect.Sub.load() < 0 || expect.Sub.load() == sub));
    return verdict;
}

void Motor_Driver::EndWait(Expectation& expect, const Verdict& verdict, AutoResetEvent& event,
                           ReplyOutcome outcome, int result, const QByteArray& value,
                           const QString& text)
{
    EndIfCurrent(expect, verdict, [&] {
        // Filled before the event is set: the waiter copies them once its wait ends.
        expect.Value.Set(value);
        expect.Text.Set(text);
        expect.Result.store(result);
        expect.Outcome.store(outcome);
        event.Set();
    });
}

bool Motor_Driver::ParseData(std::span<const std::uint8_t> frameBytes)
{
    using Parser = bool (Motor_Driver::*)(const Motor_CanFrame&);
    struct Entry
    {
        CANCOM_MODE Type;
        Parser Parse;
        // The expectation whose drive the reply must come from; null: any drive may answer.
        Expectation Motor_Driver::*Expect;
    };
    // Types 10, 11 to 14 and 19 belong to the trace, the firmware update and the parameter
    // information upload; like the unnamed types they count as link activity only, until those
    // parsers join this table.
    static constexpr Entry kTable[] = {
        {CANCOM_MODE::DEVICE_ID, &Motor_Driver::ParseDevId, nullptr},
        {CANCOM_MODE::FEEDBACK, &Motor_Driver::ParseFeedBack, &Motor_Driver::m_motionExpect},
        {CANCOM_MODE::ENCODER_CAL, &Motor_Driver::ParseMotorCal, &Motor_Driver::m_motionExpect},
        {CANCOM_MODE::PARAM_WRITE, &Motor_Driver::ParseParameterWrite,
         &Motor_Driver::m_paramSetExpect},
        {CANCOM_MODE::PARAM_READ, &Motor_Driver::ParseParameterRead,
         &Motor_Driver::m_paramGetExpect},
        {CANCOM_MODE::CAL_PROGRESS, &Motor_Driver::ParseMotorCalIn, &Motor_Driver::m_motionExpect},
        {CANCOM_MODE::CAL_RESULT, &Motor_Driver::ParseMotorCalResult,
         &Motor_Driver::m_motionExpect},
        {CANCOM_MODE::SDO_READ, &Motor_Driver::ParseSdoParameterRead,
         &Motor_Driver::m_sdoGetExpect},
        {CANCOM_MODE::SDO_WRITE, &Motor_Driver::ParseSdoParameterWrite,
         &Motor_Driver::m_sdoSetExpect},
        // Firmware update (Motor_Driver_Ota.cpp): filed from any drive, a boot loader may
        // answer under another id; the parsers log such a sender.
        {CANCOM_MODE::OTA_START, &Motor_Driver::PraseOTAStart, nullptr},
        {CANCOM_MODE::OTA_INFO, &Motor_Driver::PreaseOTAInfo, nullptr},
        {CANCOM_MODE::OTA_DATA, &Motor_Driver::PraseOTAIng, nullptr},
        {CANCOM_MODE::OTA_END, &Motor_Driver::PraseOTAEnd, nullptr},
        // Trace and parameter information upload: each parser takes only the replies of the
        // drive its request addressed (checked inside, against the drive recorded there).
        {CANCOM_MODE::AUTO_UPLOAD, &Motor_Driver::ParseUploadValue, nullptr},
        {CANCOM_MODE::PARAM_INFO, &Motor_Driver::ParseParameterInfo, nullptr},
    };

    Motor_CanFrame& frame = m_rxFrame;
    const bool ok = frame.Parse(frameBytes);
    const bool isTrace = frame.Type == static_cast<int>(CANCOM_MODE::AUTO_UPLOAD);
    if ((LogCmdPack() && !isTrace) || Global::IsDebug())
    {
        QString text = QString::fromStdString(frame.ToString());
        if (!ok)
        {
            text += QStringLiteral(" ; ") + QString::fromStdString(frame.Desc);
        }
        LogHis(QStringLiteral("<<"), text, true);
    }
    if (!ok)
    {
        return false;
    }
    LastReplyTick.store(Now());
    set_CommOK(true);

    const auto entry = std::find_if(std::begin(kTable), std::end(kTable), [&](const Entry& e) {
        return static_cast<int>(e.Type) == frame.Type;
    });
    if (entry == std::end(kTable))
    {
        return true;
    }
    if (entry->Expect != nullptr && !FromAddressed(frame, (this->*(entry->Expect)).Dev.load()))
    {
        // Another drive's reply, or one meant for another host: link activity, nothing filed.
        return true;
    }
    try
    {
        (this->*(entry->Parse))(frame);
    }
    catch (const std::exception& e)
    {
        Global::LogInfo(QString::fromUtf8(e.what()) + QStringLiteral(" Mode:") +
                            QString::number(frame.Type),
                        QStringLiteral("ParseData"));
        return false;
    }
    return true;
}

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

// ---- Servo parameters (types 8, 9) ----

bool Motor_Driver::ParseParameterWrite(const Motor_CanFrame& frame)
{
    NeedBytes(frame, kFullReply);
    if (Empty(ParamManager().Items()))
    {
        return false;
    }
    // The drive echoes the written code: while a write waits, a late reply to an earlier write
    // of another code (one that timed out) is filed nowhere, so it can neither end this write's
    // wait nor put its result in the record.
    Expectation& expect = m_paramSetExpect;
    const Verdict verdict = Judge(expect, LE16(frame.Data, 0));
    if (!verdict.Answers)
    {
        return false;
    }
    Motor_CmdParamSet& set = Data.Param.Set;
    const int s = frame.Aux;
    const int oper = s & 3;
    const int result = (s >> 2) & 0x0F;
    const QString full = OperText(oper) + ResultText(result);
    set.Oper.store(oper);
    set.Result.store(result);
    const QString text = result == 0 ? QString() : full;
    set.Text.Set(text);
    EndIfCurrent(expect, verdict, [&] {
        if (!verdict.Armed)
        {
            set.Event.Set();
        }
        else if (expect.Left.fetch_sub(1) - 1 <= 0 || result != 0)
        {
            // A write of several pieces gets one reply per piece: the wait ends on the last
            // one, or on the first refusal.
            expect.Left.store(0);
            expect.Value.Set({});
            expect.Text.Set(text);
            expect.Result.store(result);
            expect.Outcome.store(result == 0 ? ReplyOutcome::Value : ReplyOutcome::Refused);
            set.Event.Set();
        }
    });
    if (oper == static_cast<int>(PARAM_OPER::SAVE_ALL))
    {
        set.SaveEvent.Set();
    }
    if (LogDetail())
    {
        Global::LogInfo(full, QStringLiteral("ParseParameterWrite"));
    }
    return result == 0;
}

bool Motor_Driver::ParseParameterRead(const Motor_CanFrame& frame)
{
    NeedBytes(frame, kFullReply);
    const Motor_ParameterSnapshot items = ParamManager().Items();
    if (Empty(items))
    {
        return false;
    }
    const std::span<const std::uint8_t> d = frame.Data;
    Motor_CmdParamGet& get = Data.Param.Get;
    Expectation& expect = m_paramGetExpect;
    const int result = (frame.Aux >> 2) & 0x0F;
    const int code = LE16(d, 0);
    const std::span<const std::uint8_t> piece = d.subspan(4, 4);
    get.Result.store(result);
    get.Code.store(code);
    get.Type.store(d[2]);
    get.Piece.store(d[3]);
    QString text;
    if (result == 0)
    {
        text = QStringLiteral("参数编码: 0x") + Hex(static_cast<std::uint64_t>(code), 4) +
               QStringLiteral(", 类型:") + QString::number(d[2]) + QStringLiteral(" 数据: ") +
               HexPairs(piece);
    }
    else if (result == 1)
    {
        text = QStringLiteral("失败-无此功能码! 0x") + Hex(static_cast<std::uint64_t>(code), 4);
    }
    else
    {
        text = QString::number(result);
    }
    // Whether this reply may end the pending wait (always, while nobody waits).
    const Verdict verdict = Judge(expect, code);
    const bool answers = verdict.Answers;

    const Motor_ParameterPtr row =
        FindRow(items, [code](const Motor_Parameter& r) { return r.Code() == code; });
    if (!row)
    {
        text += QStringLiteral(" ; 数据库中未找到匹配索引");
        if (Global::IsDebug())
        {
            Global::LogInfo(text, QStringLiteral("ParseParameterRead"));
        }
        get.Text.Set(text);
        if (answers)
        {
            // A refusal stays a refusal also for a code the table does not list.
            EndWait(expect, verdict, get.Event,
                    result == 0 ? ReplyOutcome::Value : ReplyOutcome::Refused, result, {}, text);
        }
        return true;
    }
    if (result != 0)
    {
        // A refusal, in one piece or several, ends whatever value was being assembled.
        row->ClearBuffData();
        row->set_Status(text);
        get.Text.Set(text);
        if (answers)
        {
            EndWait(expect, verdict, get.Event, ReplyOutcome::Refused, result, {}, text);
        }
        return true;
    }
    switch (TakePiece(*row, d[3], piece))
    {
    case PieceStep::More:
        // Not complete yet: no event, and the row is not counted, so a value in pieces neither
        // ends a wait with part of its bytes nor counts twice in a bulk read.
        return true;
    case PieceStep::Broken:
        // A piece missing or out of order: the partial value is discarded, never shown.
        text += QStringLiteral(" ; 分段不完整, 已丢弃");
        row->set_Status(ResultText(kMissingPieceResult));
        get.Text.Set(text);
        if (LogDetail())
        {
            Global::LogInfo(text, QStringLiteral("ParseParameterRead"));
        }
        if (verdict.Armed && answers)
        {
            EndWait(expect, verdict, get.Event, ReplyOutcome::Broken, kMissingPieceResult, {},
                    text);
        }
        return true;
    case PieceStep::Whole:
        break;
    }
    const QByteArray value = row->buffData();
    const bool updated = row->Update(value, TickMs());
    text += QStringLiteral(" ; ") + row->Name() + QLatin1Char(' ') +
            row->Value().value_or(QString()) + QLatin1Char(' ') + Bool(updated);
    if (updated && get.Count.fetch_add(1) + 1 == get.Expected.load())
    {
        get.AllEvent.Set();
    }
    const int flags = static_cast<int>(static_cast<std::uint32_t>(row->ValueI()));
    if (row == Data.MotorStatus.WarnRow.Get())
    {
        OnErrFlagUpdate.Raise(0, flags);
    }
    if (row == Data.MotorStatus.FaultRow.Get())
    {
        OnErrFlagUpdate.Raise(1, flags);
    }
    const std::optional<QString> status = row->Status();
    if (status && !status->isEmpty())
    {
        row->set_Status(QString());
    }
    get.Text.Set(text);
    if (answers)
    {
        EndWait(expect, verdict, get.Event, updated ? ReplyOutcome::Value : ReplyOutcome::Broken,
                result, value, text);
    }
    return true;
}

// ---- SDO parameters (types 17, 18) ----

bool Motor_Driver::ParseSdoParameterWrite(const Motor_CanFrame& frame)
{
    NeedBytes(frame, kFullReply);
    const std::span<const std::uint8_t> d = frame.Data;
    Motor_CmdSdoSet& set = Data.ParamSDO.Set;
    const int result = frame.Aux & 0x0F;
    const int index = LE16(d, 0);
    const int sub = LE16(d, 2);
    QString text;
    if (result == 0)
    {
        text = QStringLiteral("参数索引: 0x") + Hex(static_cast<std::uint64_t>(index), 4) +
               QStringLiteral(", 子索引:") + QString::number(sub) + QStringLiteral(" 数据: ") +
               HexPairs(d.subspan(4, 4));
    }
    else if (result == 1)
    {
        text = QStringLiteral("失败-无此功能码! 0x") + Hex(static_cast<std::uint64_t>(index), 4) +
               QStringLiteral(", 子索引:") + QString::number(sub);
    }
    else
    {
        text = QString::number(result);
    }
    set.Result.store(result);
    set.Text.Set(text);
    if (const Verdict verdict = Judge(m_sdoSetExpect, index, sub); verdict.Answers)
    {
        EndWait(m_sdoSetExpect, verdict, set.Event,
                result == 0 ? ReplyOutcome::Value : ReplyOutcome::Refused, result, {}, text);
    }
    return true;
}

bool Motor_Driver::ParseSdoParameterRead(const Motor_CanFrame& frame)
{
    NeedBytes(frame, kFullReply);
    const Motor_ParameterSnapshot sdos = ParamManager().SDOs();
    if (Empty(sdos))
    {
        return false;
    }
    const std::span<const std::uint8_t> d = frame.Data;
    Motor_CmdSdoGet& get = Data.ParamSDO.Get;
    const int result = frame.Aux & 0x0F;
    const int index = LE16(d, 0);
    const int sub = LE16(d, 2);
    const QByteArray value = ToBytes(d.subspan(4, 4));
    get.Index.store(index);
    get.SubIndex.store(sub);
    get.Data.Set(value);
    QString text;
    if (result == 0)
    {
        text = QStringLiteral("参数索引: 0x") + Hex(static_cast<std::uint64_t>(index), 4) +
               QStringLiteral(", 子索引:") + QString::number(sub) + QStringLiteral(" 数据: ") +
               HexPairs(d.subspan(4, 4));
    }
    else if (result == 1)
    {
        text = QStringLiteral("失败-无此参数! 0x") + Hex(static_cast<std::uint64_t>(index), 4) +
               QStringLiteral(", 子索引:") + QString::number(sub);
    }
    else
    {
        text = QString::number(result);
    }
    const Motor_ParameterPtr row = FindRow(sdos, [index, sub](const Motor_Parameter& r) {
        return r.Code() == index && r.SubIndex() == sub;
    });
    if (!row)
    {
        text += QStringLiteral(" ; 数据库中未找到匹配索引");
        // The run mode is the drive's state, not a table row's: its read-back counts also when
        // the table does not list the object.
        if (result == 0 && index == kRunModeObject)
        {
            FileMotorProperty(index, value, 0.0);
        }
    }
    else if (result != 0)
    {
        row->set_Invalid(true);
        row->set_Status(text);
    }
    else
    {
        row->set_Invalid(false);
        const bool updated = row->Update(value, TickMs());
        text += QStringLiteral(" ; ") + row->Name() + QLatin1Char(' ') +
                row->Value().value_or(QString()) + QLatin1Char(' ') + Bool(updated);
        FileMotorProperty(index, value, row->ValueF());
        if (row->Status() != QStringLiteral("OK"))
        {
            row->set_Status(QStringLiteral("OK"));
        }
    }
    if (LogDetail())
    {
        Global::LogInfo(text, QStringLiteral("ParseSdoParameterRead"));
    }
    get.Text.Set(text);
    if (const Verdict verdict = Judge(m_sdoGetExpect, index, sub); verdict.Answers)
    {
        // A refusal stays a refusal also for an object the table does not list.
        EndWait(m_sdoGetExpect, verdict, get.Event,
                result != 0 ? ReplyOutcome::Refused : ReplyOutcome::Value, result, value, text);
    }
    if (result != 0)
    {
        // Counted before the answer, so whoever sees the batch answered sees its refusals.
        get.Refused.fetch_add(1);
    }
    if (get.Count.fetch_add(1) + 1 >= get.Expected.load())
    {
        get.AllEvent.Set();
    }
    return true;
}

void Motor_Driver::FileMotorProperty(int index, const QByteArray& value, double valueF)
{
    Motor_Property& prop = Data.Prop;
    const auto byte = [&value](int i) { return static_cast<std::uint8_t>(value.at(i)); };
    switch (index)
    {
    case 0x7005:
        Data.FeedBack.set_RunMode(static_cast<TRYRUN_MODE>(byte(0)));
        Data.FeedBack.set_RunModeKnown(true);
        break;
    case 0x7016:
        prop.EncLow.store(byte(0));
        prop.EncHigh.store(byte(1));
        prop.EncBits.store(byte(2));
        break;
    case 0x7017:
        prop.PolePairs.store(valueF);
        break;
    case 0x7018:
        prop.RatedCurrent.store(valueF);
        break;
    case 0x7019:
        prop.Ratio.store(valueF);
        break;
    case 0x701E:
        prop.ProtectCurrent.store(valueF);
        break;
    case 0x7020:
        prop.PhaseR.store(valueF);
        break;
    case 0x7021:
        prop.PhaseL.store(valueF);
        break;
    case 0x7022:
        prop.TorqueKT.store(valueF);
        break;
    case 0x7024:
        prop.MotorModel.store(byte(0));
        break;
    case 0x7025:
        prop.Flag7025.store(byte(0) == 1);
        break;
    case 0x7026:
        prop.Flag7026.store(byte(0) == 1);
        break;
    default:
        break;
    }
}
