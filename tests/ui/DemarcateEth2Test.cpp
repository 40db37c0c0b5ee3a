#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EthercatPageFixture.h"
#include "ShotDir.h"
#include "core/LogLineList.h"
#include "ui/demarcate/DemarcateEth2.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/SlaveTree.h"

// The EtherCAT calibration-mode page against three simulated slaves: what each button sends to
// slave 1, in which order and with which gaps, and what the boxes show, also on failures.
namespace {

class DemarcateEth2Test : public EthercatPageWindowTest<DemarcateEth2>
{
protected:
    void TearDown() override
    {
        if (page != nullptr)
        {
            EXPECT_TRUE(WaitUntil([this] { return page->EnablesRunning() == 0; }));
        }
        EthercatPageWindowTest::TearDown();
    }

    void Open() { EthercatPageWindowTest::Open(QStringLiteral("标定"), 450, 400); }

    // Chooses [in] position in cboTest (-1: none), presses "写入" and waits for the write.
    void WriteMode(int position)
    {
        Find<QComboBox>("cboTest")->setCurrentIndex(position);
        Find<QPushButton>("btnCliEncoder")->click();
        ASSERT_TRUE(WaitUntil([this] { return !page->Writing(); }));
    }

    void ReadMode()
    {
        const int before = m_sim.call_count();
        Find<QPushButton>("readPn2000")->click();
        ASSERT_TRUE(WaitUntil([&] { return m_sim.call_count() > before; }));
        QTest::qWait(10);
    }

    // The writes the slaves received, each with the ms since the first of them.
    std::vector<std::pair<std::string, long long>> Writes() const
    {
        std::vector<std::pair<std::string, long long>> out;
        long long first = 0;
        for (const SimControl::TimedCall& call : m_sim.TimedCalls())
        {
            if (call.Line.rfind("sdo_iWrite", 0) == 0)
            {
                first = out.empty() ? call.AtMs : first;
                out.emplace_back(call.Line, call.AtMs - first);
            }
        }
        return out;
    }

    static std::vector<std::string> Lines(const std::vector<std::pair<std::string, long long>>& w)
    {
        std::vector<std::string> out;
        for (const auto& [line, at] : w)
        {
            out.push_back(line);
        }
        return out;
    }
};

// Each position writes its value to slave 1 and shows " <value>, "; position 0 first shuts the
// drive down and waits a second; with nothing chosen nothing is sent.
TEST_F(DemarcateEth2Test, EachModePositionWritesItsValueToSlave1)
{
    Connect();
    Open();
    struct Case
    {
        int Position;
        std::vector<std::string> Writes;
        QString Shown;
    };
    const std::vector<Case> cases = {
        {0,
         {"sdo_iWrite 1 0x6040:00 6 -> 1", "sdo_iWrite 1 0x2000:00 224 -> 1"},
         QStringLiteral(" 224, ")},
        {1, {"sdo_iWrite 1 0x2000:00 240 -> 1"}, QStringLiteral(" 240, ")},
        {2, {"sdo_iWrite 1 0x2000:00 225 -> 1"}, QStringLiteral(" 225, ")},
        {3, {"sdo_iWrite 1 0x2000:00 241 -> 1"}, QStringLiteral(" 241, ")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Position);
        m_sim.clear_calls();
        Find<QComboBox>("cboTest")->setCurrentIndex(c.Position);
        Find<QPushButton>("btnCliEncoder")->click();
        // Busy through the pause before the 0x00E0 write (the others are done at once on a free
        // bus).
        if (c.Position == 0)
        {
            EXPECT_FALSE(Find<QPushButton>("btnCliEncoder")->isEnabled());
            EXPECT_EQ(Find<QProgressBar>("prbCal")->maximum(), 0);
        }
        ASSERT_TRUE(WaitUntil([this] { return !page->Writing(); }));
        const auto writes = Writes();
        EXPECT_EQ(Lines(writes), c.Writes);
        if (c.Position == 0)
        {
            EXPECT_GE(writes.at(1).second, DemarcateEth2::kShutdownPauseMs);
        }
        EXPECT_EQ(Find<QLineEdit>("txbCalRet")->text(), c.Shown);
        EXPECT_EQ(page->ResultColour(), DemarcateEth2::kDoneColour);
        EXPECT_TRUE(Find<QPushButton>("btnCliEncoder")->isEnabled());
        EXPECT_EQ(m_sim.Object(2, 0x2000, 0), 0xF0);
    }
    EXPECT_EQ(m_sim.Object(1, 0x2000, 0), 241);

    // Nothing chosen: nothing sent, and the page says so.
    Find<QLineEdit>("txbCalRet")->clear();
    m_sim.clear_calls();
    toasts.clear();
    Find<QComboBox>("cboTest")->setCurrentIndex(-1);
    Find<QPushButton>("btnCliEncoder")->click();
    EXPECT_FALSE(page->Writing());
    QTest::qWait(50);
    EXPECT_EQ(m_sim.call_count(), 0);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Message, DemarcateEth2::kNoModeText);
    EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);
}

// The mode word as upper-case hex without leading zeros, negative values as their 32 bits; a
// read or write the slave did not confirm shows its box in red.
TEST_F(DemarcateEth2Test, ReadsShowUnsignedHexAndUnconfirmedExchangesShowRed)
{
    Connect();
    Open();
    ReadMode();
    EXPECT_EQ(Find<QLineEdit>("pn2000")->text(), QStringLiteral("0xF0"));
    EXPECT_FALSE(page->ModeReadFailed());
    EXPECT_EQ(CallsOf("sdo_iRead"), (std::vector<std::string>{"sdo_iRead 1 0x2000:00 -> 1"}));

    m_sim.force_read(1, 0x2000, 0, 1, -1);
    ReadMode();
    EXPECT_EQ(Find<QLineEdit>("pn2000")->text(), QStringLiteral("0xFFFFFFFF"));
    m_sim.force_read(1, 0x2000, 0, 0, 0);

    m_sim.fail_object(1, 0x2000, 0, 1, 1);
    ReadMode();
    EXPECT_EQ(Find<QLineEdit>("pn2000")->text(), QStringLiteral("0x0"));
    EXPECT_TRUE(page->ModeReadFailed());
    EXPECT_TRUE(Find<QLineEdit>("pn2000")->styleSheet().contains(QStringLiteral("#ff0000")));
    WriteMode(1);
    EXPECT_EQ(Find<QLineEdit>("txbCalRet")->text(), QStringLiteral(" 240, "));
    EXPECT_EQ(page->ResultColour(), DemarcateEth2::kFailColour);

    // A refused shutdown: the mode is not written.
    m_sim.fail_object(1, 0x2000, 0, 0, 0);
    m_sim.fail_object(1, 0x6040, 0, 0, 1);
    m_sim.clear_calls();
    WriteMode(0);
    EXPECT_EQ(CallsOf("sdo_iWrite"), (std::vector<std::string>{"sdo_iWrite 1 0x6040:00 6 -> 0"}));
    EXPECT_EQ(page->ResultColour(), DemarcateEth2::kFailColour);
    EXPECT_EQ(toasts.back().Message, DemarcateEth2::kShutdownFailedText);
}

// The enable sequence: its writes in order to slave 1 only, its gaps, and the bus held for the
// whole of it.
TEST_F(DemarcateEth2Test, EnableWritesTheSequenceInOrderWithItsGapsHoldingTheBus)
{
    Connect();
    Open();
    // The hidden tree is never filled; its "全选" changes nothing.
    EXPECT_EQ(page->findChild<SlaveTree*>()->NodeCount(), 0);
    page->findChild<QCheckBox*>(QStringLiteral("checkAll"))->setChecked(true);

    // A competitor that asks for the bus once the sequence has begun; it notes when it got it,
    // on the clock of the call log.
    std::atomic<long long> acquiredAtMs{-1};
    // As after a stop with no link standing: the enable makes a shutdown owed to slave 1 again.
    driver.EthStopOwed.store(false);
    Find<QPushButton>("btnZeroEncoder")->click();
    ASSERT_TRUE(WaitUntil([this] { return m_sim.call_count() > 0; }));
    std::thread competitor([&] {
        EthLockGuard guard(driver.EthLock);
        acquiredAtMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
    });
    ASSERT_TRUE(WaitUntil([this] { return page->EnablesRunning() == 0; }));
    competitor.join();

    const auto writes = Writes();
    EXPECT_EQ(Lines(writes), (std::vector<std::string>{
                                 "sdo_iWrite 1 0x6071:00 0 -> 1", "sdo_iWrite 1 0x60FF:00 0 -> 1",
                                 "sdo_iWrite 1 0x6040:00 6 -> 1", "sdo_iWrite 1 0x6040:00 7 -> 1",
                                 "sdo_iWrite 1 0x6040:00 15 -> 1"}));
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_GE(writes[3].second - writes[2].second, 100);
    EXPECT_GE(writes[4].second - writes[3].second, 100);
    // It got the bus only after both gaps and the 1 s settling after the last write.
    EXPECT_GE(acquiredAtMs.load() - m_sim.TimedCalls().front().AtMs, 1200);
    EXPECT_GE(acquiredAtMs.load() - m_sim.TimedCalls().back().AtMs, 1000);
    EXPECT_EQ(page->LastEnable().Ended, DemarcateEth2::EnableOutcome::Kind::Done);
    EXPECT_TRUE(driver.EthStopOwed.load());
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts[0].Title, QStringLiteral("电角度标定"));
    EXPECT_EQ(toasts[0].Message, QStringLiteral("标定时间较长，请耐心等候!"));
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_TRUE(Global::LogLines().Lines().last().contains(QStringLiteral("开始电角度标定 >>")));
}

// The sequence stops at its first unconfirmed write (no enable after a target velocity that was
// not zeroed), and sends nothing while an emergency stop asks for the bus.
TEST_F(DemarcateEth2Test, EnableStopsAtAFailedWriteAndYieldsToAnEmergencyStop)
{
    Connect();
    Open();
    m_sim.fail_object(1, 0x60FF, 0, 0, 1);
    Find<QPushButton>("btnZeroEncoder")->click();
    ASSERT_TRUE(WaitUntil([this] { return page->EnablesRunning() == 0; }));
    EXPECT_EQ(CallsOf("sdo_iWrite"), (std::vector<std::string>{"sdo_iWrite 1 0x6071:00 0 -> 1",
                                                               "sdo_iWrite 1 0x60FF:00 0 -> 0"}));
    EXPECT_EQ(page->LastEnable().Ended, DemarcateEth2::EnableOutcome::Kind::Failed);
    EXPECT_EQ(toasts.back().Kind, NotificationType::Error);
    EXPECT_EQ(toasts.back().Message, QStringLiteral("使能失败: 从站1 0x60FF = 0 未写入"));
    EXPECT_EQ(driver.EthLock.available(), 1);

    m_sim.fail_object(1, 0x60FF, 0, 0, 0);
    m_sim.clear_calls();
    driver.EthAbortRequests.fetch_add(1);
    Find<QPushButton>("btnZeroEncoder")->click();
    ASSERT_TRUE(WaitUntil([this] { return page->EnablesRunning() == 0; }));
    driver.EthAbortRequests.fetch_sub(1);
    EXPECT_EQ(m_sim.call_count(), 0);
    EXPECT_EQ(page->LastEnable().Ended, DemarcateEth2::EnableOutcome::Kind::Aborted);
    EXPECT_EQ(toasts.back().Message, DemarcateEth2::kEnableAbortedText);
    EXPECT_EQ(driver.EthLock.available(), 1);
}

// A review picture: the mode word read and 0x00F0 written on slave 1 of three (see ShotDir).
TEST_F(DemarcateEth2Test, ScreenshotReadAndWritten)
{
    Theme::Apply();
    Connect();
    Open();
    ReadMode();
    WriteMode(1);
    EXPECT_EQ(Find<QLineEdit>("txbCalRet")->text(), QStringLiteral(" 240, "));
    QTest::qWait(100);
    EXPECT_TRUE(SaveShot(*window, QStringLiteral("ethercat-calibration-mode.png")));
}

} // namespace
