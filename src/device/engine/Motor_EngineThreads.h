// Motor_EngineThreads: the engine's three threads: their handles, stop and wake-ups, the state
// the receive and data threads keep between their passes, and the send thread's pacing limits.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Motor_Driver inherits these privately: its threads, the flag that stops them and their
// wake-ups.
struct Motor_ThreadControl
{
    std::mutex m_lifeMutex; // serialises Open and Close
    std::thread m_receiveThread;
    std::thread m_sendThread;
    std::thread m_dataThread;
    std::atomic<int> m_threadsRunning{0};

    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_framesReceived{0}; // written by the receive thread only
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv; // notified when m_stop is set

    // Ends the receive thread's batching pause; see NotifyReplyAwaited.
    std::mutex m_replyAwaitedMutex;
    std::condition_variable m_replyAwaitedCv;
};

// The receive thread's state between passes: the quiet watch (the waiting count last seen
// and when it last grew) and the start of a frame that the last read cut off.
struct Motor_QuietWatch
{
    qsizetype lastCount = 0;
    std::chrono::steady_clock::time_point lastGrowth{};
    QByteArray carry;
};

// The data thread's own state between passes (engine clock times).
struct Motor_DataThreadState
{
    // Starts true, so the first pass sees the link down and identifies.
    bool LastLink = true;
    bool LastTrace = false;
    std::uint64_t LastRunPoll = 0;
    std::uint64_t LastAutoRead = 0;
    // When the last link initialisation ended: the loss rule counts the drive's silence
    // from then at the earliest, so a long initialisation is no silence of the drive.
    std::uint64_t InitEndedAt = 0;
    // When the last search for the drive began (the one at the loss, or a repeat).
    std::uint64_t LastSearchAt = 0;
};

// Motor_Driver inherits these privately: its send thread's own limits.
struct Motor_SendPacing
{
    // How long before a paced moment the sleep ends and the spin takes over: more than the
    // usual oversleep of a short sleep, well below the shortest gap.
    static constexpr std::chrono::microseconds kPaceSpinMargin{200};
    // The stream's own margin, learnt from its sleeps' oversleep (send thread only): never
    // below kPaceSpinRoom, never above kPaceSpinMargin.
    static constexpr std::chrono::microseconds kPaceSpinRoom{15};
    // How far one wake-up moves the learnt oversleep (see PaceStream).
    static constexpr std::chrono::nanoseconds kPaceLearnStep{1000};
    static constexpr int kSendIdleWaitMs = 1;
};
