#pragma once

#include "core/Handover.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <type_traits>
#include <utility>

// Runs fn on Qt's global thread pool and returns its future: what the caller set up before is
// handed to the task, and what the task left is handed back to whoever reads it through
// FinishedResult.
template <typename Fn>
auto RunOffUi(Fn fn) -> QFuture<std::invoke_result_t<Fn&>>
{
    // The pool copies the task on its own thread before the task runs: the task carries only a
    // pointer, so that copy touches nothing the caller built (a shared pointer's count, say)
    // before the hand-over below is read. The task owns fn from then on.
    auto task = [held = new Fn(std::move(fn))]() {
        handover_detail::Acquire();
        const std::unique_ptr<Fn> own(held);
        if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>)
        {
            (*own)();
            handover_detail::Release();
        }
        else
        {
            auto result = (*own)();
            handover_detail::Release();
            return result;
        }
    };
    // After the task is built: what it holds is handed over too.
    handover_detail::Release();
    return QtConcurrent::run(std::move(task));
}

// The result of a task started with RunOffUi, read on the thread the watcher reports to (in its
// finished handler).
template <typename T>
T FinishedResult(const QFutureWatcher<T>& watcher)
{
    handover_detail::Acquire();
    return watcher.future().result();
}
