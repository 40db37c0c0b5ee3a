#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "EthercatTestSupport.h"
#include "device/ethercat/EthEmergencyStop.h"
#include "device/ethercat/EthLockGuard.h"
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
    EXPECT_TRUE(report.LockTaken);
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
    ASSERT_TRUE(report.LockTaken);
    EXPECT_FALSE(report.AllWritten());
    ASSERT_EQ(report.Writes.size(), 3u);
    EXPECT_GT(report.Writes[0].Result, 0);
    EXPECT_LE(report.Writes[1].Result, 0);
    EXPECT_EQ(report.Writes[1].Index, 0x6071);
    EXPECT_GT(report.Writes[2].Result, 0);
    EXPECT_EQ(m_sim.Object(1, 0x6040, 0), 6);
    EXPECT_TRUE(LockFree());
}

// Another holder keeps the bus: nothing is written until it lets go, then everything is.
TEST_F(EthEmergencyStopTest, WaitsForAHolderThatLetsGoWithinTheBound)
{
    auto holder = std::make_unique<EthLockGuard>(m_lock);
    auto stop = std::async(std::launch::async, [this] {
        return EthEmergencyStop::Run(m_lock, m_abortRequests, 10'000);
    });
    // The stop has asked the holder to give up the bus and waits.
    while (m_abortRequests.load() == 0)
    {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(Writes().empty());
    holder.reset();
    const EthEmergencyStop::Report report = stop.get();
    EXPECT_TRUE(report.AllWritten());
    EXPECT_EQ(Writes().size(), 3u);
    EXPECT_TRUE(LockFree());
    EXPECT_EQ(m_abortRequests.load(), 0);
}

// A holder that never lets go: the stop gives up after its bound, writes nothing, withdraws its
// request and leaves the holder's lock alone.
TEST_F(EthEmergencyStopTest, GivesUpOnAHolderThatKeepsTheBus)
{
    EthLockGuard holder(m_lock);
    const EthEmergencyStop::Report report = EthEmergencyStop::Run(m_lock, m_abortRequests, 50);
    EXPECT_FALSE(report.LockTaken);
    EXPECT_FALSE(report.AllWritten());
    EXPECT_TRUE(report.Writes.empty());
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(m_abortRequests.load(), 0);
    EXPECT_EQ(m_lock.available(), 0);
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
    const EthEmergencyStop::Report report = EthEmergencyStop::Run(m_lock, m_abortRequests, 60'000);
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

} // namespace
