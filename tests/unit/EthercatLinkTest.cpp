#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../EngineWait.h"
#include "EthercatTestSupport.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/EthEmergencyStop.h"
#include "device/ethercat/EthercatLink.h"

// The EtherCAT connection and its link watch against the simulated master library, with the
// pauses scaled down (the order and count of the exchanges are what is checked, never times).
namespace {

constexpr double kFastScale = 0.01;

struct Notice
{
    QString Title;
    QString Message;
    int Kind = 0;
};

struct Report
{
    int Slave = 0;
    int Code = 0;
    std::thread::id Thread;
};

class EthercatLinkTest : public SimBusTest
{
protected:
    void SetUp() override
    {
        SimBusTest::SetUp();
        MakeDriver();
    }

    void TearDown() override
    {
        // The link's threads end before the bus they talk to is reset.
        driver.reset();
        SimBusTest::TearDown();
    }

    void MakeDriver()
    {
        driver.reset();
        driver = std::make_unique<Motor_Driver>();
        driver->set_ConnectType(2);
        link = &driver->EthLink();
        link->SetTimeScaleForTest(kFastScale);
        link->SetPauseHookForTest([this](int ms) {
            std::lock_guard lock(m_mutex);
            m_pauses.push_back(ms);
        });
        QObject::connect(
            link, &EthercatLink::Notice, link,
            [this](const QString& title, const QString& message, int kind) {
                std::lock_guard lock(m_mutex);
                m_notices.push_back({title, message, kind});
            },
            Qt::DirectConnection);
        driver->OnErrFlagUpdate.Add([this](int slave, int code) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back({slave, code, std::this_thread::get_id()});
        });
        driver->OnCommun.Add([this] { m_communs.fetch_add(1); });
        {
            std::lock_guard lock(m_mutex);
            m_pauses.clear();
            m_notices.clear();
            m_reports.clear();
        }
        m_communs.store(0);
    }

    std::vector<int> Pauses()
    {
        std::lock_guard lock(m_mutex);
        return m_pauses;
    }
    std::vector<Notice> Notices()
    {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }
    std::vector<Report> Reports()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    void ClearRecords()
    {
        std::lock_guard lock(m_mutex);
        m_pauses.clear();
        m_notices.clear();
        m_reports.clear();
    }
    int CountNotices(const QString& title)
    {
        int n = 0;
        for (const Notice& notice : Notices())
        {
            n += notice.Title == title ? 1 : 0;
        }
        return n;
    }

    // A user's press of the connect button, waited out to its completion notice (or, for a
    // disconnect, to its end).
    void Press()
    {
        const int done = CountNotices(EthercatLink::kDoneTitle);
        const bool disconnect = driver->EthConnected.load();
        link->EtherCatConnt(0);
        // Not checked for Busy here: on a loaded machine a short run (an empty scan) can be
        // over before the call returns.
        ASSERT_TRUE(WaitUntil([&] {
            return !link->Busy() && (disconnect || CountNotices(EthercatLink::kDoneTitle) > done);
        }));
    }

    bool BusFree() const { return driver->EthLock.available() == 1; }

    // The call log from the first line that starts with [in] prefix (all of it when empty).
    std::vector<std::string> CallsFrom(const std::string& prefix) const
    {
        std::vector<std::string> out;
        bool on = prefix.empty();
        for (const std::string& line : m_sim.Calls())
        {
            on = on || line.rfind(prefix, 0) == 0;
            if (on)
            {
                out.push_back(line);
            }
        }
        return out;
    }

    std::unique_ptr<Motor_Driver> driver;
    EthercatLink* link = nullptr;
    std::atomic<int> m_communs{0};

private:
    std::mutex m_mutex;
    std::vector<int> m_pauses;     // guarded by m_mutex
    std::vector<Notice> m_notices; // guarded by m_mutex
    std::vector<Report> m_reports; // guarded by m_mutex
};

QStringList SimNames(int count)
{
    QStringList names;
    for (int s = 1; s <= count; ++s)
    {
        names << QStringLiteral("slave%1 (Vantriq Sim Drive %1)").arg(s);
    }
    return names;
}

TEST_F(EthercatLinkTest, ScanPublishesTheSlavesAndAnEmptyScanEmptiesTheList)
{
    m_sim.set_slave_count(3);
    Press();
    EXPECT_TRUE(driver->EthConnected.load());
    EXPECT_TRUE(driver->CommOK());
    EXPECT_EQ(driver->EthSlaveNames.Get(), SimNames(3));
    EXPECT_EQ(driver->EthSlaveCount.load(), 3);
    EXPECT_EQ(driver->EthAdapterName.Get(), QStringLiteral("sim-eth0"));
    EXPECT_EQ(link->ScannedCount(), 3);
    EXPECT_EQ(m_communs.load(), 1);
    EXPECT_TRUE(link->WatchArmed());
    EXPECT_TRUE(BusFree());
    // The user's sequence: its pauses, its notices, shutdown to every slave, one read back.
    EXPECT_EQ(Pauses(), (std::vector<int>{200, 100, 100, 800, 200}));
    const std::vector<Notice> notices = Notices();
    ASSERT_EQ(notices.size(), 2U);
    EXPECT_EQ(notices[0].Title, QStringLiteral("扫描连接"));
    EXPECT_EQ(notices[0].Message, QStringLiteral("使能时间较长，请耐心等候!"));
    EXPECT_EQ(notices[1].Title, QStringLiteral("扫描连接完成"));
    EXPECT_EQ(notices[1].Message, QString());
    const std::vector<std::string> scan = CallsFrom("connectEthercat");
    ASSERT_GE(scan.size(), 6U);
    EXPECT_EQ(
        std::vector<std::string>(scan.begin(), scan.begin() + 6),
        (std::vector<std::string>{"connectEthercat -> 1", "inits sim-eth0 3 -> 1",
                                  "sdo_iWrite 1 0x6040:00 6 -> 1", "sdo_iWrite 2 0x6040:00 6 -> 1",
                                  "sdo_iWrite 3 0x6040:00 6 -> 1", "sdo_iRead 1 0x6040:00 -> 1"}));

    // A press while up disconnects; the next scan finds nothing and empties the list, while
    // the count of the last good scan stays.
    Press();
    m_sim.set_slave_count(0);
    Press();
    EXPECT_TRUE(driver->EthSlaveNames.Get().isEmpty());
    EXPECT_EQ(driver->EthSlaveCount.load(), 3);
    EXPECT_EQ(link->ScannedCount(), 0);
    EXPECT_FALSE(driver->EthConnected.load());
    EXPECT_FALSE(driver->CommOK());
    EXPECT_EQ(m_communs.load(), 1);
    EXPECT_FALSE(link->WatchArmed());
    EXPECT_TRUE(BusFree());
}

// The library's names: more slaves than its name array holds, and a slave without a name.
TEST_F(EthercatLinkTest, ABusBeyondTheNameArrayAndAnUnnamedSlaveAreHandled)
{
    m_sim.set_slave_count(150);
    m_sim.set_unnamed(2, 1);
    Press();
    const QStringList names = driver->EthSlaveNames.Get();
    ASSERT_EQ(names.size(), Ethercat::kSlaveSlots);
    EXPECT_EQ(names[0], QStringLiteral("slave1 (Vantriq Sim Drive 1)"));
    EXPECT_EQ(names[1], QStringLiteral("slave2 ()"));
    EXPECT_EQ(names[99], QStringLiteral("slave100 (Vantriq Sim Drive 100)"));
    EXPECT_EQ(driver->EthSlaveCount.load(), Ethercat::kSlaveSlots);
    EXPECT_TRUE(driver->EthConnected.load());
}

// (slaves, controlword read back) -> whether the capture replay, a second scan and the
// operational state follow the read-back, in that order.
TEST_F(EthercatLinkTest, TheCaptureIsReplayedOnlyToASingleSlaveThatIsNotEnabled)
{
    struct Case
    {
        int slaves;
        int forcedControlword; // -1: the slave's own (6 after the shutdown)
        bool replay;
    };
    const Case cases[] = {
        {1, -1, true}, {1, 0x0F, false}, {1, 0x07, true}, {2, -1, false}, {3, 0x0F, false}};
    const std::string capture =
        QDir(QCoreApplication::applicationDirPath()).filePath("zemp5.pcapng").toStdString();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.slaves << " slaves, cw " << c.forcedControlword);
        m_sim.reset();
        MakeDriver();
        m_sim.set_slave_count(c.slaves);
        if (c.forcedControlword >= 0)
        {
            m_sim.force_read(1, 0x6040, 0, 1, c.forcedControlword);
        }
        Press();
        const std::vector<std::string> after = CallsFrom("sdo_iRead 1 0x6040:00");
        ASSERT_FALSE(after.empty());
        if (c.replay)
        {
            ASSERT_GE(after.size(), 4U);
            EXPECT_EQ(after[1], "pcap_playback2 sim-eth0 " + capture + " -> 0");
            EXPECT_EQ(after[2], "inits sim-eth0 1 -> 1");
            EXPECT_EQ(after[3], "sm_intoOp2 sim-eth0 1");
            EXPECT_EQ(m_sim.is_operational(), 1);
        }
        EXPECT_EQ(m_sim.CountCalls("pcap_playback2"), c.replay ? 1 : 0);
        EXPECT_EQ(m_sim.CountCalls("sm_intoOp2"), c.replay ? 1 : 0);
        EXPECT_EQ(m_sim.CountCalls("inits"), c.replay ? 2 : 1);
        EXPECT_EQ(driver->EthSlaveNames.Get(), SimNames(c.slaves));
        EXPECT_TRUE(driver->EthConnected.load());
        EXPECT_TRUE(BusFree());
    }
}

TEST_F(EthercatLinkTest, DisconnectWritesShutdownToEverySlaveAndTheWatchStaysAway)
{
    m_sim.set_slave_count(3);
    Press();
    m_sim.clear_calls();
    ClearRecords();
    Press();
    EXPECT_EQ(m_sim.Calls(), (std::vector<std::string>{"sdo_iWrite 1 0x6040:00 6 -> 1",
                                                       "sdo_iWrite 2 0x6040:00 6 -> 1",
                                                       "sdo_iWrite 3 0x6040:00 6 -> 1"}));
    EXPECT_FALSE(driver->EthConnected.load());
    EXPECT_FALSE(driver->CommOK());
    EXPECT_TRUE(Notices().empty());
    EXPECT_FALSE(link->WatchArmed());
    EXPECT_TRUE(BusFree());
    // Many watch periods later the disconnect still holds: no reconnect, no exchange at all.
    const int cycles = link->WatchCycles();
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * 30));
    EXPECT_EQ(m_sim.Calls().size(), 3U);
    EXPECT_EQ(link->WatchCycles(), cycles);
    EXPECT_FALSE(driver->EthConnected.load());
}

// Slave 2 of 3 stops answering: slave 3 is still read, the link goes down, and one reconnect
// at a time follows, each with the reconnect's extra pause, though an attempt outlasts a period.
TEST_F(EthercatLinkTest, ASilentSlaveDropsTheLinkAndReconnectsComeOneAtATime)
{
    m_sim.set_slave_count(3);
    Press();
    m_sim.inject_fault(3, 0x7305);
    ASSERT_TRUE(WaitUntil([&] { return Reports().size() >= 3; }));
    std::vector<Report> reports = Reports();
    EXPECT_EQ(reports[0].Slave, 1);
    EXPECT_EQ(reports[1].Slave, 2);
    EXPECT_EQ(reports[2].Slave, 3);
    EXPECT_EQ(reports[2].Code, 0x7305);
    // The watch files a slave as answering just after it raised the slave's report.
    WaitUntil([&] { return link->AnsweringSlaves().size() == 3; });
    EXPECT_EQ(link->AnsweringSlaves(), (QList<int>{1, 2, 3}));

    ClearRecords();
    m_sim.set_silent(2, 1);
    ASSERT_TRUE(WaitUntil([&] { return !driver->EthConnected.load(); }));
    reports = Reports();
    // The pass that noticed it: from a slave-1 report on, one report per slave, 0 for the
    // silent one.
    std::size_t first = 0;
    while (first < reports.size() && reports[first].Slave != 1)
    {
        ++first;
    }
    ASSERT_GE(reports.size(), first + 3);
    EXPECT_EQ(reports[first + 1].Slave, 2);
    EXPECT_EQ(reports[first + 1].Code, 0);
    EXPECT_EQ(reports[first + 2].Slave, 3);
    EXPECT_FALSE(driver->CommOK());

    // The reconnects (the bus still scans, so each brings the link up and the silent slave drops
    // it again): three of them, never two at once.
    ASSERT_TRUE(WaitUntil([&] { return CountNotices(EthercatLink::kDoneTitle) >= 3; }));
    std::vector<Notice> notices = Notices();
    int open = 0;
    for (const Notice& notice : notices)
    {
        open += notice.Title == EthercatLink::kScanTitle ? 1 : -1;
        ASSERT_GE(open, 0);
        ASSERT_LE(open, 1) << "a second reconnect began before the first ended";
    }
    const std::vector<int> pauses = Pauses();
    ASSERT_GE(pauses.size(), 6U);
    EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.begin() + 6),
              (std::vector<int>{200, 100, 100, 3000, 800, 200}));
    EXPECT_TRUE(link->WatchArmed());

    // Back on the bus: the next reconnect holds.
    m_sim.set_silent(2, 0);
    ASSERT_TRUE(WaitUntil([&] { return driver->EthConnected.load() && !link->Busy(); }));
    const int cycles = link->WatchCycles();
    ASSERT_TRUE(WaitUntil([&] { return link->WatchCycles() >= cycles + 3; }));
    EXPECT_TRUE(driver->EthConnected.load());
}

// After connects, disconnects and reconnects, one watch reports: every report comes from one
// thread, one slave after the other.
TEST_F(EthercatLinkTest, OneWatchRemainsAfterRepeatedConnects)
{
    m_sim.set_slave_count(3);
    Press();
    Press(); // disconnect
    Press();
    Press(); // disconnect
    Press();
    m_sim.set_silent(3, 1);
    ASSERT_TRUE(WaitUntil([&] { return !driver->EthConnected.load(); }));
    m_sim.set_silent(3, 0);
    ASSERT_TRUE(WaitUntil([&] { return driver->EthConnected.load() && !link->Busy(); }));
    ClearRecords();
    ASSERT_TRUE(WaitUntil([&] { return Reports().size() >= 13; }));
    std::vector<Report> reports = Reports();
    // From the first whole pass on.
    std::size_t first = 0;
    while (reports[first].Slave != 1)
    {
        ++first;
    }
    ASSERT_GE(reports.size(), first + 9);
    for (std::size_t i = first; i < reports.size(); ++i)
    {
        EXPECT_EQ(reports[i].Slave, static_cast<int>((i - first) % 3) + 1) << i;
        EXPECT_EQ(reports[i].Thread, reports[first].Thread) << i;
    }
}

// A reconnect that finds the link up once it holds the bus ends after its first notice: no
// scan, no count, no completion notice, and the bus is free again.
TEST_F(EthercatLinkTest, AReconnectOvertakenByAConnectEndsQuietly)
{
    m_sim.set_slave_count(2);
    {
        EthLockGuard held(driver->EthLock);
        link->EtherCatConnt(1);
        ASSERT_TRUE(WaitUntil([&] { return CountNotices(EthercatLink::kScanTitle) == 1; }));
        // What a user connect that took the bus first leaves behind.
        driver->EthConnected.store(true);
    }
    ASSERT_TRUE(WaitUntil([&] { return !link->Busy(); }));
    EXPECT_EQ(m_sim.CountCalls("inits"), 0);
    EXPECT_EQ(m_sim.CountCalls("connectEthercat"), 0);
    EXPECT_EQ(link->ScannedCount(), 0);
    EXPECT_EQ(CountNotices(EthercatLink::kDoneTitle), 0);
    EXPECT_TRUE(BusFree());
    // A reconnect asked for while the link is up does nothing at all.
    link->EtherCatConnt(1);
    EXPECT_FALSE(link->Busy());
    driver->EthConnected.store(false);
}

// (library) -> the connect fails with a clear notice, and the bus is free.
TEST_F(EthercatLinkTest, AMissingLibraryOrAFailedScanLeavesTheLinkDownAndTheBusFree)
{
    struct Case
    {
        const char* what;
        QString library;
        int slaves;
        QString reasonPart; // in the error notice; empty: no error notice
    };
    const Case cases[] = {
        {"no library", QDir::temp().filePath(QStringLiteral("no-such-master.so")), 1,
         QStringLiteral("找不到EtherCAT主站库")},
        {"an entry point missing", QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_MISSING_ENTRY), 1,
         QStringLiteral("firmware_update")},
        {"no slave on the bus", QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_LIBRARY), 0, QString()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_sim.reset();
        Ethercat::SetLibraryPath(c.library);
        MakeDriver();
        m_sim.set_slave_count(c.slaves);
        Press();
        EXPECT_FALSE(driver->EthConnected.load());
        EXPECT_FALSE(driver->CommOK());
        EXPECT_FALSE(link->WatchArmed());
        EXPECT_EQ(link->ScannedCount(), 0);
        EXPECT_TRUE(BusFree());
        const std::vector<Notice> notices = Notices();
        ASSERT_EQ(notices.size(), c.reasonPart.isEmpty() ? 2U : 3U);
        EXPECT_EQ(notices.front().Title, EthercatLink::kScanTitle);
        EXPECT_EQ(notices.back().Title, EthercatLink::kDoneTitle);
        if (!c.reasonPart.isEmpty())
        {
            EXPECT_EQ(notices[1].Kind, static_cast<int>(NotificationType::Error));
            EXPECT_TRUE(notices[1].Message.contains(c.reasonPart))
                << notices[1].Message.toStdString();
        }
    }
    Ethercat::SetLibraryPath(QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_LIBRARY));
}

TEST_F(EthercatLinkTest, ASwitchToCanSuspendsTheLinkAndACutOffScanPublishesNothing)
{
    m_sim.set_slave_count(2);
    Press();
    driver->set_ConnectType(1);
    link->SwitchToCan();
    EXPECT_FALSE(driver->EthConnected.load());
    EXPECT_FALSE(driver->CommOK());
    EXPECT_FALSE(link->WatchArmed());
    m_sim.clear_calls();
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * 30));
    EXPECT_TRUE(m_sim.Calls().empty());
    EXPECT_FALSE(driver->IsOpen());

    // A scan under way when the user goes over to CAN leaves no link behind.
    driver->set_ConnectType(2);
    m_sim.set_delay_ms(20);
    ClearRecords();
    link->EtherCatConnt(0);
    ASSERT_TRUE(WaitUntil([&] { return m_sim.CountCalls("inits") >= 1; }));
    driver->set_ConnectType(1);
    link->SwitchToCan();
    ASSERT_TRUE(WaitUntil([&] { return !link->Busy(); }));
    EXPECT_FALSE(driver->EthConnected.load());
    EXPECT_FALSE(link->WatchArmed());
    EXPECT_EQ(CountNotices(EthercatLink::kDoneTitle), 0);
    EXPECT_EQ(m_communs.load(), 1);
    EXPECT_TRUE(BusFree());
}

// The engine goes (the program exits) while the watch waits for its next cycle and while a
// reconnect is in its long pause: both end at once, though their waits would last an hour.
TEST_F(EthercatLinkTest, TheEngineGoesWhileTheWatchRuns)
{
    m_sim.set_slave_count(2);
    Press();
    ASSERT_TRUE(WaitUntil([&] { return link->WatchCycles() >= 1; }));
    link->SetTimeScaleForTest(1000.0);
    driver.reset();
    const int calls = m_sim.call_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_sim.call_count(), calls);

    m_sim.reset();
    MakeDriver();
    std::atomic<bool> longPause{false};
    link->SetPauseHookForTest([&](int ms) {
        if (ms == EthercatLink::kReconnectExtraMs)
        {
            link->SetTimeScaleForTest(1000.0);
            longPause.store(true);
        }
    });
    m_sim.set_slave_count(2);
    Press();
    m_sim.set_silent(1, 1);
    ASSERT_TRUE(WaitUntil([&] { return longPause.load(); }));
    EXPECT_EQ(driver->EthLock.available(), 0); // the reconnect holds the bus in its pause
    driver.reset();
}

// The emergency stop as the main window sends it: the generation first, then the writes on a
// thread of their own.
std::thread StartStop(Motor_Driver& driver)
{
    driver.RaiseStop();
    return std::thread(
        [&driver] { EthEmergencyStop::Run(driver.EthLock, driver.EthAbortRequests); });
}

const std::vector<std::string> kStopWrites = {"sdo_iWrite 1 0x60FF:00 0 -> 1",
                                              "sdo_iWrite 1 0x6071:00 0 -> 1",
                                              "sdo_iWrite 1 0x6040:00 6 -> 1"};

// A watch round over three slaves, with an exchange in flight when the stop comes: the stop's
// writes follow that exchange, before the rest of the round, which then goes on.
TEST_F(EthercatLinkTest, TheWatchRoundGivesTheBusToTheStopAfterTheExchangeInFlight)
{
    struct Case
    {
        int Index; // the read of slave 2 in flight
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {0x1018,
         {"sdo_iRead 2 0x1018:01 -> 1", kStopWrites[0], kStopWrites[1], kStopWrites[2],
          "sdo_iRead 2 0x603F:00 -> 1", "sdo_iRead 3 0x1018:01 -> 1"}},
        {0x603F,
         {"sdo_iRead 2 0x603F:00 -> 1", kStopWrites[0], kStopWrites[1], kStopWrites[2],
          "sdo_iRead 3 0x1018:01 -> 1", "sdo_iRead 3 0x603F:00 -> 1"}},
    };
    m_sim.set_slave_count(3);
    Press();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Index);
        m_sim.clear_calls();
        m_sim.gate_call(2, c.Index);
        ASSERT_TRUE(WaitUntil([&] { return m_sim.gate_reached() == 1; }));
        std::thread stop = StartStop(*driver);
        ASSERT_TRUE(WaitUntil([&] { return driver->EthAbortRequested(); }));
        m_sim.gate_open();
        stop.join();
        ASSERT_TRUE(WaitUntil([&] { return CallsFrom(c.Expected[0]).size() >= 6; }));
        const std::vector<std::string> calls = CallsFrom(c.Expected[0]);
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6), c.Expected);
        EXPECT_TRUE(driver->EthConnected.load());
    }
}

// A stop during a connect ends it: the scan's pause gives up the bus, the stop goes out, and the
// scan writes nothing more, says it was stopped and leaves the link down.
TEST_F(EthercatLinkTest, AStopDuringTheScanEndsItWithNothingWrittenAfterTheStop)
{
    m_sim.set_slave_count(2);
    std::thread stop;
    std::atomic<bool> stopStarted{false};
    link->SetPauseHookForTest([&](int ms) {
        if (ms == EthercatLink::kBeforeEnableMs)
        {
            stop = StartStop(*driver);
            stopStarted.store(true);
        }
    });
    link->EtherCatConnt(0);
    ASSERT_TRUE(WaitUntil([&] { return stopStarted.load(); }));
    stop.join();
    ASSERT_TRUE(WaitUntil([&] { return !link->Busy(); }));
    const std::vector<std::string> calls = CallsFrom("inits");
    EXPECT_EQ(calls, (std::vector<std::string>{"inits sim-eth0 2 -> 1", kStopWrites[0],
                                               kStopWrites[1], kStopWrites[2]}));
    EXPECT_FALSE(driver->EthConnected.load());
    EXPECT_EQ(CountNotices(EthercatLink::kDoneTitle), 0);
    bool told = false;
    for (const Notice& notice : Notices())
    {
        told = told || notice.Message == EthercatLink::kScanStoppedText;
    }
    EXPECT_TRUE(told);
    EXPECT_TRUE(BusFree());

    // The next press connects.
    link->SetPauseHookForTest({});
    Press();
    EXPECT_TRUE(driver->EthConnected.load());
}

} // namespace
