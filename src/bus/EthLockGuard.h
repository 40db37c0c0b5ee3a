#pragma once

#include <QSemaphore>

#include "bus/StopGeneration.h"

// Holds the EtherCAT bus lock (a semaphore with one slot) for its lifetime, so every path out of
// an exchange releases it. Either waits for the slot, or tries for at most a given time (the UI
// uses that, so it never freezes on a busy bus); Owns() tells whether the slot was taken.
class EthLockGuard
{
public:
    // Waits until the slot is free.
    explicit EthLockGuard(QSemaphore& lock) : m_lock(&lock)
    {
        lock.acquire();
        m_owns = true;
    }

    // Waits at most [in] timeoutMs milliseconds (0: only tries).
    EthLockGuard(QSemaphore& lock, int timeoutMs)
        : m_lock(&lock), m_owns(lock.tryAcquire(1, timeoutMs))
    {}

    ~EthLockGuard() { Release(); }

    EthLockGuard(const EthLockGuard&) = delete;
    EthLockGuard& operator=(const EthLockGuard&) = delete;

    bool Owns() const { return m_owns; }

    // Waits until the slot is free, after a timed try that did not get it; harmless when held.
    void Acquire()
    {
        if (!m_owns)
        {
            m_lock->acquire();
            m_owns = true;
        }
    }

    // Tries for at most [in] timeoutMs milliseconds unless the slot is held already; returns
    // whether it is held. Loops that must stay stoppable wait in such slices.
    bool TryAcquire(int timeoutMs)
    {
        if (!m_owns)
        {
            m_owns = m_lock->tryAcquire(1, timeoutMs);
        }
        return m_owns;
    }

    // Waits for the slot in slices of [in] sliceMs until it is held; gives up, holding nothing,
    // once [in] token is stopped or [in] ended() says the caller goes. An emergency stop waiting
    // for the bus ([in] pending()) goes first: while one waits this never tries (it waits in
    // [in] idle()), and a slot won just as one came is given back. Returns whether it is held.
    template <class Ended, class Pending, class Idle>
    bool AcquireGivingWay(const StopToken& token, Ended ended, Pending pending, Idle idle,
                          int sliceMs)
    {
        for (;;)
        {
            if (ended() || token.Stopped())
            {
                Release();
                return false;
            }
            if (pending())
            {
                Release();
                idle();
                continue;
            }
            if (TryAcquire(sliceMs))
            {
                if (pending())
                {
                    Release();
                }
                else if (!token.Stopped())
                {
                    return true;
                }
            }
        }
    }

    // Gives the slot back early; harmless when it is not held.
    void Release()
    {
        if (m_owns)
        {
            m_lock->release();
            m_owns = false;
        }
    }

    // How often a wait for the bus looks at the stop generation.
    static constexpr int kStopSliceMs = 5;

private:
    QSemaphore* m_lock;
    bool m_owns = false;
};
