// Motor_Driver: the data thread (link watch, identification, polling, timed stop) and the link
// operations it calls.

#include <exception>

#include "core/Global.h"
#include "core/NumberText.h"
#include "device/Motor_Driver.h"

namespace {
constexpr int kDataSleepMs = 1;
constexpr int kUnlinkedSleepMs = 50;
constexpr int kIdentifyWaitMs = 100;
constexpr double kAutoReadGapMs = 2.0;
} // namespace

void Motor_Driver::Thread_DataProc()
{
    MarkEngineThread();
    // The last seen link state starts true, so the first pass sees the link down and identifies.
    bool lastLink = true;
    bool lastTrace = false;
    std::uint64_t lastRunPoll = Now();
    std::uint64_t lastAutoRead = lastRunPoll;
    while (Running())
    {
        try
        {
            DataPass(lastLink, lastTrace, lastRunPoll, lastAutoRead);
        }
        catch (const std::exception& e)
        {
            Global::LogInfo(QString::fromUtf8(e.what()), QStringLiteral("Thread_DataProc"));
        }
    }
    m_threadsRunning.fetch_sub(1);
}

void Motor_Driver::DataPass(bool& lastLink, bool& lastTrace, std::uint64_t& lastRunPoll,
                            std::uint64_t& lastAutoRead)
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
    if (linked != lastLink)
    {
        lastLink = linked;
        OnLinkEdge(linked);
        if (!Running())
        {
            return;
        }
    }

    // The loss rule. Signed difference: a reply stamped after this pass's clock reading is fresh.
    if (!Data.InitState.IsInit() && !Global::IsDebug() && CommOK())
    {
        const auto sinceReply = static_cast<std::int64_t>(Now() - LastReplyTick.load());
        if (sinceReply >= kLinkLossMs)
        {
            set_CommOK(false);
        }
    }

    if (!CommOK())
    {
        SleepUnlessStopped(kUnlinkedSleepMs);
        return;
    }
    const bool tracing = IsTrace();
    if (tracing != lastTrace)
    {
        lastTrace = tracing;
        OnStateChanged.Raise(EVMODE::TRACE, QVariant(tracing));
    }
    if (!tracing)
    {
        const std::uint64_t now = Now();
        const std::optional<int> autoReadMs = AutoReadIntervalMs();
        if (!autoReadMs)
        {
            if (static_cast<std::int64_t>(now - lastRunPoll) >= kRunDataPollMs &&
                !Global::IsDebug())
            {
                lastRunPoll = now;
                ReadRunData(false);
            }
        }
        else if (static_cast<std::int64_t>(now - lastAutoRead) >= *autoReadMs)
        {
            lastAutoRead = now;
            ReadAllParamValue(false, kAutoReadGapMs);
        }
    }
    TimedRunPass();
}

void Motor_Driver::OnLinkEdge(bool linked)
{
    if (!linked)
    {
        GetDeviceInfo(true, DevID.load());
        if (!SleepUnlessStopped(kIdentifyWaitMs) || !Running())
        {
            return;
        }
        if (m_devList.Get().empty())
        {
            GetDeviceInfo(true);
        }
    }
    else
    {
        InitLink();
    }
    OnStateChanged.Raise(EVMODE::COMMSTA, QVariant(linked));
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

void Motor_Driver::StopTimedRun()
{
    RunTimerArmed.store(false);
}

std::optional<int> Motor_Driver::AutoReadIntervalMs() const
{
    // Automatic reading is a setting of the CAN parameter store, which the engine does not hold
    // yet: until it does, automatic reading is off and the run-data poll runs.
    return std::nullopt;
}

// The link initialisation, the run-data poll and the bulk read are built with the link
// operations. Until then they send nothing and report that nothing was done.

bool Motor_Driver::InitLink()
{
    return false;
}

bool Motor_Driver::ReadRunData(bool /*wait*/)
{
    return false;
}

bool Motor_Driver::ReadAllParamValue(bool /*wait*/, double /*gapMs*/)
{
    return false;
}

void Motor_Driver::ResetHandle() {}

void Motor_Driver::EmergencyStop() {}
