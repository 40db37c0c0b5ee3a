#pragma once

#include "core/Handover.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

// Runs fn on Qt's global thread pool and returns its future: what the caller set up before is
// handed to the task, and what the task left is handed back to whoever reads it through
// FinishedResult.
template <typename Fn>
auto RunOffUi(Fn fn) -> QFuture<std::invoke_result_t<Fn&>>
{
    auto task = [fn = std::move(fn)]() mutable {
        handover_detail::Acquire();
        if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>)
        {
            fn();
            handover_detail::Release();
        }
        else
        {
            auto result = fn();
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
