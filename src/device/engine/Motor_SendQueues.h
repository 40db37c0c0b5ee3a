// Motor_SendQueues: the two queues the send thread drains (SendQueue and the curve stream's
// FastQueue), with their locks, counts and the send thread's wake-up.
#pragma once

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

// Motor_Driver inherits these privately: the queues are its own, shared by the callers that
// queue and the send thread.
struct Motor_SendQueues
{
    mutable std::mutex m_sendMutex;
    std::deque<QByteArray> m_sendQueue; // guarded by m_sendMutex
    std::atomic<int> m_sendCount{0};    // size of m_sendQueue, changed under m_sendMutex

    // Set by the emergency stop while it puts its first reset at the head of SendQueue: the send
    // thread takes no block meanwhile.
    std::atomic<bool> m_holdSend{false};

    mutable std::mutex m_fastMutex;
    std::deque<QByteArray> m_fastQueue;          // guarded by m_fastMutex
    std::atomic<int> m_fastCount{0};             // size of m_fastQueue, changed under m_fastMutex
    std::atomic<std::uint64_t> m_fastWritten{0}; // written by the send thread only
    std::atomic<std::uint64_t> m_streamCuts{0};  // raised under m_fastMutex
    // The frames of the stream that ended or was cut last, freed by the next ClearFastQueue (or
    // with the driver): freeing a million queued frames takes a while, and neither the stop that
    // cut them nor the send thread that sends the stop's frames next may wait for it.
    std::deque<QByteArray> m_cutFrames; // guarded by m_fastMutex

    // Wakes the send thread: notified after a block is queued on either queue, when the
    // emergency stop's hold ends and when the engine stops. Waited on with m_sendMutex.
    std::condition_variable m_sendCv;
};
