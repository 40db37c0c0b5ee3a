#pragma once

#include <QObject>
#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

#include "bus/EthLockGuard.h"

// Lets a page wait for the EtherCAT bus lock without blocking the UI thread. WithLock runs the
// exchange at once when the lock is free; otherwise it waits for the lock on the waiter's own
// thread and then queues the exchange to the context, still holding the lock, which it gives
// back after the exchange (also when the exchange throws, or when the call is dropped because its
// context went away). The exchanges of one waiter run in the order they were asked for. While an
// emergency stop waits for the bus (EthEmergencyStop::Pending) the waiter neither tries nor keeps
// the lock: the stop's writes go first.
//
// Threads: WithLock is called on the context's thread (the UI thread for a page), and the
// exchanges run there. Only the waiter's own pool thread blocks, in slices, so the destructor
// ends the waits and returns promptly. The waiter must be a member of its context, so that it
// never outlives it and its queued calls never outlive it either.
class EthLockWaiter
{
public:
    using Exchange = std::function<void(const EthLockGuard&)>;

    // [in] lock: the engine's EthLock; [in] context: the object whose thread runs the exchanges.
    EthLockWaiter(QSemaphore& lock, QObject* context);
    ~EthLockWaiter();

    EthLockWaiter(const EthLockWaiter&) = delete;
    EthLockWaiter& operator=(const EthLockWaiter&) = delete;

    // Runs [in] exchange with the lock held, now or once the lock frees (see above).
    void WithLock(Exchange exchange);

    // Exchanges asked for that have not run yet (context thread).
    int Pending() const { return m_pending; }

private:
    static constexpr int kSliceMs = 20;
    static constexpr int kYieldSliceMs = 5;

    QSemaphore& m_lock;
    QObject* m_context;
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    int m_pending = 0;  // context thread only
    QThreadPool m_pool; // one thread: the waits, in order
};
