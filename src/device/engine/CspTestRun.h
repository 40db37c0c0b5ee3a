#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>

#include "bus/StopGeneration.h"
#include "core/Guarded.h"
#include "records/Motor_CmdTrace.h"

class Motor_Driver;

// What the trace of a curve-following run is configured with: the REC configuration's rate,
// bound codes, sample size and channel rows, copied on the UI thread when the run starts, so the
// run never reads a configuration the editor may be changing.
struct CspTraceSetup
{
    int Freq = 100;
    std::vector<int> Codes;
    int NeedBytes = 0;
    // Per channel the bound row or null; the sample decoder takes this very list.
    std::shared_ptr<const Motor_CmdTrace::ParamList> Prms;
    // The curve streams only once the recording holds its first sample: a trace the drive
    // refused, or one that sends nothing, ends the run before any position of the curve.
    bool NeedRecording = false;
};

// One panel's curve-following run on a dedicated thread of its own: the trace stopped, the first
// position, run, the trace configured and started, then the whole curve queued on the driver's
// fast send queue and streamed by its send thread at the interval, while the recording takes the
// samples. The run ends with the curve, on Stop (the rest of the curve is dropped), on the
// emergency stop (fast mode off, StopAll) and at shutdown (StopAndJoinAll); it then stops the
// trace, resets the drive, switches the recording off and writes the rows still buffered.
//
// Threads: Begin, Stop and Join on the owner's (UI) thread, StopAll from any; the callbacks run
// on the run thread. Stop and the run's switch-on of the stream take one lock, so a stream is
// never switched on after a Stop has returned. The destructor stops and joins.
class CspTestRun
{
public:
    static constexpr int kStepPauseMs = 100;
    static constexpr int kTraceReplyWaitMs = 100;
    static constexpr int kTraceStartPauseMs = 50;
    // How long a run that needs its recording waits for the first sample.
    static constexpr int kRecordStartWaitMs = 2000;
    static constexpr int kRecordPollMs = 10;
    static constexpr int kPollMs = 100;
    // How many positions are queued between two looks at the stop generation.
    static constexpr int kQueueCheckEvery = 1024;
    static inline const QString kStoppedText = QStringLiteral("急停: 曲线跟随已中止");
    static inline const QString kLogSource = QStringLiteral("CspTestRun");

    // [in] driver: outlives the run.
    explicit CspTestRun(Motor_Driver& driver);
    ~CspTestRun();
    CspTestRun(const CspTestRun&) = delete;
    CspTestRun& operator=(const CspTestRun&) = delete;

    // Starts the run of [in] positions (rad), one every [in] intervalMs (0 or less: back to
    // back), with the trace of [in] trace. [in] progress gets the positions sent so far every
    // kPollMs while the stream runs; [in] ended gets them once the run has ended and the drive
    // was reset. Both run on the run thread. False, starting nothing, for no positions or while
    // the previous run's thread has not ended. Takes the stop generation first: once a stop
    // raises it, the run writes nothing more of its own, queues nothing of the curve, ends with
    // its reset and logs kStoppedText.
    bool Begin(std::vector<double> positions, int intervalMs, CspTraceSetup trace,
               std::function<void(int sent)> progress, std::function<void(int sent)> ended);
    // The run's thread still runs (also while it ends after a Stop).
    bool Running() const { return m_running.load(); }
    // The last run ended because a stop raised the generation.
    bool EndedByStop() const { return m_endedByStop.load(); }
    // The last run needed its recording and ended, with nothing of the curve sent, because no
    // sample came.
    bool EndedWithoutRecording() const { return m_noRecording.load(); }
    // The drive's last trace reply when that happened (a refusal names itself there).
    QString NoRecordingReason() const { return m_noRecordingReason.Get(); }
    // Ends the stream: cut (fast mode off, the rest of the curve dropped, the pace woken); a run
    // still in its preparation streams nothing.
    void Stop();
    void Join();

    // Stops every run of the process (the emergency stop).
    static void StopAll();
    // StopAll, then waits for every run thread (shutdown: before the driver goes).
    static void StopAndJoinAll();

private:
    void RunHere(const std::vector<double>& positions, int intervalMs, const CspTraceSetup& trace,
                 const std::function<void(int)>& progress);
    void Finish();
    // Waits for the drive's verdict on the trace configuration of [in] record; false, marking
    // the run as ended without a recording, for a refusal or no verdict in time (or a stop).
    bool TraceTaken(const Motor_CmdTrace& record);
    // Waits [in] ms; false, at once, when the run was stopped (Stop or the generation).
    bool Pause(int ms);
    bool Stopped();
    int Sent(std::size_t count) const;

    Motor_Driver& m_driver;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_endedByStop{false};
    std::atomic<bool> m_noRecording{false};
    Guarded<QString> m_noRecordingReason;
    // Taken by Begin before the thread starts; read by the thread only.
    StopToken m_token;
    std::atomic<std::uint64_t> m_sentBase{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false; // guarded by m_mutex
};
