#pragma once

#include <QSemaphore>

#include <atomic>
#include <vector>

// The emergency stop of the EtherCAT link: with the bus lock held, slave 1 sub-index 0 gets
// target velocity 0x60FF = 0, target torque 0x6071 = 0 and controlword 0x6040 = 6 (shutdown), in
// this order, each written whatever the one before gave.
//
// The stop never waits without end: it first raises the abort request, which long holders of the
// lock check between their exchanges, then waits at most lockWaitMs for the lock. It withdraws
// its request on every path and releases the lock on every path.
//
// Any thread except one that holds the lock (the UI runs it on a worker so it never freezes).
class EthEmergencyStop
{
public:
    static constexpr int kSlave = 1;
    static constexpr int kSubIndex = 0;
    static constexpr int kControlShutdown = 6;
    // About one exchange of a busy bus, and short enough that a press is answered at once.
    static constexpr int kLockWaitMs = 200;

    struct Write
    {
        int Index = 0;
        int Value = 0;
        int Result = 0; // the library's: above 0 written
    };

    struct Report
    {
        bool LockTaken = false; // false: nothing was written
        std::vector<Write> Writes;
        bool AllWritten() const;
    };

    // The three writes, in order.
    static std::vector<Write> Sequence();

    // [in] lock: the engine's EthLock; [in,out] abortRequests: the engine's EthAbortRequests.
    static Report Run(QSemaphore& lock, std::atomic<int>& abortRequests,
                      int lockWaitMs = kLockWaitMs);
};
