// Motor_Driver: the bulk parameter operations (read all, write and verify, write all) and the
// motor operations on the drive's vendor SDO objects.
//
// The bulk reads are not acknowledged one by one: the frames are paced on the caller's thread (a
// sleep, then a short spin), so their spacing on the queue is exact to the millisecond, and the
// receive thread counts the replies into the reply record and sets its AllEvent when the count
// reaches the rows expected.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <thread>

#include "core/ExFunc.h"
#include "core/Global.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr double kTextExtraGapMs = 2.0;
constexpr int kVerifyPauseMs = 20;
constexpr int kRowPauseMs = 20;
constexpr int kSaveWaitMs = 1000;
constexpr int kQuietExtraBulkMs = 50;
// How often a bulk read's wait looks whether the engine is stopping.
constexpr std::int64_t kStopCheckMs = 20;

// The vendor objects of the run modes and the motor.
constexpr int kRunModeIndex = 0x7005;
constexpr int kCurrentAIndex = 0x7006;
constexpr int kCurrentBIndex = 0x7007;
constexpr int kOpenLoopAIndex = 0x7008;
constexpr int kOpenLoopBIndex = 0x7009;
constexpr int kVelocityIndex = 0x700A;
constexpr int kPositionIndex = 0x7013;
constexpr int kEncoderIndex = 0x7016;
constexpr int kPolePairsIndex = 0x7017;
constexpr int kRatedCurrentIndex = 0x7018;
constexpr int kRatioIndex = 0x7019;
constexpr int kProtectIndex = 0x701E;
constexpr int kPhaseRIndex = 0x7020;
constexpr int kPhaseLIndex = 0x7021;
constexpr int kTorqueKTIndex = 0x7022;
constexpr int kModelIndex = 0x7024;
constexpr std::uint8_t kJogMode = 7;
constexpr float kJogSpeedMin = -50.0f;
constexpr float kJogSpeedMax = 50.0f;
constexpr int kJogCodeBits = 16;

using Float32Bytes = std::array<std::uint8_t, 4>;

Float32Bytes Float32LE(double value)
{
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

QString Number(double value)
{
    return QString::fromStdString(NumberText::RoundTrip(value));
}

bool HasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// "成功!" or "失败!", ", 数量:", count, ", ", ms, "ms" after [in] head.
QString OutcomeText(const QString& head, bool ok, int count, std::uint64_t ms)
{
    return head + (ok ? QStringLiteral("成功!") : QStringLiteral("失败!")) +
           QStringLiteral(", 数量:") + QString::number(count) + QStringLiteral(", ") +
           QString::number(ms) + QStringLiteral("ms");
}

QString WriteAllText(const Motor_Driver::WriteAllResult& result, std::uint64_t ms)
{
    return QStringLiteral("写入参数") +
           (result.Ok ? QStringLiteral("成功!") : QStringLiteral("失败!")) +
           QStringLiteral(", 数量:") + QString::number(result.Count) + QStringLiteral(", 成功:") +
           QString::number(result.Succeeded) + QStringLiteral(", ") + QString::number(ms) +
           QStringLiteral("ms");
}

} // namespace

// ---- Bulk reads ----

bool Motor_Driver::PacedRead(const Motor_ParameterList& rows, double gapMs, double textExtraMs,
                             std::atomic<int>& expected, std::atomic<int>& count,
                             AutoResetEvent& all,
                             const std::function<void(const Motor_Parameter&)>& request,
                             std::uint64_t& elapsedMs)
{
    const std::uint64_t start = Now();
    QuietExtraMs.store(kQuietExtraBulkMs);
    // Expected first and the event reset last: a late reply counted in between cannot leave the
    // event set for this batch.
    expected.store(static_cast<int>(rows.size()));
    count.store(0);
    all.Reset();
    Steady::time_point waitEnd = Steady::now();
    for (const Motor_ParameterPtr& row : rows)
    {
        if (!Running())
        {
            break;
        }
        // A waited request goes first: the batch holds its next frame until that request is
        // over, and the gap starts again from there.
        if (m_waitedPending.load() > 0)
        {
            while (m_waitedPending.load() > 0 && SleepUnlessStopped(1))
            {}
            waitEnd = Steady::now();
        }
        request(*row);
        const double gap = row->Type() == DATA_TYPE::STR ? gapMs + textExtraMs : gapMs;
        const auto due = waitEnd + std::chrono::duration_cast<Steady::duration>(
                                       std::chrono::duration<double, std::milli>(gap));
        // A plain sleep is far coarser than the 2 ms gap the drive needs: the pace sleeps most of
        // it and spins the end.
        PaceUntil(due);
        waitEnd = Steady::now();
    }
    // One wait for the whole batch, in slices, so that closing the engine does not wait for a
    // silent drive's full time-out on the data thread.
    const auto waitMs = static_cast<int>(static_cast<double>(rows.size()) * gapMs);
    const Steady::time_point deadline =
        Steady::now() + std::chrono::milliseconds(waitMs + kBulkWaitExtraMs);
    bool ok = false;
    while (!ok && Running())
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0)
        {
            break;
        }
        ok = all.WaitFor(static_cast<int>(std::min<std::int64_t>(left, kStopCheckMs)));
    }
    ok = ok || all.WaitFor(0);
    elapsedMs = Now() - start;
    return ok;
}

bool Motor_Driver::ReadAllParamValue(bool all, double gapMs)
{
    const Motor_ParameterSnapshot items = m_paramManager->Items();
    if (!items || items->empty())
    {
        return false;
    }
    Motor_ParameterList rows;
    std::copy_if(items->begin(), items->end(), std::back_inserter(rows),
                 [all](const Motor_ParameterPtr& row) { return row && (all || row->IsRead()); });
    return ReadAllParamValue(rows, gapMs);
}

bool Motor_Driver::ReadAllParamValue(const Motor_ParameterList& rows, double gapMs)
{
    if (rows.empty())
    {
        return false;
    }
    Motor_CmdParamGet& get = Data.Param.Get;
    get.Batch.Set(rows);
    std::uint64_t ms = 0;
    const bool ok = PacedRead(
        rows, gapMs, kTextExtraGapMs, get.Expected, get.Count, get.AllEvent,
        [this](const Motor_Parameter& row) { ReadParameter(DevID.load(), row.Code()); }, ms);
    if (LogDetail())
    {
        Global::LogInfo(
            OutcomeText(QStringLiteral("批量读取参数"), ok, static_cast<int>(rows.size()), ms),
            QStringLiteral("ReadAllParamValue"));
    }
    return ok;
}

bool Motor_Driver::ReadAllSdoValue(bool all, double /*gapMs*/)
{
    const Motor_ParameterSnapshot sdos = m_paramManager->SDOs();
    if (!sdos || sdos->empty())
    {
        return false;
    }
    Motor_ParameterList rows;
    std::copy_if(sdos->begin(), sdos->end(), std::back_inserter(rows),
                 [all](const Motor_ParameterPtr& row) {
                     return row && !row->IsWriteOnly() && (all || !row->Invalid());
                 });
    // The drive answers SDO reads at its own pace: the gap is fixed.
    return ReadAllSdoValue(rows, kSdoGapMs);
}

bool Motor_Driver::ReadAllSdoValue(const Motor_ParameterList& rows, double gapMs)
{
    const SdoReadOutcome outcome = ReadSdoRows(rows, gapMs);
    return outcome.Answered && outcome.Refused == 0;
}

Motor_Driver::SdoReadOutcome Motor_Driver::ReadSdoRows(const Motor_ParameterList& rows,
                                                       double gapMs)
{
    if (rows.empty())
    {
        return {};
    }
    Motor_CmdSdoGet& get = Data.ParamSDO.Get;
    get.Refused.store(0);
    std::uint64_t ms = 0;
    const bool answered = PacedRead(
        rows, gapMs, 0.0, get.Expected, get.Count, get.AllEvent,
        [this](const Motor_Parameter& row) {
            ReadSdoParameter(DevID.load(), row.Code(), row.SubIndex());
        },
        ms);
    const SdoReadOutcome outcome{answered, get.Refused.load()};
    if (LogDetail() || outcome.Refused > 0)
    {
        QString text =
            OutcomeText(QStringLiteral("读取SDO参数信息"), answered && outcome.Refused == 0,
                        static_cast<int>(rows.size()), ms);
        if (outcome.Refused > 0)
        {
            text += QStringLiteral(", 拒绝:") + QString::number(outcome.Refused);
        }
        Global::LogInfo(text, QStringLiteral("ReadAllSdoValue"));
    }
    // The rows hold what this drive answered, refusals marked: the pages judge them row by row.
    OnParamUpdate.Raise(false, answered);
    return outcome;
}

// ---- Write and verify ----

bool Motor_Driver::SetValueVerified(const Motor_Parameter& row)
{
    const QString value = row.Value().value_or(QString());
    const QString valSet = row.ValSet().value_or(QString());
    const DATA_TYPE type = row.Type();
    if (type == DATA_TYPE::STR)
    {
        return value == valSet;
    }
    // The set text as the drive stores it: through the row's type, so a float compares at the
    // precision it travels in and a hexadecimal text by its value.
    const std::string setText = valSet.toStdString();
    const std::optional<std::vector<std::uint8_t>> bytes =
        ExFunc::MakeData(row.DataType().toStdString(), std::string_view(setText));
    std::int64_t i = 0;
    double f = 0.0;
    std::string text;
    if (!bytes || bytes->empty() ||
        !ExFunc::UnsafeConvData(type, *bytes, row.ValFmt().value_or(QString()).toStdString(), i, f,
                                text))
    {
        return value == valSet;
    }
    if (type == DATA_TYPE::F32 || type == DATA_TYPE::F64)
    {
        return f == row.ValueF();
    }
    return i == row.ValueI();
}

bool Motor_Driver::WriteAndVerify(const Motor_ParameterPtr& row, bool clearSet, bool readBack,
                                  const std::function<bool()>& write,
                                  const std::function<bool()>& read)
{
    if (!row)
    {
        return false;
    }
    bool verified = false;
    if (write())
    {
        if (!readBack)
        {
            // Nothing to read back: the drive's acceptance is all there is to know.
            verified = true;
        }
        else
        {
            const bool readOk = read();
            SleepUnlessStopped(kVerifyPauseMs);
            verified = readOk && SetValueVerified(*row);
        }
    }
    if (verified && clearSet && HasText(row->ValSet()))
    {
        row->set_ValSet(QString());
    }
    row->set_SetColor(verified ? Motor_Parameter::kColorVerified : Motor_Parameter::kColorFailed);
    return verified;
}

bool Motor_Driver::WriteReadSvrParameter(const Motor_ParameterPtr& row, bool clearSet)
{
    return WriteAndVerify(
        row, clearSet, true, [&] { return WriteParameter(row, false, true); },
        // True only with a whole value the drive sent: a refused read leaves the old value in
        // the row, which verifies nothing.
        [&] { return ReadParameter(row, true); });
}

bool Motor_Driver::WriteReadSdoParameter(const Motor_ParameterPtr& row, bool clearSet)
{
    // A write-only object refuses every read-back, so it could never verify.
    const bool readBack = row && !row->IsWriteOnly();
    return WriteAndVerify(
        row, clearSet, readBack, [&] { return WriteSdoParameter(row, true); },
        [&] { return ReadSdoParameter(row, true) && !row->Invalid(); });
}

// ---- Write all ----

Motor_Driver::WriteAllResult Motor_Driver::WriteAllParamValue(bool clearSet, double /*gap*/)
{
    const Motor_ParameterSnapshot items = m_paramManager->Items();
    if (!items || items->empty())
    {
        return {};
    }
    Motor_ParameterList rows;
    std::copy_if(items->begin(), items->end(), std::back_inserter(rows),
                 [](const Motor_ParameterPtr& row) {
                     return row && row->Prop() == QStringLiteral("设定") && HasText(row->ValSet());
                 });
    if (rows.empty())
    {
        return {true, 0, 0};
    }
    const std::uint64_t start = Now();
    Data.Param.Set.SaveEvent.Reset();
    int succeeded = 0;
    for (const Motor_ParameterPtr& row : rows)
    {
        succeeded += WriteReadSvrParameter(row, clearSet) ? 1 : 0;
        SleepUnlessStopped(kRowPauseMs);
    }
    // Saved even when rows failed; the outcome of the save is not part of the result.
    constexpr std::array<std::uint8_t, 4> kNoValue{};
    WriteParameter(DevID.load(), 0, DATA_TYPE::U8, kNoValue, PARAM_OPER::SAVE_ALL);
    Data.Param.Set.SaveEvent.WaitFor(kSaveWaitMs);
    const WriteAllResult result{succeeded == static_cast<int>(rows.size()),
                                static_cast<int>(rows.size()), succeeded};
    Global::LogInfo(WriteAllText(result, Now() - start), QStringLiteral("WriteAllParamValue"));
    return result;
}

Motor_Driver::WriteAllResult Motor_Driver::WriteAllSdoValue(bool /*clearSet*/, double /*gap*/)
{
    const Motor_ParameterSnapshot sdos = m_paramManager->SDOs();
    if (!sdos || sdos->empty())
    {
        return {};
    }
    Motor_ParameterList rows;
    std::copy_if(sdos->begin(), sdos->end(), std::back_inserter(rows),
                 [](const Motor_ParameterPtr& row) {
                     return row && !row->Invalid() && HasText(row->ValSet());
                 });
    if (rows.empty())
    {
        return {true, 0, 0};
    }
    const std::uint64_t start = Now();
    int succeeded = 0;
    for (const Motor_ParameterPtr& row : rows)
    {
        // A verified SDO row always gives up its set value.
        succeeded += WriteReadSdoParameter(row, true) ? 1 : 0;
        SleepUnlessStopped(kRowPauseMs);
    }
    const WriteAllResult result{succeeded == static_cast<int>(rows.size()),
                                static_cast<int>(rows.size()), succeeded};
    Global::LogInfo(WriteAllText(result, Now() - start), QStringLiteral("WriteAllSdoValue"));
    return result;
}

// ---- Motor operations on the vendor SDO objects ----

bool Motor_Driver::SDO_SetRunMode(TRYRUN_MODE mode)
{
    const std::array<std::uint8_t, 4> data{static_cast<std::uint8_t>(mode), 0, 0, 0};
    return WriteSdoParameter(DevID.load(), kRunModeIndex, 0, data, true, false);
}

bool Motor_Driver::SDO_JOG(bool on, float speed)
{
    // Clamped to the range; a jog-on at a speed that is no number is not sent.
    const std::optional<std::int32_t> speedCode =
        Motor_Parameter::CommandCode(speed, kJogSpeedMin, kJogSpeedMax, kJogCodeBits);
    if (on && !speedCode)
    {
        return false;
    }
    const std::int32_t code = on ? *speedCode : 0;
    if (!on)
    {
        // A jog-off never waits behind a streamed curve: the stream ends and the jog-off goes
        // next.
        CutStream();
    }
    if (LogDetail())
    {
        Global::LogInfo((on ? QStringLiteral("JOG+测试") : QStringLiteral("JOG-测试")) +
                            QLatin1Char(' ') + QString::number(code),
                        QStringLiteral("SDO_JOG"));
    }
    const std::array<std::uint8_t, 4> data{kJogMode, static_cast<std::uint8_t>(on ? 1 : 0),
                                           static_cast<std::uint8_t>(code >> 8),
                                           static_cast<std::uint8_t>(code & 0xFF)};
    return WriteSdoParameter(DevID.load(), kRunModeIndex, 0, data, false, false);
}

bool Motor_Driver::SDO_SetPosition(double pos)
{
    return WriteSdoParameter(DevID.load(), kPositionIndex, 0, Float32LE(pos), false, false);
}

bool Motor_Driver::SDO_SetPositionFast(double pos)
{
    return WriteSdoParameter(DevID.load(), kPositionIndex, 0, Float32LE(pos), false, true);
}

bool Motor_Driver::SDO_SetVelocity(double v)
{
    return WriteSdoParameter(DevID.load(), kVelocityIndex, 0, Float32LE(v), false, false);
}

bool Motor_Driver::SDO_SetCurrent(double a, double b)
{
    WriteSdoParameter(DevID.load(), kCurrentAIndex, 0, Float32LE(a), false, false);
    return WriteSdoParameter(DevID.load(), kCurrentBIndex, 0, Float32LE(b), false, false);
}

bool Motor_Driver::SDO_SetOpenLoop(double a, double b)
{
    WriteSdoParameter(DevID.load(), kOpenLoopAIndex, 0, Float32LE(a), false, false);
    return WriteSdoParameter(DevID.load(), kOpenLoopBIndex, 0, Float32LE(b), false, false);
}

bool Motor_Driver::SDO_SetProtect(double current)
{
    Global::LogInfo(QStringLiteral("设置电机保护电流: ") +
                        QString::fromStdString(NumberText::Format(current, "f3")) +
                        QStringLiteral("A"),
                    QStringLiteral("SDO_SetProtect"));
    return WriteSdoParameter(DevID.load(), kProtectIndex, 0, Float32LE(current), false, false);
}

bool Motor_Driver::SDO_SetEncoder(int low, int high, int bits)
{
    Global::LogInfo(QStringLiteral("设置编码器类型: 低速端:") + QString::number(low) +
                        QStringLiteral(", 高速端:") + QString::number(high) +
                        QStringLiteral(", Bits:") + QString::number(bits),
                    QStringLiteral("SDO_SetEncoder"));
    const std::array<std::uint8_t, 4> data{static_cast<std::uint8_t>(low),
                                           static_cast<std::uint8_t>(high),
                                           static_cast<std::uint8_t>(bits), 0};
    return WriteSdoParameter(DevID.load(), kEncoderIndex, 0, data, true, false);
}

bool Motor_Driver::SDO_SetMotorParam(int model, double polePairs, double ratedCurrent, double ratio,
                                     double r, double l, double kt)
{
    Global::LogInfo(
        QStringLiteral("设置电机参数: ") + QString::number(model) + QStringLiteral(", 极对数:") +
            Number(polePairs) + QStringLiteral(", 额定电流:") + Number(ratedCurrent) +
            QStringLiteral(", 减速比:") + Number(ratio) + QStringLiteral(" R:") + Number(r) +
            QStringLiteral(" L:") + Number(l) + QStringLiteral(" KT:") + Number(kt),
        QStringLiteral("SDO_SetMotorParam"));
    QuietExtraMs.store(kQuietExtraBulkMs);
    const int dev = DevID.load();
    const std::array<std::uint8_t, 2> modelBytes{static_cast<std::uint8_t>(model & 0xFF),
                                                 static_cast<std::uint8_t>((model >> 8) & 0xFF)};
    WriteSdoParameter(dev, kPolePairsIndex, 0, Float32LE(polePairs), false, false);
    WriteSdoParameter(dev, kModelIndex, 0, modelBytes, false, false);
    WriteSdoParameter(dev, kRatedCurrentIndex, 0, Float32LE(ratedCurrent), false, false);
    WriteSdoParameter(dev, kRatioIndex, 0, Float32LE(ratio), false, false);
    WriteSdoParameter(dev, kPhaseRIndex, 0, Float32LE(r), false, false);
    WriteSdoParameter(dev, kPhaseLIndex, 0, Float32LE(l), false, false);
    WriteSdoParameter(dev, kTorqueKTIndex, 0, Float32LE(kt), false, false);
    return true;
}

bool Motor_Driver::SDO_GetMotorParam()
{
    constexpr std::array<int, 7> kObjects{kPolePairsIndex, kRatedCurrentIndex, kRatioIndex,
                                          kPhaseRIndex,    kPhaseLIndex,       kTorqueKTIndex,
                                          kModelIndex};
    int read = 0;
    for (const int index : kObjects)
    {
        // Every object is asked, also after a refusal, so each row shows what the drive said.
        if (ReadSdoWaited(DevID.load(), index, 0).Outcome == ReplyOutcome::Value)
        {
            ++read;
        }
    }
    return read == static_cast<int>(kObjects.size());
}
