#include "device/ethercat/EthEmergencyStop.h"

#include <optional>

#include "device/ethercat/EthLockGuard.h"
#include "device/ethercat/Ethercat.h"

namespace {
// Holds one abort request for its lifetime.
class AbortRequest
{
public:
    explicit AbortRequest(std::atomic<int>& requests) : m_requests(requests)
    {
        m_requests.fetch_add(1);
    }
    ~AbortRequest() { m_requests.fetch_sub(1); }
    AbortRequest(const AbortRequest&) = delete;
    AbortRequest& operator=(const AbortRequest&) = delete;

private:
    std::atomic<int>& m_requests;
};
} // namespace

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
        // stop is not cut short by it.
        std::optional<AbortRequest> request(std::in_place, abortRequests);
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
