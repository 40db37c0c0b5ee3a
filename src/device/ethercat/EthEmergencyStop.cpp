#include "device/ethercat/EthEmergencyStop.h"

#include <map>
#include <mutex>
#include <optional>

#include "bus/EthLockGuard.h"
#include "bus/Ethercat.h"

namespace {
// The stops waiting for each lock, for the waiters that cannot see the engine's request count.
std::mutex pendingMutex;
std::map<const QSemaphore*, int> pendingStops; // guarded by pendingMutex

// Holds one abort request for its lifetime: in the engine's count and under the lock's entry.
class AbortRequest
{
public:
    AbortRequest(std::atomic<int>& requests, const QSemaphore& lock)
        : m_requests(requests), m_lock(&lock)
    {
        {
            std::lock_guard guard(pendingMutex);
            ++pendingStops[m_lock];
        }
        m_requests.fetch_add(1);
    }
    ~AbortRequest()
    {
        m_requests.fetch_sub(1);
        std::lock_guard guard(pendingMutex);
        const auto it = pendingStops.find(m_lock);
        if (it != pendingStops.end() && --it->second <= 0)
        {
            pendingStops.erase(it);
        }
    }
    AbortRequest(const AbortRequest&) = delete;
    AbortRequest& operator=(const AbortRequest&) = delete;

private:
    std::atomic<int>& m_requests;
    const QSemaphore* m_lock;
};
} // namespace

bool EthEmergencyStop::Pending(const QSemaphore& lock)
{
    std::lock_guard guard(pendingMutex);
    return pendingStops.count(&lock) != 0;
}

bool EthEmergencyStop::Report::AllWritten() const
{
    if (Writes.empty())
    {
        return false;
    }
    for (const Write& w : Writes)
    {
        if (w.Result <= 0)
        {
            return false;
        }
    }
    return true;
}

std::vector<EthEmergencyStop::Write> EthEmergencyStop::Sequence()
{
    return {{0x60FF, 0, 0}, {0x6071, 0, 0}, {0x6040, kControlShutdown, 0}};
}

EthEmergencyStop::Report EthEmergencyStop::Run(QSemaphore& lock, std::atomic<int>& abortRequests,
                                               const std::function<void()>& onPending,
                                               int pendingAfterMs)
{
    Report report;
    std::vector<Write> writes = Sequence();
    {
        // The request is withdrawn as soon as the lock is ours, so a bulk run started after the
        // stop is not cut short by it. Whatever was asked before the stop and waits for the bus
        // now finds the stop generation raised once it gets the bus, and writes nothing.
        std::optional<AbortRequest> request(std::in_place, abortRequests, lock);
        EthLockGuard guard(lock, pendingAfterMs);
        if (!guard.Owns())
        {
            report.Pending = true;
            if (onPending)
            {
                onPending();
            }
            guard.Acquire();
        }
        request.reset();
        for (Write& w : writes)
        {
            w.Result = Ethercat::sdo_iWrite(guard, kSlave, w.Index, kSubIndex, w.Value);
        }
    }
    report.Writes = std::move(writes);
    return report;
}
