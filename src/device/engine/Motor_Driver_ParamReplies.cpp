// Motor_Driver: the parameter replies, on the receive thread: the servo parameters' write and
// read (types 8, 9) and the SDO objects' read and write (types 17, 18). Each files its reply into
// the table row and the reply record, and ends the waited request it answers (Judge, EndWait in
// Motor_Driver_Replies.cpp, which also dispatches them).

#include <algorithm>
#include <array>

#include "core/ExFunc.h"
#include "core/Global.h"
#include "core/TickMs.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/Motor_ReplyFields.h"

namespace {

using MotorReply::Hex;
using MotorReply::kFullReply;
using MotorReply::LE16;
using MotorReply::NeedBytes;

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
