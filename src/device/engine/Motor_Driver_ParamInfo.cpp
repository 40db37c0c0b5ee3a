// Motor_Driver: the parameter information upload. ReadAllParamInfo runs on its caller's thread
// (the data thread during link initialisation, a pool task from the parameter grid); the replies
// are decoded on the receive thread into Data.ParamInfo under its mutex.

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/ExFunc.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"

namespace {

constexpr std::size_t kInfoReplyBytes = 8;
constexpr std::size_t kPayloadAt = 2;
constexpr int kSummaryKind = 9;
constexpr int kMaxGroup = 3;
constexpr int kTypeMask = 0x1F;

int LE16(std::span<const std::uint8_t> d, std::size_t at)
{
    return d[at] | (d[at + 1] << 8);
}

// The flags' names joined by ", " in the order of their values; "0" for none.
QString FlagText(int flags)
{
    QStringList names;
    for (int bit = 1; bit <= static_cast<int>(FLAG_PARA_ERROR::READ_PARA_NUM_MATCH); bit <<= 1)
    {
        if ((flags & bit) != 0)
        {
            names.append(EnumName(static_cast<FLAG_PARA_ERROR>(bit)));
        }
    }
    return names.isEmpty() ? QStringLiteral("0") : names.join(QStringLiteral(", "));
}

// The ASCII text of a name or text buffer up to its first zero byte; a buffer without one is
// malformed.
QString AsciiText(const QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf('\0');
    if (end < 0)
    {
        throw std::runtime_error("参数信息文本无结束符");
    }
    QString text;
    for (qsizetype i = 0; i < end; ++i)
    {
        const auto c = static_cast<std::uint8_t>(buffer[i]);
        text.append(c < 0x80 ? QChar(c) : QChar('?'));
    }
    return text;
}

// The numeric value of [in] buffer as [in] type, from the first bytes the type needs; a buffer
// shorter than that (or a type that is no number) gives false and leaves the entry as it was.
bool ConvValue(Motor_ParamInfo& entry, const QByteArray& buffer)
{
    const auto size = static_cast<qsizetype>(ExFunc::ValueBytes(entry.Type));
    if (size == 0 || buffer.size() < size)
    {
        return false;
    }
    std::int64_t i = 0;
    double f = 0.0;
    std::string text;
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(buffer.constData()), static_cast<std::size_t>(size));
    if (!ExFunc::UnsafeConvData(entry.Type, bytes, "0.##", i, f, text))
    {
        return false;
    }
    entry.Value = f;
    entry.ValueText = QString::fromStdString(text);
    return true;
}

// 10 to the power [in] exponent, by multiplying or dividing 1 by 10 once per unit, in single
// precision as the drive computes it.
float DecimalScale(int exponent)
{
    float x = 1.0f;
    for (int e = 0; e < exponent; ++e)
    {
        x *= 10.0f;
    }
    for (int e = 0; e > exponent; --e)
    {
        x /= 10.0f;
    }
    return x;
}

void Append(QByteArray& buffer, std::span<const std::uint8_t> d, bool start)
{
    if (start)
    {
        buffer.resize(0);
    }
    buffer.append(reinterpret_cast<const char*>(d.data() + kPayloadAt),
                  static_cast<qsizetype>(kInfoReplyBytes - kPayloadAt));
}

constexpr int Flag(FLAG_PARA_ERROR flag)
{
    return static_cast<int>(flag);
}

// One description reply as the piece decoders see it. entry is the item's list entry, null
// when the index lies outside its group.
struct InfoPiece
{
    Motor_CmdParamInfo& Info;
    Motor_ParamInfo* Entry;
    int Word;
    int Group;
    int LastKind;
    std::span<const std::uint8_t> Data;
    bool LogDetail;
};

// The flags a reply gets before its kind is looked at: it names another item or group than the
// reply before it, or an index outside its group.
int ContinuityFlags(const Motor_CmdParamInfo& info, int g, int i)
{
    if (i != info.LastIndex.load())
    {
        return Flag(FLAG_PARA_ERROR::POINT);
    }
    if (g != info.LastGroup.load())
    {
        return Flag(FLAG_PARA_ERROR::TYPE);
    }
    if (i >= info.Caps[static_cast<std::size_t>(g)])
    {
        return Flag(FLAG_PARA_ERROR::NUM);
    }
    return 0;
}

// With LogDetail on, the stored item under [in] label.
void LogStored(const InfoPiece& p, const QString& label)
{
    if (p.LogDetail)
    {
        Global::LogInfo(label + p.Entry->ToString(), QStringLiteral("ParseParameterInfo"));
    }
}

// [in,out] h becomes ITEM when [in] outOfSequence; returns whether the piece is in sequence.
bool InSequence(int& h, bool outOfSequence)
{
    if (outOfSequence)
    {
        h = Flag(FLAG_PARA_ERROR::ITEM);
    }
    return !outOfSequence;
}

// Kinds 0 to 2: the name in three pieces, stored with the third.
int NamePiece(const InfoPiece& p, int kind, int h)
{
    Motor_CmdParamInfo& info = p.Info;
    if (kind == 0)
    {
        Append(info.NameBuf, p.Data, true);
        return 0;
    }
    Append(info.NameBuf, p.Data, false);
    if (InSequence(h, p.LastKind != kind - 1) && kind == 2 && p.Entry != nullptr)
    {
        p.Entry->Name = AsciiText(info.NameBuf);
    }
    return h;
}

// Kind 3: type, and for writable numbers permission and range.
int AttributesPiece(const InfoPiece& p)
{
    // The drive describes every parameter as name, attributes, value: a lost attributes frame
    // would leave the value read as the wrong type, so each of these pieces also checks its
    // predecessor.
    int h = 0;
    InSequence(h, p.LastKind != 2);
    Motor_ParamInfo* entry = p.Entry;
    if (entry == nullptr)
    {
        return h;
    }
    const std::span<const std::uint8_t> d = p.Data;
    entry->Type = static_cast<DATA_TYPE>(d[7] & kTypeMask);
    if (p.Group == 2)
    {
        entry->Perm = (d[7] & 0xE0) >> 5;
        entry->Precision = 0.0;
        const float x = DecimalScale(static_cast<std::int8_t>(d[6]));
        entry->Minimum = static_cast<float>(static_cast<std::int16_t>(LE16(d, 2))) * x;
        entry->Maximum = static_cast<float>(static_cast<std::int16_t>(LE16(d, 4))) * x;
    }
    entry->Code = p.Word;
    return h;
}

// Kinds 4 and 5: the numeric value in two pieces, converted after each.
int NumberPiece(const InfoPiece& p, int kind, int h)
{
    Motor_CmdParamInfo& info = p.Info;
    if (kind == 4)
    {
        h = 0;
    }
    Append(info.ValueBuf, p.Data, kind == 4);
    if (!InSequence(h, p.LastKind != kind - 1) || p.Entry == nullptr)
    {
        return h;
    }
    if (p.Group <= 1)
    {
        return Flag(FLAG_PARA_ERROR::ITEM_MATCH); // a text item has no numeric value
    }
    if (ConvValue(*p.Entry, info.ValueBuf))
    {
        p.Entry->Code = p.Word;
        LogStored(p, QStringLiteral("数值参数: "));
    }
    return h;
}

// Kinds 6 to 8: the text value in three pieces, stored with the third.
int TextPiece(const InfoPiece& p, int kind, int h)
{
    Motor_CmdParamInfo& info = p.Info;
    if (kind == 6)
    {
        h = 0;
    }
    Append(info.TextBuf, p.Data, kind == 6);
    const int predecessor = kind == 6 ? 3 : kind - 1;
    if (!InSequence(h, p.LastKind != predecessor) || kind != 8 || p.Entry == nullptr)
    {
        return h;
    }
    if (p.Group > 1)
    {
        return Flag(FLAG_PARA_ERROR::ITEM_MATCH); // a numeric item has no text value
    }
    p.Entry->Text = AsciiText(info.TextBuf);
    p.Entry->Code = p.Word;
    p.Entry->Type = DATA_TYPE::STR;
    LogStored(p, QStringLiteral("字符参数: "));
    return h;
}

// The order count of group [in] g: index [in] i arriving in order counts; one beyond the items
// received so far means an item was skipped.
int OrderFlags(Motor_CmdParamInfo& info, int g, int i, int h)
{
    std::atomic<int>& received = info.Received[static_cast<std::size_t>(g)];
    const int n = received.load();
    if (i > n)
    {
        return Flag(FLAG_PARA_ERROR::POINT_CONT);
    }
    if (i == n)
    {
        received.store(n + 1);
    }
    return h;
}

} // namespace

// ---- Request ----

bool Motor_Driver::ReadParameterInfo()
{
    Data.ParamInfo.Reset();
    QuietExtraMs.store(kParamInfoQuietMs);
    const int dev = DevID.load();
    m_paramInfoDev.store(dev);
    const std::uint64_t uid = Data.DevInfo.McuUID();
    std::array<std::uint8_t, 8> data{};
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        data[i] = static_cast<std::uint8_t>(uid >> (8 * i));
    }
    Motor_CanFrame frame(dev, HostID.load(), CANCOM_MODE::PARAM_INFO);
    frame.Raw = Motor_CanFrame::Combine(dev, HostID.load(), CANCOM_MODE::PARAM_INFO, 0, data)
                    .value_or(frame.Raw);
    return PushFrame(frame);
}

// ---- Replies (receive thread) ----

bool Motor_Driver::ParseParameterInfo(const Motor_CanFrame& frame)
{
    if (!FromAddressed(frame, m_paramInfoDev.load()))
    {
        return false; // another drive's description is not this upload's
    }
    if (frame.Data.size() < kInfoReplyBytes)
    {
        throw std::runtime_error("回复数据长度不足: " + std::to_string(frame.Data.size()) + "/8");
    }
    const std::span<const std::uint8_t> d = frame.Data;
    const int k = frame.Aux;
    Motor_CmdParamInfo& info = Data.ParamInfo;
    // The summary first: its first two bytes are counts, not a parameter word.
    if (k == kSummaryKind)
    {
        ParseParamSummary(d);
        return true;
    }
    const int word = LE16(d, 0);
    const int g = word >> 12;
    const int i = word & 0x0FFF;
    if (g > kMaxGroup)
    {
        throw std::runtime_error("参数信息分组错误: " + std::to_string(g));
    }
    std::lock_guard lock(info.Mutex);
    std::array<std::vector<Motor_ParamInfo>*, 4> lists{&info.WStr, &info.RStr, &info.WParm,
                                                       &info.RParm};
    const auto group = static_cast<std::size_t>(g);
    Motor_ParamInfo* entry =
        i < info.Caps[group] ? &(*lists[group])[static_cast<std::size_t>(i)] : nullptr;
    const InfoPiece piece{info, entry, word, g, info.LastKind.load(), d, LogDetail()};
    int h = ContinuityFlags(info, g, i);
    if (k <= 2)
    {
        h = NamePiece(piece, k, h);
    }
    else if (k == 3)
    {
        h = AttributesPiece(piece);
    }
    else if (k <= 5)
    {
        h = NumberPiece(piece, k, h);
    }
    else if (k <= 8)
    {
        h = TextPiece(piece, k, h);
    }
    else
    {
        h = Flag(FLAG_PARA_ERROR::NO_TYPE);
    }
    h = OrderFlags(info, g, i, h);
    if (h != 0)
    {
        const int flags = info.ErrFlags.fetch_or(h) | h;
        Global::LogInfo(QStringLiteral("参数错误:") + FlagText(flags),
                        QStringLiteral("ParseParameterInfo"));
    }
    info.LastIndex.store(i);
    info.LastGroup.store(g);
    info.LastKind.store(k);
    return true;
}

void Motor_Driver::ParseParamSummary(std::span<const std::uint8_t> d)
{
    Motor_CmdParamInfo& info = Data.ParamInfo;
    const std::array<int, Motor_CmdParamInfo::kGroupCount> counts{d[2], d[3], LE16(d, 4),
                                                                  LE16(d, 6)};
    constexpr std::array<FLAG_PARA_ERROR, Motor_CmdParamInfo::kGroupCount> kMismatch{
        FLAG_PARA_ERROR::WRITE_STR_NUM_MATCH, FLAG_PARA_ERROR::READ_STR_NUM_MATCH,
        FLAG_PARA_ERROR::WRITE_PARA_NUM_MATCH, FLAG_PARA_ERROR::READ_PARA_NUM_MATCH};
    int h = 0;
    for (std::size_t g = 0; g < counts.size(); ++g)
    {
        if (counts[g] != info.Received[g].load())
        {
            h |= static_cast<int>(kMismatch[g]);
        }
    }
    // Errors of any reply fail the upload, not only the counts: a lost piece of an item leaves
    // the counts right and the item wrong.
    const int flags = info.ErrFlags.fetch_or(h) | h;
    const QString text =
        flags == 0 ? QStringLiteral("上传成功! echoNum:%1 timerNum:%2 wSTR:%3 rSTR:%4 wParm:%5 "
                                    "rParm:%6")
                         .arg(d[0])
                         .arg(d[1])
                         .arg(counts[0])
                         .arg(counts[1])
                         .arg(counts[2])
                         .arg(counts[3])
                   : QStringLiteral("上传失败! Err: ") + FlagText(flags);
    info.EchoNum.store(d[0]);
    info.TimerNum.store(d[1]);
    info.set_Status(text);
    info.DoneEvent.Set();
    Global::LogInfo(text, QStringLiteral("ParseParameterInfo"));
}

// ---- The upload and the table ----

bool Motor_Driver::ReadAllParamInfo()
{
    std::lock_guard serial(m_paramInfoMutex);
    QElapsedTimer timer;
    timer.start();
    Motor_CmdParamInfo& info = Data.ParamInfo;
    bool arrived = false;
    if (ReadParameterInfo())
    {
        // In slices, so that a closing engine ends the wait.
        constexpr int kSliceMs = 50;
        while (!arrived && timer.elapsed() < kParamInfoWaitMs && Running())
        {
            arrived = info.DoneEvent.WaitFor(kSliceMs);
        }
        // The extra quiet time was for the upload's burst: a drive that sent none must not
        // delay the next request's reply past its wait.
        QuietExtraMs.store(0);
    }
    // A summary that reports errors ends the wait but builds no table: a lost or garbled piece
    // would put rows with wrong codes, types or values in place of the ones in use.
    const bool ok = arrived && info.ErrFlags.load() == 0;
    if (ok)
    {
        ParamManager().set_Items(std::make_shared<const Motor_ParameterList>(ConvToParmTable()));
    }
    const Motor_ParameterSnapshot items = ParamManager().Items();
    Global::LogInfo(QStringLiteral("获取全部参数信息") +
                        (ok ? QStringLiteral("成功!") : QStringLiteral("失败!")) +
                        QStringLiteral(", 数量:") + QString::number(items ? items->size() : 0) +
                        QStringLiteral(", ") + QString::number(timer.elapsed()) +
                        QStringLiteral("ms"),
                    QStringLiteral("ReadAllParamInfo"));
    if (arrived && !ok)
    {
        Global::LogInfo(QStringLiteral("参数信息有误, 伺服参数表保持不变"),
                        QStringLiteral("ReadAllParamInfo"));
    }
    OnParamUpdate.Raise(ok, false);
    return ok;
}

Motor_ParameterList Motor_Driver::ConvToParmTable()
{
    Motor_Status& status = Data.MotorStatus;
    const std::array<std::pair<const char*, Guarded<Motor_ParameterPtr>*>, 7> runRows{{
        {"warnsta", &status.WarnRow},
        {"faultsta", &status.FaultRow},
        {"mechpos", &status.MechPosRow},
        {"mechvelf", &status.MechVelRow},
        {"elecoffset", &status.ElecOffsetRow},
        {"traj_vel", &status.TrajVelRow},
        {"traj_acc", &status.TrajAccRow},
    }};
    for (const auto& [name, ref] : runRows)
    {
        ref->Set(nullptr); // a row of the previous table must not stay in use
    }
    const Dict_ParameterSnapshot dicts = ParamManager().Dicts();
    Motor_CmdParamInfo& info = Data.ParamInfo;
    const int echoNum = info.EchoNum.load();
    const std::array<std::pair<const std::vector<Motor_ParamInfo>*, QString>, 4> groups{{
        {&info.WStr, QStringLiteral("读写")},
        {&info.RStr, QStringLiteral("只读")},
        {&info.WParm, QStringLiteral("设定")},
        {&info.RParm, QStringLiteral("只读")},
    }};
    Motor_ParameterList rows;
    std::lock_guard lock(info.Mutex);
    for (std::size_t g = 0; g < groups.size(); ++g)
    {
        int configured = 0;
        for (const Motor_ParamInfo& entry : *groups[g].first)
        {
            if (entry.Code == 0)
            {
                continue;
            }
            QString prop = groups[g].second;
            if (g == 2 && configured++ < echoNum)
            {
                prop = QStringLiteral("配置");
            }
            auto row = std::make_shared<Motor_Parameter>();
            row->set_Code(static_cast<std::uint16_t>(entry.Code));
            row->set_Name(entry.Name);
            row->set_Type(entry.Type);
            row->set_Prop(prop);
            row->set_Minimum(entry.Minimum);
            row->set_Maximum(entry.Maximum);
            if (dicts)
            {
                const auto dict =
                    std::find_if(dicts->begin(), dicts->end(),
                                 [&](const Dict_Parameter& d) { return d.Name == entry.Name; });
                if (dict != dicts->end())
                {
                    if (row->Desc().isEmpty())
                    {
                        row->set_Desc(dict->Desc);
                    }
                    if (row->Unit().isEmpty())
                    {
                        row->set_Unit(dict->Unit);
                    }
                    if (row->Group().isEmpty())
                    {
                        row->set_Group(dict->Group);
                    }
                }
            }
            const QString key = entry.Name.toLower().trimmed();
            for (const auto& [name, ref] : runRows)
            {
                if (key == QLatin1String(name))
                {
                    ref->Set(row); // a later row of the same name wins
                }
            }
            rows.push_back(std::move(row));
        }
    }
    Motor_ParamManager::ConvProp(rows);
    return rows;
}
