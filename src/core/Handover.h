#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

// Work handed between the UI thread and other threads goes through Qt's event queue or thread
// pool, whose locks live inside Qt, where the thread checker cannot see them: every such
// hand-over would be reported as a race. These helpers also pass an atomic of our own, which
// costs one increment a hand-over and orders it in a way the checker understands.
namespace handover_detail {
// The handing thread adds to it after it built what it hands over, the receiving thread reads it
// before it touches that (or frees it, when a call is dropped). Adding merges, so hand-overs from
// any number of threads are all ordered before the reads.
inline std::atomic<std::uint64_t> handovers{0};

inline void Release()
{
    handovers.fetch_add(1, std::memory_order_acq_rel);
}

inline void Acquire()
{
    handovers.load(std::memory_order_acquire);
}

template <typename Fn>
struct Opened
{
    Fn fn;

    void operator()() const
    {
        Acquire();
        fn();
    }
    // A call dropped with its context frees what fn holds here; the read orders that after the
    // post as well. The body runs before the members go.
    ~Opened() { Acquire(); }
    explicit Opened(Fn f) : fn(std::move(f)) {}
    Opened(const Opened&) = default;
    Opened(Opened&&) = default;
    Opened& operator=(const Opened&) = delete;
    Opened& operator=(Opened&&) = delete;
};
} // namespace handover_detail

// Queues fn to run on context's thread, never waiting for it; dropped with the context. What fn
// carries (values a worker thread built for the UI, shared buffers included) is handed over.
template <typename Fn>
bool PostQueued(QObject* context, Fn fn)
{
    handover_detail::Opened<Fn> call(std::move(fn));
    // Twice. Before the post: the receiving thread may run the call before this thread returns
    // from the post, and what the call holds was built before it. After the post: Qt moves the
    // call into an event of its own, and a receiver that runs later reads that copy.
    handover_detail::Release();
    const bool posted = QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    handover_detail::Release();
    return posted;
}

// Starts fn on pool: what the caller set up before is handed to the task. Results go back through
// PostQueued or, to a thread that waits for the pool, through WaitForPool.
template <typename Fn>
void StartOnPool(QThreadPool& pool, Fn fn)
{
    // What the task leaves is handed back to whoever waits for the pool through WaitForPool.
    std::function<void()> task = [call = handover_detail::Opened<Fn>(std::move(fn))] {
        call();
        handover_detail::Release();
    };
    // After the task is built: what it holds is handed over too.
    handover_detail::Release();
    pool.start(std::move(task));
}

// Waits until every task started on pool has ended; what they left is handed over to the caller
// (who may then destroy what the tasks used).
inline void WaitForPool(QThreadPool& pool)
{
    pool.waitForDone();
    handover_detail::Acquire();
}
