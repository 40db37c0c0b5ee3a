#pragma once

#include <QSemaphore>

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

    // Gives the slot back early; harmless when it is not held.
    void Release()
    {
        if (m_owns)
        {
            m_lock->release();
            m_owns = false;
        }
    }

private:
    QSemaphore* m_lock;
    bool m_owns = false;
};
