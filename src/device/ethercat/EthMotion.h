#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "bus/StopGeneration.h"
#include "device/engine/Event.h"

class EthLockGuard;
class Motor_Driver;

// The motion of the EtherCAT motion panel, on slave 1, sub-index 0 of every object: its enable
// sequence, its commands, the once-a-second feedback loop that fills the engine's feedback
// record and runs the timed stop, and the position ramp and back-and-forth loops. One per engine
// (Motor_Driver::EthMotionControl), for the whole run, so pages opened many times share one
// feedback loop and one command order.
//
// Commands (enable, stop, jog, the set values) run one at a time on the command thread, in the
// order given, each under the bus lock: the UI never waits for the bus. A jog start still waiting
// when its release comes is dropped; a stop is never dropped. Nothing is sent unless a caller
// asks, except the timed stop's writes.
//
// Emergency stop: every command that moves (enable, jog, the set values, ramp, back-and-forth)
// takes the engine's stop generation when it is asked for, on the caller's thread, and looks at it
// before each write and after each wait (the queue, the bus, a pause). Once a stop has raised it,
// the command writes nothing more: queued ones are dropped, a running enable ends and says it was
// stopped, and a dropped command or an ended ramp or back-and-forth says the motion was stopped
// (one notice per stop, however many it ended). The stops of this class (the panel's stop, a jog's
// release, the timed stop) are never dropped. Whoever here holds the bus gives it up between its
// exchanges while an emergency stop waits for it (EthAbortRequested), and waits for the bus only
// once the stop has it.
//
// The feedback loop polls only while a page shows it (Watch), and only while the EtherCAT link
// stands; the timed stop is checked every cycle either way. Start (the panel's construction,
// every OnCommun) starts the loop or makes a running one read the velocity ratio again; there is
// never more than one.
//
// A failed read never becomes a motion target: enabling in position or MIT mode (which hold the
// axis where it stands), the ramp and the back-and-forth abort with a notice when the start
// position could not be read; a ramp skips its write after a failed read, a back-and-forth stops
// with 0x60FF = 0. An enable is done only when the slave took every write and its statusword
// then shows operation enabled; otherwise it ends at the step that failed and says which. A
// feedback value that could not be read, and every value once the link is lost, is shown as not
// read (NaN in the record), never as the last reading. StopMotion (the panel's
// stop, the timed stop, the emergency stop) ends every ramp and back-and-forth at its next cycle.
//
// Threads: any thread may call; notices and ends are raised on the worker threads (views
// subscribe with a context). Stop (the destructor) ends and joins every thread.
class EthMotion
{
public:
    static constexpr int kSlave = 1;
    static constexpr int kSubIndex = 0;
    static constexpr std::int64_t kCountsPerRev = 131072;
    // One float step below pi, widened: every conversion of the drive uses it.
    static constexpr float kPi = 3.1415925f;
    static constexpr double kTwoPi = static_cast<double>(kPi * 2.0f);
    static constexpr int kJogRaw = 2500;
    static constexpr int kDefaultRatio = 36;
    static constexpr double kRampSpeedLimit = 0.2;
    // Reversal margin of the back-and-forth, in counts.
    static constexpr int kReverseMargin = 200;
    static constexpr int kRunningCounts = 10;

    // Pauses, in ms (scaled by SetTimeScaleForTest).
    static constexpr int kEnableStepMs = 100;
    static constexpr int kEnableSwitchOnMs = 200;
    // How long the statusword may take to show operation enabled after 0x6040 = 15, and the
    // pause between two looks.
    static constexpr int kEnableVerifyMs = 100;
    static constexpr int kEnableVerifyStepMs = 10;
    static constexpr int kFeedbackPeriodMs = 1000;
    static constexpr int kRampPauseMs = 2;
    static constexpr int kBackForthPauseMs = 50;

    // Objects.
    static constexpr int kControlword = 0x6040;
    static constexpr int kStatusword = 0x6041;
    static constexpr int kModes = 0x6060;
    static constexpr int kPositionActual = 0x6064;
    static constexpr int kVelocityActual = 0x606C;
    static constexpr int kTorqueTarget = 0x6071;
    static constexpr int kTorqueActual = 0x6077;
    static constexpr int kPositionTarget = 0x607A;
    static constexpr int kVelocityTarget = 0x60FF;
    static constexpr int kMitKp = 0x2160;
    static constexpr int kMitKd = 0x2161;
    static constexpr int kRatioNumerator = 0x2201;
    static constexpr int kRatioDenominator = 0x2202;

    static inline const QString kEnableTitle = QStringLiteral("电机使能");
    static inline const QString kEnableMessage = QStringLiteral("使能时间较长，请耐心等候!");
    static inline const QString kEnableDoneTitle = QStringLiteral("电机使能完成");
    static inline const QString kEnableFailedTitle = QStringLiteral("电机使能失败");
    static inline const QString kEnableStoppedText = QStringLiteral("急停: 使能已中止");
    static inline const QString kMotionStoppedText = QStringLiteral("急停: 运动已中止");
    static inline const QString kNoPositionText =
        QStringLiteral("读取实际位置失败，未发出运动指令。");
    static inline const QString kSpeedTooHighTitle = QStringLiteral("提示");
    static inline const QString kSpeedTooHighText = QStringLiteral("速度过大，请重新设置!");

    // ---- Conversions (pure) ----
    // Truncates toward zero; NaN gives 0; beyond the range gives its end.
    static std::int32_t ToInt32(double value);
    // rad -> counts (double; pass through ToInt32).
    static double PositionCounts(double rad);
    // rad/s -> raw speed of MIT, ramp step and back-and-forth: divided by two pi twice.
    static double SpeedRaw(double radPerSec);
    // rad/s -> raw 0x60FF of the velocity tab.
    static double VelocityRaw(int ratio, double radPerSec);
    // Feedback: raw 0x6064 -> rad; raw 0x606C with ratio (not 0) -> rad/s.
    static double FeedbackPosition(std::int32_t raw);
    static double FeedbackVelocity(std::int32_t raw, int ratio);
    // What 0x6060 and the targets are at enable for a RunMode (CAN numbering); nothing for a
    // mode that writes the controlword only.
    static std::optional<int> CiaMode(int runMode);
    // The velocity ratio 0x2201 / 0x2202 in integer division; nothing when the quotient cannot
    // be formed (a divisor of 0, or INT_MIN / -1, which overflows).
    static std::optional<int> Ratio(std::int32_t numerator, std::int32_t denominator);
    // The statusword shows operation enabled (and no fault).
    static bool OperationEnabled(std::uint16_t statusword);

    // [in] driver: the engine, which owns this object and outlives it.
    explicit EthMotion(Motor_Driver& driver);
    ~EthMotion();
    EthMotion(const EthMotion&) = delete;
    EthMotion& operator=(const EthMotion&) = delete;

    // (title, message, kind: a NotificationType value), raised on a worker thread.
    Event<QString, QString, int> OnNotice;
    // An enable has ended (true: every write went out and the slave reports operation enabled).
    Event<bool> OnEnableDone;

    // ---- Feedback loop ----
    void Start();
    // A page shows the feedback (+1) or no longer does (-1).
    void Watch(bool shown);
    int Watchers() const { return m_watchers.load(); }
    // Feedback cycles that polled the bus, all cycles, ratio reads made (test observation).
    int PollCycles() const { return m_pollCycles.load(); }
    int Cycles() const { return m_cycles.load(); }
    int RatioReads() const { return m_ratioReads.load(); }
    bool FeedbackRunning() const { return m_feedbackRunning.load(); }

    // ---- Commands (queued on the command thread) ----
    // The enable sequence for [in] runMode (CAN numbering). It ends with OnEnableDone: true once
    // the slave took every write and reports operation enabled, false when a step failed or it
    // was stopped (with a notice either way). Slave 1 is owed the emergency stop from here on
    // (EthStopOwed).
    void Enable(int runMode);
    // 0x60FF = 0, 0x6071 = 0, then every ramp and back-and-forth ends.
    void StopDrive();
    // [in] direction +1, -1 starts a jog; 0 ends it (always sent).
    void Jog(int direction);
    void SetVelocity(double radPerSec);
    void SetTorque(double value);
    void SetMit(double torque, double angleRad, double speedRadPerSec, double kp, double kd);
    // The ramp to [in] angleRad at [in] speed rad/s; false (and the notice) when |speed| > 0.2.
    bool StartRamp(double angleRad, double speed);
    void StopRamp() { m_moveRunning.store(false); }
    // [in] cycles: -1 endless, else the back-and-forth count (2 reversals each).
    void StartBackForth(double amplitudeRad, double speed, int cycles);
    // Ends every ramp and back-and-forth at its next cycle (the emergency stop calls it).
    void StopMotion();
    bool RampRunning() const { return m_moveRunning.load(); }
    bool BackForthRunning() const { return m_move2Running.load(); }
    // Loops of either kind still running.
    int LoopsRunning() const { return m_loopsRunning.load(); }
    // Commands queued or running.
    int CommandsPending() const { return m_pending.load(); }

    // Ends every thread and waits; later calls do nothing.
    void Stop();

    // ---- Test seams ----
    void SetTimeScaleForTest(double scale) { m_scale.store(scale); }
    // Called with the given length of each pause of the enable sequence, on its thread (set
    // before the first command).
    void SetPauseHookForTest(std::function<void(int ms)> hook) { m_pauseHook = std::move(hook); }

private:
    struct Command
    {
        // Taken when the command was asked for; a default token (the stops) is never stopped.
        StopToken Token;
        std::function<void(EthLockGuard&, const StopToken&)> Body;
        // Called instead of Body when a stop dropped the command before it got the bus.
        std::function<void()> Dropped;
    };
    // What a loop runs for: it ends when a stop moves the epoch on or a newer run of its kind
    // starts.
    struct Run
    {
        std::uint64_t Epoch = 0;
        std::uint64_t Generation = 0;
    };
    void Post(Command command);
    void CommandLoop();
    // [in] wasOwed: whether slave 1 was owed a stop before this enable marked it.
    void RunEnable(EthLockGuard& guard, const StopToken& token, int runMode, bool wasOwed);
    void EnableStopped();
    // A motion command dropped, or a loop ended, by an emergency stop: the notice and the log
    // line, once for each stop.
    void MotionStopped();
    void FeedbackLoop();
    // One cycle; true when it polled the slave (its values are on show).
    bool FeedbackCycle(std::int32_t& lastPosition);
    bool PollFeedback(std::int32_t& lastPosition);
    // Marks the named feedback values as not read.
    void MarkStale(bool position, bool velocity, bool torque);
    void ReadRatio();
    void TimedStopCheck();
    // Both loops return true when an emergency stop ended them.
    bool RampLoop(std::int32_t target, std::int32_t step, Run run, StopToken token);
    bool BackForthLoop(std::int32_t start, std::int32_t amplitude, int cycles, double speed,
                       Run run, StopToken token);
    void StartLoop(std::function<void()> body);
    // Waits for the lock in slices, never while an emergency stop waits for it; false (holding
    // nothing) when stopping or once [in] token is stopped.
    bool Lock(EthLockGuard& guard, const StopToken& token = {}) const;
    // Before the next exchange of a command holding the bus: false once stopped; while an
    // emergency stop waits, gives the bus to it and takes it back after.
    bool Keep(EthLockGuard& guard, const StopToken& token) const;
    // A pause of [in] ms (scaled) that ends early on a stop (false); a bus [in] guard holds is
    // given up while an emergency stop waits for it and is held again at the end.
    bool Wait(EthLockGuard* guard, const StopToken& token, int ms) const;
    // The feedback loop's pause; false when stopping.
    bool Pause(int ms) const;
    bool EnablePause(EthLockGuard& guard, const StopToken& token, int ms) const;
    bool Stopping() const { return m_stopping.load(); }
    bool MotionValid(std::uint64_t epoch) const { return m_motionEpoch.load() == epoch; }
    void Notice(const QString& title, const QString& message, int kind);

    Motor_Driver& m_driver;
    std::atomic<double> m_scale{1.0};
    std::function<void(int)> m_pauseHook;
    std::atomic<bool> m_stopping{false};

    std::atomic<int> m_watchers{0};
    std::atomic<int> m_pollCycles{0};
    std::atomic<int> m_cycles{0};
    std::atomic<int> m_ratioReads{0};
    std::atomic<bool> m_feedbackRunning{false};
    std::atomic<bool> m_moveRunning{false};
    std::atomic<bool> m_move2Running{false};
    std::atomic<std::uint64_t> m_motionEpoch{0};
    std::atomic<std::uint64_t> m_rampGeneration{0};
    std::atomic<std::uint64_t> m_backGeneration{0};
    std::atomic<int> m_loopsRunning{0};
    std::atomic<int> m_pending{0};
    std::atomic<std::uint64_t> m_jogGeneration{0};
    // The stop generation of the last motion-stopped notice: one notice for each stop.
    std::atomic<std::uint64_t> m_motionStoppedNotice{0};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv; // Stop, a new command, a start request
    std::deque<Command> m_commands;       // guarded by m_mutex
    bool m_startRequested = false;        // guarded by m_mutex
    std::thread m_commandThread;          // started under m_mutex at the first command
    std::thread m_feedbackThread;         // started under m_mutex at the first Start
    std::list<std::thread> m_loops;       // guarded by m_mutex
    std::uint64_t m_communToken = 0;      // guarded by m_mutex: the OnCommun subscription
};
