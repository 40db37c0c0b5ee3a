#include "device/engine/CspTestRun.h"

#include <algorithm>
#include <chrono>

#include "core/Global.h"
#include "core/TickMs.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/RunRegistry.h"
#include "osc/OscPlotViewModel.h"

CspTestRun::CspTestRun(Motor_Driver& driver) : m_driver(driver)
{
    RunRegistry<CspTestRun>::Add(this);
}

CspTestRun::~CspTestRun()
{
    RunRegistry<CspTestRun>::Remove(this);
    Stop();
    Join();
}

bool CspTestRun::Begin(std::vector<double> positions, int intervalMs, CspTraceSetup trace,
                       std::function<void(int)> progress, std::function<void(int)> ended)
{
    if (positions.empty() || m_running.load())
    {
        return false;
    }
    Join(); // the previous thread has ended; release it
    // First: a stop raised from here on ends this run, even before its thread runs.
    m_token = m_driver.Stops.Take();
    m_endedByStop.store(false);
    m_noRecording.store(false);
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    m_running.store(true);
    m_thread =
        std::thread([this, positions = std::move(positions), intervalMs, trace = std::move(trace),
                     progress = std::move(progress), ended = std::move(ended)] {
            m_sentBase.store(m_driver.FastFramesWritten());
            RunHere(positions, intervalMs, trace, progress);
            const int sent = Sent(positions.size());
            Finish();
            if (m_token.Stopped())
            {
                m_endedByStop.store(true);
                // Said aloud: a run a stop ended must not look as if it had run to its end.
                Global::LogInfo(kStoppedText, kLogSource);
            }
            if (ended)
            {
                ended(sent);
            }
            m_running.store(false);
        });
    return true;
}

void CspTestRun::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Only this run's stream: a panel that goes while another one streams leaves it alone.
        if (m_running.load())
        {
            m_driver.CutStream();
        }
    }
    m_wake.notify_all();
}

void CspTestRun::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
    {
        m_thread.join();
    }
}

void CspTestRun::StopAll()
{
    RunRegistry<CspTestRun>::StopAll(&CspTestRun::Stop);
}

void CspTestRun::StopAndJoinAll()
{
    RunRegistry<CspTestRun>::StopAndJoinAll(&CspTestRun::Stop, &CspTestRun::Join);
}

bool CspTestRun::Pause(int ms)
{
    // A stop of the generation wakes this wait through Stop (the engine stops every run as it
    // raises a stop); the token is checked too, so a stop that came first ends it at once.
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms),
                            [this] { return m_stop || m_token.Stopped(); });
}

bool CspTestRun::Stopped()
{
    std::lock_guard lock(m_mutex);
    return m_stop || m_token.Stopped();
}

int CspTestRun::Sent(std::size_t count) const
{
    const std::uint64_t sent = m_driver.FastFramesWritten() - m_sentBase.load();
    return static_cast<int>(std::min<std::uint64_t>(sent, count));
}

void CspTestRun::RunHere(const std::vector<double>& positions, int intervalMs,
                         const CspTraceSetup& trace, const std::function<void(int)>& progress)
{
    Motor_Driver& driver = m_driver;
    if (Stopped())
    {
        return;
    }
    driver.TraceStop();
    if (!Pause(kStepPauseMs))
    {
        return;
    }
    driver.SDO_SetPosition(positions.front());
    if (!Pause(kStepPauseMs))
    {
        return;
    }
    driver.Run(driver.DevID.load());
    if (!Pause(kStepPauseMs))
    {
        return;
    }
    if (!driver.IsTrace())
    {
        Motor_CmdTrace& record = driver.Data.Trace;
        // A reply still pending from an earlier request must not pass for this one's.
        record.Event.Reset();
        // The rows of this run's configuration decode its samples, whatever traced before.
        record.Prms.Set(trace.Prms ? trace.Prms
                                   : std::make_shared<const Motor_CmdTrace::ParamList>());
        record.Text.Set(QString());
        driver.TraceConfig(trace.Freq, trace.Codes, trace.NeedBytes);
        record.Event.WaitFor(kTraceReplyWaitMs);
        if (trace.NeedRecording && !TraceTaken(record))
        {
            return;
        }
        if (Stopped())
        {
            return;
        }
        driver.TraceStart();
    }
    if (!Pause(kTraceStartPauseMs))
    {
        return;
    }
    if (trace.NeedRecording)
    {
        // A run that records streams nothing into a recording that never started.
        const std::shared_ptr<OscPlotViewModel> chart = driver.Data.RecPlot;
        int waited = 0;
        while (!chart || chart->Record.RowCount() == 0)
        {
            if (waited >= kRecordStartWaitMs)
            {
                m_noRecordingReason.Set(driver.Data.Trace.Text.Get());
                m_noRecording.store(true);
                return;
            }
            if (!Pause(kRecordPollMs))
            {
                return;
            }
            waited += kRecordPollMs;
        }
    }
    // The whole curve is queued before the stream starts, so queuing does not disturb its timing.
    // A cut from here on (a stop, a reset, a jog-off, Stop) keeps the stream from starting.
    const std::uint64_t cuts = driver.StreamCuts();
    driver.ClearFastQueue();
    m_sentBase.store(driver.FastFramesWritten());
    for (std::size_t i = 0; i < positions.size(); ++i)
    {
        if (i % kQueueCheckEvery == 0 && Stopped())
        {
            return;
        }
        driver.SDO_SetPositionFast(positions[i]);
    }
    driver.FastPeriodMs.store(intervalMs);
    {
        std::lock_guard lock(m_mutex);
        if (m_stop || m_token.Stopped() || !driver.StartFastStream(cuts))
        {
            return;
        }
    }
    while (driver.FastMode.load() && !Stopped())
    {
        Pause(kPollMs);
        if (progress)
        {
            progress(Sent(positions.size()));
        }
    }
}

bool CspTestRun::TraceTaken(const Motor_CmdTrace& record)
{
    // The drive's verdict on the whole configuration, its rate and its channels.
    for (int waited = 0;; waited += kRecordPollMs)
    {
        const Motor_Driver::TraceAnswer answer = m_driver.TraceConfigAnswer();
        if (answer == Motor_Driver::TraceAnswer::Accepted)
        {
            return true;
        }
        if (answer == Motor_Driver::TraceAnswer::Refused || waited >= kRecordStartWaitMs)
        {
            m_noRecordingReason.Set(record.Text.Get());
            m_noRecording.store(true);
            return false;
        }
        if (!Pause(kRecordPollMs))
        {
            return false;
        }
    }
}

void CspTestRun::Finish()
{
    Motor_Driver& driver = m_driver;
    driver.FastMode.store(false);
    driver.ClearFastQueue();
    const std::shared_ptr<OscPlotViewModel> chart = driver.Data.RecPlot;
    if (chart)
    {
        // A sample still on its way writes itself out at once.
        chart->Record.SetStartTick(static_cast<std::int64_t>(TickMs()) - chart->Record.Duration());
    }
    driver.TraceStop();
    driver.Reset(driver.DevID.load(), false, 0);
    driver.Data.Recording.store(false);
    if (chart)
    {
        // The rows of the last, partial batch reach the file too.
        chart->Record.Flush();
    }
}
