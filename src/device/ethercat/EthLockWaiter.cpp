#include "device/ethercat/EthLockWaiter.h"

#include "core/Handover.h"

EthLockWaiter::EthLockWaiter(QSemaphore& lock, QObject* context) : m_lock(lock), m_context(context)
{
    m_pool.setMaxThreadCount(1);
}

EthLockWaiter::~EthLockWaiter()
{
    m_stop->store(true);
    WaitForPool(m_pool);
}

void EthLockWaiter::WithLock(Exchange exchange)
{
    // An exchange asked for earlier still waits: this one goes behind it.
    if (m_pending == 0)
    {
        EthLockGuard guard(m_lock, 0);
        if (guard.Owns())
        {
            exchange(guard);
            return;
        }
    }
    ++m_pending;
    QSemaphore* lock = &m_lock;
    QObject* context = m_context;
    std::shared_ptr<std::atomic<bool>> stop = m_stop;
    StartOnPool(m_pool, [this, lock, context, stop, exchange = std::move(exchange)] {
        auto guard = std::make_shared<EthLockGuard>(*lock, 0);
        while (!guard->TryAcquire(kSliceMs))
        {
            if (stop->load())
            {
                return;
            }
        }
        // Dropped with the context: the guard goes with the call and gives the lock back.
        PostQueued(context, [this, guard, exchange] {
            --m_pending;
            exchange(*guard);
            guard->Release();
        });
    });
}
