// Motor_Driver: the data thread (link watch, identification, polling, timed stop) and the link
// operations it calls.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>

#include "core/Global.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"

namespace {
constexpr int kDataSleepMs = 1;
constexpr int kUnlinkedSleepMs = 50;
constexpr int kIdentifyWaitMs = 100;
constexpr double kAutoReadGapMs = 2.0;
// The pauses of the link initialisation.
constexpr int kInitStartMs = 50;
constexpr int kInitRetryMs = 20;
constexpr int kInitFailedMs = 1000;
constexpr int kInitSucceededMs = 500;
constexpr int kInitEndMs = 100;
// The run-data walk starts over at this code.
constexpr int kRunDataFirstCode = 0x3000;
// The fault reset's pauses, and the emergency stop's repetitions and pauses.
constexpr int kResetPauseMs = 50;
constexpr int kStopRepeats = 5;
constexpr int kStopTraceGapMs = 10;
constexpr int kStopGapMs = 20;
} // namespace

void Motor_Driver::Thread_DataProc()
{
    MarkEngineThread();
    DataThreadState state;
    state.LastRunPoll = Now();
    state.LastAutoRead = state.LastRunPoll;
    while (Running())
    {
        try
        {
            DataPass(state);
        }
        catch (const std::exception& e)
        {
            Global::LogInfo(QString::fromUtf8(e.what()), QStringLiteral("Thread_DataProc"));
        }
    }
    m_threadsRunning.fetch_sub(1);
}

void Motor_Driver::DataPass(DataThreadState& state)
{
    if (!SleepUnlessStopped(kDataSleepMs))
    {
        return;
    }
    if (Data.OtaState.IsOta() || IsCalibration() || m_sendCount.load() > 0)
    {
        return;
    }
    const bool linked = CommOK();
    if (linked != state.LastLink)
    {
        state.LastLink = linked;
        if (!linked)
        {
            state.LastSearchAt = Now();
        }
        OnLinkEdge(linked);
        if (!Running())
        {
            return;
        }
        if (linked)
        {
            state.InitEndedAt = Now();
        }
    }

    // The loss rule: no reply for kLinkLossMs since the later of the last reply and the end of
    // the initialisation. Signed differences: a reply stamped after this pass's clock reading
    // is fresh.
    if (!Data.InitState.IsInit() && !Global::IsDebug() && CommOK())
    {
        const std::uint64_t now = Now();
        const auto sinceReply = static_cast<std::int64_t>(now - LastReplyTick.load());
        const auto sinceInit = static_cast<std::int64_t>(now - state.InitEndedAt);
        if (std::min(sinceReply, sinceInit) >= kLinkLossMs)
        {
            set_CommOK(false);
        }
    }

    if (!CommOK())
    {
        // A drive that was silent through the search (a cable pulled for a few seconds) is
        // looked for again, at most once per loss time, until it answers or the port closes.
        if (!linked && static_cast<std::int64_t>(Now() - state.LastSearchAt) >= kLinkLossMs)
        {
            state.LastSearchAt = Now();
            SearchForDrive();
            if (!Running())
            {
                return;
            }
        }
        // The timed stop counts on the engine's clock whatever the link: replies may be lost
        // while the drive still hears the commands, and a reset to a drive that cannot be
        // reached costs nothing.
        TimedRunPass();
        SleepUnlessStopped(kUnlinkedSleepMs);
        return;
    }
    const bool tracing = IsTrace();
    if (tracing != state.LastTrace)
    {
        state.LastTrace = tracing;
        OnStateChanged.Raise(EVMODE::TRACE, QVariant(tracing));
    }
    // The polls give way to a waited request (a write and its read-back from a view): they run
    // at the next pass after it.
    if (!tracing && m_waitedPending.load() == 0)
    {
        const std::uint64_t now = Now();
        const std::optional<int> autoReadMs = AutoReadIntervalMs();
        if (!autoReadMs)
        {
            if (static_cast<std::int64_t>(now - state.LastRunPoll) >= kRunDataPollMs &&
                !Global::IsDebug())
            {
                state.LastRunPoll = now;
                PollRunData();
            }
        }
        else if (static_cast<std::int64_t>(now - state.LastAutoRead) >= *autoReadMs)
        {
            state.LastAutoRead = now;
            ReadAllParamValue(false, kAutoReadGapMs);
        }
    }
    TimedRunPass();
}

void Motor_Driver::PollRunData()
{
    if (ReadRunData(false) || ReadRunData(true))
    {
        return;
    }
    ReadParameter(DevID.load(), RunDataCode.load());
}

void Motor_Driver::OnLinkEdge(bool linked)
{
    if (!linked)
    {
        if (!SearchForDrive())
        {
            return;
        }
    }
    else
    {
        InitLink();
    }
    OnStateChanged.Raise(EVMODE::COMMSTA, QVariant(linked));
}

bool Motor_Driver::SearchForDrive()
{
    GetDeviceInfo(true, DevID.load());
    if (!SleepUnlessStopped(kIdentifyWaitMs) || !Running())
    {
        return false;
    }
    if (m_devList.Get().empty())
    {
        GetDeviceInfo(true);
    }
    return true;
}

void Motor_Driver::TimedRunPass()
{
    const double limitSec = AutoStopSec.load();
    if (!RunTimerArmed.load() || limitSec <= 0.0)
    {
        return;
    }
    // 64-bit ticks throughout: no window of uptime in which the countdown stops counting.
    const auto elapsedMs = static_cast<std::int64_t>(Now() - RunStartTick.load());
    const double elapsedSec = static_cast<double>(elapsedMs) / 1000.0;
    set_CountdownTime(1.0 - elapsedSec / limitSec);
    if (elapsedSec < limitSec)
    {
        return;
    }
    StopTimedRun();
    Reset(DevID.load(), false, 0);
    OnStateChanged.Raise(EVMODE::AUTO, QVariant(false));
    if (LogDetail())
    {
        Global::LogInfo(QStringLiteral("计时自动停机! ") +
                            QString::fromStdString(NumberText::Format(limitSec, "0.#")) +
                            QStringLiteral("sec"),
                        QStringLiteral("Thread_DataProc"));
    }
}

void Motor_Driver::StartTimedRun()
{
    if (RunTimerArmed.load())
    {
        return;
    }
    // The start tick is stored before the flag, so whoever sees the flag sees this tick.
    RunStartTick.store(Now());
    RunTimerArmed.store(true);
}

bool Motor_Driver::ArmTimedStop(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0)
    {
        return false;
    }
    StopTimedRun();
    StartTimedRun();
    AutoStopSec.store(seconds);
    return true;
}

void Motor_Driver::StopTimedRun()
{
    RunTimerArmed.store(false);
}

std::optional<int> Motor_Driver::AutoReadIntervalMs() const
{
    const Motor_ParamManager& store = *m_paramManager;
    if (!store.AutoRead())
    {
        return std::nullopt;
    }
    // A text that is no whole number reads as 0 (every pass reads); a negative one likewise.
    const std::optional<std::int64_t> ms =
        NumberText::ParseInt64(store.ReadInvMs().toStdString(), NumberText::Style::Integer);
    return static_cast<int>(std::clamp<std::int64_t>(ms.value_or(0), 0, INT32_MAX));
}

// ---- Link initialisation ----

namespace {

// Clears IsInit however the initialisation ends (a stop, an exception), so the data thread's
// loss rule always comes back.
class InitGuard
{
public:
    explicit InitGuard(Motor_Init& init) : m_init(init) { m_init.set_IsInit(true); }
    ~InitGuard() { m_init.set_IsInit(false); }
    InitGuard(const InitGuard&) = delete;
    InitGuard& operator=(const InitGuard&) = delete;

private:
    Motor_Init& m_init;
};

// The drive's "AppCodeName" text with NUL characters trimmed from both ends.
QString TrimmedNuls(QString text)
{
    while (!text.isEmpty() && text.front() == QChar(0))
    {
        text.remove(0, 1);
    }
    while (!text.isEmpty() && text.back() == QChar(0))
    {
        text.chop(1);
    }
    return text;
}

// The product model the files and the oscilloscope name: the drive's text, where a text the
// drive could not spell ('?') names the default model.
QString ModelTextOf(const QString& text)
{
    const QString trimmed = TrimmedNuls(text);
    return trimmed.contains(QLatin1Char('?')) ? QStringLiteral("T35k") : trimmed;
}

} // namespace

bool Motor_Driver::InitLink()
{
    Motor_Init& init = Data.InitState;
    m_paramManager->set_AutoRead(false);
    init.set_Color(kInitRunningColor);
    const InitGuard guard(init);
    init.set_Step(INIT_STEP::初始化开始);
    // The model shown is this drive's, read by this initialisation, or none.
    Data.DevInfo.set_ProdModel(QString());
    // Likewise the run mode: until this drive reports it, nobody may act on an earlier one.
    Data.FeedBack.set_RunModeKnown(false);
    if (!SleepUnlessStopped(kInitStartMs))
    {
        return false;
    }

    init.set_Step(INIT_STEP::设备复位);
    EmergencyStop();
    Reset(DevID.load(), true, 0);

    init.set_Step(INIT_STEP::读取SDO参数);
    // The link is up once the drive answered every object; an object it refused is marked on
    // its row (and logged), and asking again would not change the answer.
    const auto readSdos = [this] {
        const Motor_ParameterSnapshot sdos = m_paramManager->SDOs();
        Motor_ParameterList rows;
        if (sdos)
        {
            std::copy_if(sdos->begin(), sdos->end(), std::back_inserter(rows),
                         [](const Motor_ParameterPtr& row) { return row && !row->IsWriteOnly(); });
        }
        return !rows.empty() && ReadSdoRows(rows, kSdoGapMs).Answered;
    };
    bool sdoOk = readSdos();
    for (int attempt = 1; !sdoOk && attempt < kInitTries && Running(); ++attempt)
    {
        SleepUnlessStopped(kInitRetryMs);
        sdoOk = readSdos();
    }

    init.set_Step(INIT_STEP::读取伺服参数属性);
    bool infoOk = Running() && ReadAllParamInfo();
    for (int attempt = 1; !infoOk && attempt < kInitTries && Running(); ++attempt)
    {
        SleepUnlessStopped(kInitRetryMs);
        infoOk = ReadAllParamInfo();
    }
    if (infoOk)
    {
        init.set_Step(INIT_STEP::读取伺服参数数值);
        ReadAllParamValue(true, kAutoReadGapMs);
    }

    const bool ok = sdoOk && infoOk;
    if (!ok)
    {
        init.set_Step(INIT_STEP::初始化失败);
        init.set_Color(kInitFailedColor);
        if (!SleepUnlessStopped(kInitFailedMs))
        {
            return false;
        }
    }
    else
    {
        init.set_Step(INIT_STEP::初始化成功);
        init.set_Color(kInitSucceededColor);
        const Motor_ParameterSnapshot items = m_paramManager->Items();
        if (items)
        {
            const auto it =
                std::find_if(items->begin(), items->end(), [](const Motor_ParameterPtr& row) {
                    return row && row->Name() == QStringLiteral("AppCodeName");
                });
            if (it != items->end())
            {
                if (const std::optional<QString> value = (*it)->Value())
                {
                    Data.MotorStatus.set_ModelText(ModelTextOf(*value));
                    Data.DevInfo.set_ProdModel(TrimmedNuls(*value));
                }
            }
        }
        if (!SleepUnlessStopped(kInitSucceededMs))
        {
            return false;
        }
    }
    init.set_Step(INIT_STEP::初始化结束);
    SleepUnlessStopped(kInitEndMs);
    return ok;
}

// ---- Run data ----

bool Motor_Driver::ReadRunData(bool rolling)
{
    if (!rolling)
    {
        Motor_Status& status = Data.MotorStatus;
        bool queued = false;
        for (Guarded<std::shared_ptr<Motor_Parameter>>* slot :
             {&status.MechPosRow, &status.MechVelRow, &status.SpareRow})
        {
            // An empty slot is refused by ReadParameter and sends nothing.
            queued = ReadParameter(slot->Get(), false) || queued;
        }
        return queued;
    }
    const Motor_ParameterSnapshot items = m_paramManager->Items();
    if (!items || items->empty() || !items->back())
    {
        return false;
    }
    int code = RunDataCode.load() + 1;
    if (code >= items->back()->Code())
    {
        code = kRunDataFirstCode;
    }
    RunDataCode.store(code);
    return ReadParameter(DevID.load(), code);
}

// ---- Fault reset and emergency stop ----

void Motor_Driver::ResetHandle()
{
    Reset(DevID.load(), true, 0);
    SleepUnlessStopped(kResetPauseMs);
    if (!IsTrace())
    {
        // The replies raise OnErrFlagUpdate, so the fault panels see the words after the reset.
        ReadParameter(Data.MotorStatus.WarnRow.Get(), false);
        ReadParameter(Data.MotorStatus.FaultRow.Get(), false);
        SleepUnlessStopped(kResetPauseMs);
    }
    Reset(DevID.load(), true, 0);
}

void Motor_Driver::EmergencyStop()
{
    if (LogDetail())
    {
        Global::LogInfo(QStringLiteral("软件急停!"), QStringLiteral("EmergencyStop"));
    }
    // A curve being streamed would keep the send thread on FastQueue until its end: the stream
    // is cut first (the send thread stops after the block it is writing, its pace woken) and the
    // rest of the curve is dropped, so the resets go out next. The send thread takes nothing
    // from SendQueue until the first reset is at its head: leaving the curve, it could otherwise
    // write a request queued behind the curve before the stop. (What the user asked for before
    // the stop was dropped from SendQueue when the stop began: RaiseStop.)
    m_holdSend.store(true);
    CutStream();
    for (int i = 0; i < kStopRepeats; ++i)
    {
        if (IsTrace())
        {
            TraceStop();
            SleepUnlessStopped(kStopTraceGapMs);
        }
        ResetFirst(DevID.load());
        ReleaseSendHold();
        SleepUnlessStopped(kStopGapMs);
    }
    ReleaseSendHold();
}

void Motor_Driver::ReleaseSendHold()
{
    {
        // Under the send thread's lock, so its wait cannot miss the release.
        std::lock_guard lock(m_sendMutex);
        m_holdSend.store(false);
    }
    m_sendCv.notify_one();
}

bool Motor_Driver::ResetFirst(int devid)
{
    // Reset(devid, false, 0), queued first.
    StopTimedRun();
    set_CountdownTime(0.0);
    if (LogDetail())
    {
        Global::LogInfo(QStringLiteral("进入Reset模式, devid:") + QString::number(devid),
                        QStringLiteral("Reset"));
    }
    Motor_CanFrame frame(devid, HostID.load(), CANCOM_MODE::RESET);
    m_motionExpect.Dev.store(devid);
    return PushFrameFirst(frame);
}

bool Motor_Driver::PushFrameFirst(const Motor_CanFrame& frame)
{
    if (!Running() || frame.Raw.empty())
    {
        return false;
    }
    if (LogCmdPack())
    {
        LogHis(QStringLiteral(">>"), QString::fromStdString(frame.ToString()), true);
    }
    {
        std::lock_guard lock(m_sendMutex);
        m_sendQueue.emplace_front(reinterpret_cast<const char*>(frame.Raw.data()),
                                  static_cast<qsizetype>(frame.Raw.size()));
        m_sendCount.store(static_cast<int>(m_sendQueue.size()));
    }
    m_sendCv.notify_one();
    return true;
}
