#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "bus/StopGeneration.h"
#include "records/Motor_Enums.h"

class Motor_Driver;
class StepTest;

// What a step test does to the drive and what it reads back. DriverRig gives the engine's; a test
// may give its own. Each is called on the test thread.
struct StepRig
{
    // Run (type 3) to the current device.
    std::function<void()> Run;
    // Reset (the drive stops) to the current device.
    std::function<void()> StopDrive;
    // The position target in rad (a finite value a float32 holds).
    std::function<void(double)> SetPosition;
    // The drive's mechanical position in rad; nothing while the row is absent.
    std::function<std::optional<double>()> MechPos;
    std::function<DEV_STA()> DevSta;
    // The link to the drive is up; always, when not given.
    std::function<bool()> Linked;
    // Milliseconds, never 0; TickMs() when not given.
    std::function<std::uint64_t()> Tick;
    // Waits [in] ms; may return early when the run is woken. When not given the run waits on
    // its own clock, woken by Stop, Interrupt and a stop of the generation.
    std::function<void(std::int64_t)> Sleep;
    // The stop generation of now, taken when a test is started; never stopped when not given.
    std::function<StopToken()> TakeStop;

    static StepRig DriverRig(Motor_Driver& driver);
};

// One panel's step test: runs the model's step list on a dedicated thread of its own, one test at
// a time. Every run is known process-wide, so the emergency stop and shutdown stop them all
// (StopAll, StopAndJoinAll), whatever window hosts them. The destructor stops and joins.
//
// The thread checks Start and sends a step's commands under one lock that Interrupt takes too, so
// nothing of this test is queued after an Interrupt has returned, except the closing drive reset.
class StepTestRun
{
public:
    static constexpr int kPassMs = 100;
    static constexpr double kArrivedRad = 0.001;
    // A step waiting this long without the drive's position row ends the test (kNoPositionText).
    static constexpr std::int64_t kBlindMs = 3000;
    static inline const QString kFaultText = QStringLiteral("驱动器故障，退出循环测试！");
    static inline const QString kLinkLostText = QStringLiteral("通讯中断，退出循环测试！");
    // The drive's position row is missing (its parameter table did not load): no step could
    // ever be seen to arrive.
    static inline const QString kNoPositionText =
        QStringLiteral("无位置反馈(mechpos)，退出循环测试！");
    static inline const QString kStoppedText = QStringLiteral("急停: 循环测试已中止");
    static inline const QString kLogSource = QStringLiteral("Thread_StepTest");

    // [in] model: outlives the run. [in] rig: as DriverRig.
    StepTestRun(StepTest& model, StepRig rig);
    ~StepTestRun();
    StepTestRun(const StepTestRun&) = delete;
    StepTestRun& operator=(const StepTestRun&) = delete;

    // Starts the test thread (the caller has set Start) and takes the stop generation: once a
    // stop raises it, the test sends no further command, ends, resets the drive and logs
    // kStoppedText. [in] ended runs on the test thread once the test has ended and the drive was
    // reset. False, starting nothing, while the thread of the previous test has not ended yet.
    bool Begin(std::function<void()> ended);
    // The thread of a test still runs (it may be finishing a hold after EndAfterHold).
    bool Running() const { return m_running.load(); }
    // The last test ended because a stop raised the generation.
    bool EndedByStop() const { return m_endedByStop.load(); }
    // Start = false and a hold in progress ends at once (the window that hosts the test goes).
    void Stop();
    // The same as Stop.
    void Interrupt();
    // Start = false; a hold in progress is finished first (the panel's own button).
    void EndAfterHold();
    void Join();
    // The whole test on the calling thread (what the test thread runs).
    void RunHere();

    // Interrupts every run of the process.
    static void StopAll();
    // StopAll, then waits for every test thread (shutdown: before the driver goes).
    static void StopAndJoinAll();

    // [in] seconds as whole milliseconds: NaN and negatives 0, saturating at 2147483647.
    static std::int64_t HoldMs(double seconds);

private:
    void Wait(std::int64_t ms);
    std::uint64_t Now() const;

    StepTest& m_model;
    StepRig m_rig;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_endedByStop{false};
    // Taken by Begin before the thread starts; read by the thread only.
    StopToken m_token;
    // Taken while Start is checked and a step's commands are sent, and by Interrupt.
    std::mutex m_sendMutex;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_woken = false; // guarded by m_wakeMutex
};
