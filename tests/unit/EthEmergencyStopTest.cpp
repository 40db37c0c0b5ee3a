#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <QObject>

#include "../EngineWait.h"
#include "EthercatTestSupport.h"
#include "bus/EthLockGuard.h"
#include "device/ethercat/EthEmergencyStop.h"
#include "device/ethercat/EthLockWaiter.h"
#include "stores/Motor_ParamManager_eth.h"

namespace {

using namespace std::chrono_literals;
using Store = Motor_ParamManager_eth;

class EthEmergencyStopTest : public SimBusTest
{
protected:
    void SetUp() override
    {
        SimBusTest::SetUp();
        Scan(1);
        // Moving, with torque: the stop must bring both targets to 0.
        m_sim.set_object(1, 0x60FF, 0, 5000);
        m_sim.set_object(1, 0x6071, 0, 300);
        m_sim.clear_calls();
    }

    std::vector<std::string> Writes() const
    {
        std::vector<std::string> out;
        for (const std::string& line : m_sim.Calls())
        {
            if (line.rfind("sdo_iWrite", 0) == 0)
            {
                out.push_back(line);
            }
        }
        return out;
    }

    std::atomic<int> m_abortRequests{0};
};

TEST_F(EthEmergencyStopTest, WritesVelocityTorqueThenShutdownToSlaveOne)
{
    const EthEmergencyStop::Report report = EthEmergencyStop::Run(m_lock, m_abortRequests);
    EXPECT_FALSE(report.Pending);
    EXPECT_TRUE(report.AllWritten());
    EXPECT_EQ(Writes(), (std::vector<std::string>{"sdo_iWrite 1 0x60FF:00 0 -> 1",
                                                  "sdo_iWrite 1 0x6071:00 0 -> 1",
                                                  "sdo_iWrite 1 0x6040:00 6 -> 1"}));
    EXPECT_EQ(m_sim.Object(1, 0x60FF, 0), 0);
    EXPECT_EQ(m_sim.Object(1, 0x6071, 0), 0);
    EXPECT_EQ(m_sim.Object(1, 0x6040, 0), 6);
    EXPECT_TRUE(LockFree());
    EXPECT_EQ(m_abortRequests.load(), 0);
}

// A failed write is reported, the later writes are still made and the lock is released.
TEST_F(EthEmergencyStopTest, AFailedWriteIsReportedAndTheOthersAreStillMade)
{
    m_sim.fail_object(1, 0x6071, 0, 0, 1);
    const EthEmergencyStop::Report report = EthEmergencyStop::Run(m_lock, m_abortRequests);
    EXPECT_FALSE(report.AllWritten());
    ASSERT_EQ(report.Writes.size(), 3u);
    EXPECT_GT(report.Writes[0].Result, 0);
    EXPECT_LE(report.Writes[1].Result, 0);
    EXPECT_EQ(report.Writes[1].Index, 0x6071);
    EXPECT_GT(report.Writes[2].Result, 0);
    EXPECT_EQ(m_sim.Object(1, 0x6040, 0), 6);
    EXPECT_TRUE(LockFree());
}

// A holder that does not yield keeps the bus: the stop says at once that it is pending, keeps
// its request up, writes nothing while the holder has the bus, and everything once it lets go.
TEST_F(EthEmergencyStopTest, WaitsForAHolderThatKeepsTheBusAndSaysItIsPending)
{
    auto holder = std::make_unique<EthLockGuard>(m_lock);
    std::promise<void> pending;
    std::future<void> pendingSaid = pending.get_future();
    std::atomic<int> pendingCalls{0};
    auto stop = std::async(std::launch::async, [&] {
        return EthEmergencyStop::Run(m_lock, m_abortRequests, [&] {
            if (pendingCalls.fetch_add(1) == 0)
            {
                pending.set_value();
            }
        });
    });
    ASSERT_EQ(pendingSaid.wait_for(60s), std::future_status::ready);
    // Still waiting, well past the notice, with the request up for the holder to see.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(m_abortRequests.load(), 1);
    holder.reset();
    const EthEmergencyStop::Report report = stop.get();
    EXPECT_TRUE(report.Pending);
    EXPECT_TRUE(report.AllWritten());
    EXPECT_EQ(pendingCalls.load(), 1);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"sdo_iWrite 1 0x60FF:00 0 -> 1",
                                                  "sdo_iWrite 1 0x6071:00 0 -> 1",
                                                  "sdo_iWrite 1 0x6040:00 6 -> 1"}));
    EXPECT_TRUE(LockFree());
    EXPECT_EQ(m_abortRequests.load(), 0);
}

// The bulk write holds the bus for its whole run: it sees the stop's request between two rows,
// gives the bus up with the rest unwritten, and the stop goes out.
TEST_F(EthEmergencyStopTest, BulkWriteGivesTheBusUpToTheStop)
{
    constexpr int kRows = 40;
    std::atomic<bool> unlocked{false};
    Store store(m_lock, unlocked);
    store.SetAbortRequest(&m_abortRequests);
    Motor_Parameter_ethList rows;
    for (int i = 0; i < kRows; ++i)
    {
        auto row = std::make_shared<Motor_Parameter_eth>();
        row->set_sCode(QStringLiteral("2160"));
        row->set_SubIndex(QStringLiteral("0"));
        row->set_Name(QStringLiteral("2160"));
        Store::ConvProp_eth({row});
        row->set_ValSet(QString::number(i + 1));
        rows.push_back(row);
    }
    store.set_Items(std::make_shared<const Motor_Parameter_ethList>(rows));
    m_sim.set_delay_ms(10);

    std::atomic<bool> bulkStarted{false};
    int written = 0;
    int succeeded = 0;
    auto bulk = std::async(std::launch::async, [&] {
        EthLockGuard guard(m_lock);
        bulkStarted.store(true);
        return store.WriteAllParam(guard, written, succeeded, 1);
    });
    while (!bulkStarted.load())
    {
        std::this_thread::sleep_for(1ms);
    }
    const EthEmergencyStop::Report report = EthEmergencyStop::Run(m_lock, m_abortRequests);
    EXPECT_EQ(bulk.get(), Store::kAborted);
    EXPECT_TRUE(report.AllWritten());
    EXPECT_LT(written, kRows);
    EXPECT_EQ(m_sim.Object(1, 0x6040, 0), 6);
    EXPECT_TRUE(LockFree());

    // The request is gone with the stop: the next bulk write runs to its end.
    m_sim.set_delay_ms(0);
    written = 0;
    succeeded = 0;
    EthLockGuard guard(m_lock);
    EXPECT_EQ(store.WriteAllParam(guard, written, succeeded, 1), 1);
    EXPECT_EQ(written, kRows);
}

// A page's exchange that waits for a busy bus, and one asked for while the stop waits, both let
// the stop have the bus first when the holder lets go.
TEST_F(EthEmergencyStopTest, PageExchangesWaitingForTheBusLetTheStopGoFirst)
{
    QObject context;
    EthLockWaiter waiter(m_lock, &context);
    const auto write = [](int value) {
        return [value](const EthLockGuard& guard) {
            Ethercat::sdo_iWrite(guard, 1, 0x2160, 0, value);
        };
    };
    auto holder = std::make_unique<EthLockGuard>(m_lock);
    waiter.WithLock(write(1));
    // The waiter is in its wait for the bus when the stop comes.
    std::this_thread::sleep_for(50ms);
    auto stop = std::async(std::launch::async,
                           [this] { return EthEmergencyStop::Run(m_lock, m_abortRequests); });
    ASSERT_TRUE(WaitUntil([this] { return EthEmergencyStop::Pending(m_lock); }));
    holder.reset();
    EXPECT_TRUE(stop.get().AllWritten());
    EXPECT_FALSE(EthEmergencyStop::Pending(m_lock));
    ASSERT_TRUE(WaitUntil([&] { return waiter.Pending() == 0; }));
    EXPECT_EQ(Writes(), (std::vector<std::string>{
                            "sdo_iWrite 1 0x60FF:00 0 -> 1", "sdo_iWrite 1 0x6071:00 0 -> 1",
                            "sdo_iWrite 1 0x6040:00 6 -> 1", "sdo_iWrite 1 0x2160:00 1 -> 1"}));

    // With the bus free for an instant while a stop waits, a new exchange still waits its turn.
    m_sim.clear_calls();
    holder = std::make_unique<EthLockGuard>(m_lock);
    stop = std::async(std::launch::async,
                      [this] { return EthEmergencyStop::Run(m_lock, m_abortRequests); });
    ASSERT_TRUE(WaitUntil([this] { return EthEmergencyStop::Pending(m_lock); }));
    holder.reset();
    waiter.WithLock(write(2));
    EXPECT_TRUE(stop.get().AllWritten());
    ASSERT_TRUE(WaitUntil([&] { return waiter.Pending() == 0; }));
    const std::vector<std::string> writes = Writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes.back(), "sdo_iWrite 1 0x2160:00 2 -> 1");
    EXPECT_TRUE(LockFree());
}

} // namespace
