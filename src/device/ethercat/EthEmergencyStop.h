#pragma once

#include <QSemaphore>

#include <atomic>
#include <functional>
#include <vector>

// The emergency stop of the EtherCAT link: with the bus lock held, slave 1 sub-index 0 gets
// target velocity 0x60FF = 0, target torque 0x6071 = 0 and controlword 0x6040 = 6 (shutdown), in
// this order, each written whatever the one before gave.
//
// The stop is never dropped: it first raises the abort request, which long holders of the lock
// check between their exchanges, then waits for the lock as long as it takes. When the lock is not
// free within pendingAfterMs it calls onPending once (the UI says the stop is on its way) and goes
// on waiting; the writes go out as soon as the lock frees. It withdraws its request once the lock
// is taken and releases the lock on every path: an operation asked for before the stop finds the
// stop generation raised once it gets the bus and writes nothing.
//
// Waiters that know no engine (the pages' lock waiter) see the same request through Pending(lock)
// and let the stop have the bus first.
//
// Any thread except one that holds the lock (the UI runs it on a worker so it never freezes).
class EthEmergencyStop
{
public:
    static constexpr int kSlave = 1;
    static constexpr int kSubIndex = 0;
    static constexpr int kControlShutdown = 6;
    // About one exchange of a busy bus: a lock that frees within it is not worth a notice, and a
    // press on a busy bus is still answered at once.
    static constexpr int kPendingAfterMs = 50;

    struct Write
    {
        int Index = 0;
        int Value = 0;
        int Result = 0; // the library's: above 0 written
    };

    struct Report
    {
        bool Pending = false; // the lock was busy: the writes waited for it
        std::vector<Write> Writes;
        bool AllWritten() const;
    };

    // Whether a stop waits for [in] lock right now (any thread).
    static bool Pending(const QSemaphore& lock);

    // The three writes, in order.
    static std::vector<Write> Sequence();

    // [in] lock: the engine's EthLock; [in,out] abortRequests: the engine's EthAbortRequests;
    // [in] onPending: called on the stop's own thread when the lock is busy (may be empty).
    static Report Run(QSemaphore& lock, std::atomic<int>& abortRequests,
                      const std::function<void()>& onPending = {},
                      int pendingAfterMs = kPendingAfterMs);
};
