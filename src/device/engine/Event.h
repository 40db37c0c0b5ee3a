#pragma once

#include "core/Handover.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// One engine event: a list of callbacks, each called with the raiser's values.
//
// Two kinds of subscriber:
// - Add(handler): the handler runs on the raising thread, before Raise returns. For engine-side
//   listeners and tests; such a handler must not block, since the raiser is often the receive or
//   data thread.
// - Add(context, handler): the handler runs on the context object's thread with copies of the
//   values, queued, so an engine thread never waits for the UI. Raised on that thread itself, it
//   runs at once. Once the context is destroyed its handler is never called again, also for
//   raises already queued. This is how views subscribe, with themselves as the context.
// - AddLatest(context, handler): as Add(context, handler), but raises that come faster than the
//   context's thread takes them are merged: at most one call is queued at a time, and it runs
//   with the values of the latest raise. For a view that shows where something stands (a
//   progress bar), so a fast raiser costs the UI one update a turn of its loop, not one a raise.
// Handlers run in the order of subscription (queued ones in that order on their thread).
//
// Locking rule: m_mutex guards m_subscribers; it is held only to copy or change the list, never
// while a handler runs, so a handler may add, remove or raise. Each context subscription has its
// own small lock (Context::mutex) that keeps the context's destruction from overlapping a post.
template <typename... Args>
class Event
{
public:
    using Handler = std::function<void(Args...)>;
    using Token = std::uint64_t;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Returns the token that Remove takes; 0 for an empty handler (nothing is added).
    Token Add(Handler handler) { return AddSubscriber(std::move(handler), nullptr); }

    Token Add(QObject* context, Handler handler)
    {
        if (context == nullptr)
        {
            return 0;
        }
        auto ref = std::make_shared<Context>();
        ref->object = context;
        // Direct: the context's own thread runs its destructor, which emits destroyed.
        QObject::connect(
            context, &QObject::destroyed, context,
            [ref] {
                std::lock_guard lock(ref->mutex);
                ref->object = nullptr;
            },
            Qt::DirectConnection);
        return AddSubscriber(std::move(handler), std::move(ref));
    }

    Token AddLatest(QObject* context, Handler handler)
    {
        const Token token = Add(context, std::move(handler));
        if (token != 0)
        {
            std::lock_guard lock(m_mutex);
            for (Subscriber& s : m_subscribers)
            {
                if (s.token == token)
                {
                    s.latest = std::make_shared<Latest>();
                }
            }
        }
        return token;
    }

    void Remove(Token token)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_subscribers, [token](const Subscriber& s) { return s.token == token; });
    }

    bool HasSubscribers() const
    {
        std::lock_guard lock(m_mutex);
        return !m_subscribers.empty();
    }

    // Calls every handler with args (see the class comment for the thread each runs on).
    void Raise(Args... args) const
    {
        std::vector<Subscriber> copy;
        {
            std::lock_guard lock(m_mutex);
            copy = m_subscribers;
        }
        for (const Subscriber& s : copy)
        {
            if (!s.context)
            {
                s.handler(args...);
                continue;
            }
            std::unique_lock lock(s.context->mutex);
            QObject* object = s.context->object;
            if (object == nullptr)
            {
                continue;
            }
            if (object->thread() == QThread::currentThread())
            {
                lock.unlock();
                s.handler(args...);
                continue;
            }
            if (s.latest)
            {
                std::lock_guard latestLock(s.latest->mutex);
                s.latest->values.emplace(args...);
                if (s.latest->posted)
                {
                    continue; // the call already queued takes these values
                }
                s.latest->posted = true;
                PostQueued(object, [handler = s.handler, latest = s.latest] {
                    std::optional<std::tuple<std::decay_t<Args>...>> values;
                    {
                        std::lock_guard takeLock(latest->mutex);
                        values.swap(latest->values);
                        latest->posted = false;
                    }
                    if (values)
                    {
                        std::apply(handler, *values);
                    }
                });
                continue;
            }
            // Queued on purpose: the raiser never waits for the context's thread. Posting under
            // the context lock means the context cannot finish its destructor meanwhile; Qt
            // drops calls still queued for it when it is destroyed.
            PostQueued(object, [handler = s.handler, values = std::make_tuple(args...)] {
                std::apply(handler, values);
            });
        }
    }

private:
    struct Context
    {
        std::mutex mutex;
        QObject* object = nullptr; // guarded by mutex; null once the context is destroyed
    };

    // The values of an AddLatest subscription's next call.
    struct Latest
    {
        std::mutex mutex;
        std::optional<std::tuple<std::decay_t<Args>...>> values; // guarded by mutex
        bool posted = false; // guarded by mutex: a call is queued and has not run
    };

    struct Subscriber
    {
        Token token = 0;
        Handler handler;
        std::shared_ptr<Context> context; // null: runs on the raising thread
        std::shared_ptr<Latest> latest;   // AddLatest: merge raises into one queued call
    };

    Token AddSubscriber(Handler handler, std::shared_ptr<Context> context)
    {
        if (!handler)
        {
            return 0;
        }
        std::lock_guard lock(m_mutex);
        // Subscriptions whose context is gone are dropped here, so the list does not grow.
        std::erase_if(m_subscribers, [](const Subscriber& s) {
            if (!s.context)
            {
                return false;
            }
            std::lock_guard contextLock(s.context->mutex);
            return s.context->object == nullptr;
        });
        const Token token = ++m_lastToken;
        m_subscribers.push_back({token, std::move(handler), std::move(context), nullptr});
        return token;
    }

    mutable std::mutex m_mutex;
    std::vector<Subscriber> m_subscribers; // guarded by m_mutex
    Token m_lastToken = 0;                 // guarded by m_mutex
};
