/*
 * Checks when and where Event runs its handlers, and how EthLockGuard takes and returns the slot
 * of a one-slot QSemaphore. Handlers added without a context are checked straight after Raise. For
 * handlers bound to a QObject, a second thread raises and is joined before the test thread runs
 * ProcessPosted, so a test can see what is still queued and then what gets delivered.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bus/EthLockGuard.h"
#include "device/engine/Event.h"

namespace {

using namespace std::chrono_literals;

// Runs the calls queued for objects of this thread. processEvents returns once nothing is pending,
// so raising threads must be joined first; repeated passes also pick up events posted during an
// earlier pass.
void ProcessPosted()
{
    for (int i = 0; i < 5; ++i)
    {
        QCoreApplication::processEvents();
    }
}

TEST(Event, DirectHandlersRunOnTheRaisingThreadInOrderAndCanBeRemoved)
{
    Event<int, QString> event;
    std::vector<QString> calls;
    const auto first =
        event.Add([&](int n, const QString& s) { calls.push_back(s + "1:" + QString::number(n)); });
    event.Add([&](int n, const QString& s) { calls.push_back(s + "2:" + QString::number(n)); });
    // An empty handler is refused with token 0 and adds nothing, so the raises below reach two
    // handlers at most.
    EXPECT_EQ(event.Add(Event<int, QString>::Handler{}), 0u);
    event.Raise(7, QStringLiteral("a"));
    event.Remove(first);
    event.Raise(8, QStringLiteral("b"));
    const std::vector<QString> expected{"a1:7", "a2:7", "b2:8"};
    EXPECT_EQ(calls, expected);
}

TEST(Event, AHandlerMayRemoveItselfWhileRaised)
{
    Event<> event;
    int calls = 0;
    // Declared before Add because the handler captures it by reference: the value is assigned
    // after the lambda is built and read when the handler runs.
    Event<>::Token token = 0;
    token = event.Add([&] {
        ++calls;
        event.Remove(token);
    });
    event.Raise();
    event.Raise();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(event.HasSubscribers());
}

TEST(Event, ContextHandlersAreQueuedToTheContextThreadWithCopiedValues)
{
    Event<std::vector<int>> event;
    // Created on the test thread, so calls queued for it wait until this thread processes events.
    QObject context;
    std::vector<std::vector<int>> received;
    std::thread::id ranOn;
    event.Add(&context, [&](const std::vector<int>& values) {
        received.push_back(values);
        ranOn = std::this_thread::get_id();
    });
    std::thread raiser([&] {
        std::vector<int> values{1, 2};
        event.Raise(values);
        values.push_back(3); // the queued call holds its own copy
        event.Raise(values);
    });
    raiser.join(); // the raiser never waited for this thread
    EXPECT_TRUE(received.empty());
    ProcessPosted();
    const std::vector<std::vector<int>> expected{{1, 2}, {1, 2, 3}};
    EXPECT_EQ(received, expected);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Raised on the context's own thread, the handler runs at once.
    event.Raise({4});
    EXPECT_EQ(received.size(), 3u);
}

TEST(Event, LatestHandlersMergeRaisesTheContextHasNotTakenYetIntoOneCallWithTheLastValues)
{
    Event<int, QString> event;
    QObject context;
    std::vector<QString> latest;
    std::vector<int> every;
    event.AddLatest(&context,
                    [&](int n, const QString& s) { latest.push_back(s + QString::number(n)); });
    event.Add(&context, [&](int n, const QString&) { every.push_back(n); });
    // Joining before the event loop runs leaves all 1000 raises untaken, which makes the merge
    // into a single "p1000" call certain rather than a matter of timing.
    std::thread([&] {
        for (int i = 1; i <= 1000; ++i)
        {
            event.Raise(i, QStringLiteral("p"));
        }
    }).join();
    EXPECT_TRUE(latest.empty());
    ProcessPosted();
    // One call with the last values; the plain subscription beside it still gets every raise.
    EXPECT_EQ(latest, std::vector<QString>{QStringLiteral("p1000")});
    EXPECT_EQ(every.size(), 1000u);
    EXPECT_EQ(every.back(), 1000);

    // Once that call has run, the next raise queues a new one.
    std::thread([&] { event.Raise(1001, QStringLiteral("q")); }).join();
    ProcessPosted();
    EXPECT_EQ(latest, (std::vector<QString>{QStringLiteral("p1000"), QStringLiteral("q1001")}));

    // A destroyed context is not called for a merged raise either.
    auto gone = std::make_unique<QObject>();
    int goneCalls = 0;
    event.AddLatest(gone.get(), [&](int, const QString&) { ++goneCalls; });
    std::thread([&] { event.Raise(5, QStringLiteral("r")); }).join();
    // Destroyed between the raise and the event loop, while the merged call is still pending.
    gone.reset();
    ProcessPosted();
    EXPECT_EQ(goneCalls, 0);
}

TEST(Event, ADestroyedContextIsNeverCalledAgainEvenForQueuedRaises)
{
    Event<int> event;
    auto context = std::make_unique<QObject>();
    int calls = 0;
    event.Add(context.get(), [&](int) { ++calls; });
    std::thread([&] { event.Raise(1); }).join(); // queued, not yet run
    context.reset();
    ProcessPosted();
    std::thread([&] { event.Raise(2); }).join();
    ProcessPosted();
    EXPECT_EQ(calls, 0);
    // A new subscription drops the dead one.
    event.Add([](int) {});
    event.Raise(3);
    EXPECT_EQ(calls, 0);
}

TEST(EthLockGuard, HoldsTheOneSlotUntilItGoes)
{
    QSemaphore lock(1);
    {
        EthLockGuard held(lock);
        EXPECT_TRUE(held.Owns());
        // The slot is already held on this same thread, so the attempt has to give up; an endless
        // wait would hang the test.
        EthLockGuard other(lock, 10);
        EXPECT_FALSE(other.Owns());
        EXPECT_EQ(lock.available(), 0);
    }
    // Exactly 1 also shows that the guard which never got the slot gave nothing back; QSemaphore
    // would otherwise count up to 2.
    EXPECT_EQ(lock.available(), 1);
    EthLockGuard again(lock, 0);
    EXPECT_TRUE(again.Owns());
    again.Release();
    again.Release(); // harmless
    EXPECT_EQ(lock.available(), 1);
}

} // namespace
