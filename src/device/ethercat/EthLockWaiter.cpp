#include "device/ethercat/EthLockWaiter.h"

#include <chrono>
#include <thread>

#include "core/Handover.h"
#include "device/ethercat/EthEmergencyStop.h"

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
    // An exchange asked for earlier still waits: this one goes behind it. A stop waiting for the
    // bus goes before both.
    if (m_pending == 0 && !EthEmergencyStop::Pending(m_lock))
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
        for (;;)
        {
            if (stop->load())
            {
                return;
            }
            if (EthEmergencyStop::Pending(*lock))
            {
                // Not even a try: the stop takes the bus the moment its holder lets go. The
                // guard's first try (when it was made) may have won the bus already: given back.
                guard->Release();
                std::this_thread::sleep_for(std::chrono::milliseconds(kYieldSliceMs));
                continue;
            }
            if (guard->TryAcquire(kSliceMs))
            {
                if (!EthEmergencyStop::Pending(*lock))
                {
                    break;
                }
                // A stop came while this wait was winning the bus: it goes first.
                guard->Release();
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
