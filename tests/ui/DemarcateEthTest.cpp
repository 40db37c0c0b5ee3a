#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EthercatPageFixture.h"
#include "ShotDir.h"
#include "core/LogLineList.h"
#include "device/ethercat/EthEmergencyStop.h"
#include "ui/demarcate/DemarcateEth.h"
#include "ui/main/MainWindow.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/SlaveTree.h"

// The slave tree and the EtherCAT zero-value page against three simulated slaves: which slaves a
// sequence of ticks selects, what a read shows, what each slave is written, and how failures
// are reported.
namespace {

// The simulated slaves' zero values (object 0x3048) after a scan.
constexpr int ZeroOf(int slave)
{
    return 4096 * slave + 123;
}

QCheckBox* CheckAll(QWidget* page)
{
    return page->findChild<QCheckBox*>(QStringLiteral("checkAll"));
}

class DemarcateEthTest : public EthercatPageWindowTest<DemarcateEth>
{
protected:
    void Open() { EthercatPageWindowTest::Open(QStringLiteral("零位清零"), 500, 600); }

    QString Shown() const { return Find<QLineEdit>("txbCalRet")->text(); }

    void Read()
    {
        Find<QPushButton>("btnCliEncoder")->click();
        ASSERT_TRUE(WaitUntil([this] { return !page->Reading(); }));
    }

    // Presses "设零位" and waits for its notice.
    void Write()
    {
        const size_t before = toasts.size();
        Find<QPushButton>("btnZeroEncoder")->click();
        ASSERT_TRUE(WaitUntil([&] { return toasts.size() > before; }));
    }

    std::vector<std::string> ZeroWrites() const { return CallsOf("sdo_iWrite"); }

    static std::string ZeroWrite(int slave, int value, int result = 1)
    {
        return "sdo_iWrite " + std::to_string(slave) + " 0x22D0:00 " + std::to_string(value) +
               " -> " + std::to_string(result);
    }
};

// The build sequence as a page sees it: every slave ticked in node order, then unticked again
// when checkAll's initial state arrives.
TEST_F(DemarcateEthTest, TheTreeBuildsTickedNodesAndCheckAllsInitialStateUnticksThem)
{
    Connect();
    SlaveTree tree;
    QSignalSpy ticks(&tree, &SlaveTree::NodeTicked);
    tree.Init(driver);
    std::vector<std::pair<int, bool>> seen;
    for (const QList<QVariant>& args : ticks)
    {
        seen.emplace_back(args.at(0).toInt(), args.at(1).toBool());
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{
                        {1, true}, {2, true}, {3, true}, {1, false}, {2, false}, {3, false}}));
    ASSERT_EQ(tree.NodeCount(), 3);
    EXPECT_EQ(tree.NodeName(2), QStringLiteral("slave3 (Vantriq Sim Drive 3)"));
    auto* root = tree.findChild<QTreeWidget*>(QStringLiteral("DeviceTree"))->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("Master"));
    EXPECT_TRUE(root->isExpanded());
    // A second Init builds nothing more.
    tree.Init(driver);
    EXPECT_EQ(tree.NodeCount(), 3);
}

// The selection a sequence of ticks leaves, in tick order. 0 stands for "全选".
TEST_F(DemarcateEthTest, TickSequencesSelectTheSlavesInTickOrder)
{
    Connect();
    struct Case
    {
        const char* Name;
        std::vector<std::pair<int, bool>> Ticks;
        QList<int> Selection;
        bool CheckAllTicked;
    };
    const std::vector<Case> cases = {
        {"opened", {}, {}, false},
        {"all", {{0, true}}, {1, 2, 3}, true},
        {"3 then all", {{3, true}, {0, true}}, {3, 1, 2}, true},
        {"all then none", {{0, true}, {0, false}}, {}, false},
        {"2 then 1", {{2, true}, {1, true}}, {2, 1}, false},
        {"3, 1, untick 3, tick 3", {{3, true}, {1, true}, {3, false}, {3, true}}, {1, 3}, false},
        {"all, untick 2", {{0, true}, {2, false}}, {1, 3}, true},
        {"every node by hand", {{2, true}, {3, true}, {1, true}}, {2, 3, 1}, false},
        {"untick one not ticked", {{2, false}, {1, true}}, {1}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        auto fresh = std::make_unique<DemarcateEth>(driver);
        for (const auto& [slave, ticked] : c.Ticks)
        {
            if (slave == 0)
            {
                CheckAll(fresh.get())->setChecked(ticked);
            }
            else
            {
                TickSlave(fresh.get(), slave, ticked);
            }
        }
        // As vectors: Qt's own comparison of two empty lists hands memcmp a null pointer.
        const QList<int>& selection = fresh->Selection();
        EXPECT_EQ(std::vector<int>(selection.begin(), selection.end()),
                  std::vector<int>(c.Selection.begin(), c.Selection.end()));
        EXPECT_EQ(CheckAll(fresh.get())->isChecked(), c.CheckAllTicked);
    }
}

// Nodes exist for the names present, and a tick looks its slave up by name at tick time.
TEST_F(DemarcateEthTest, NodesFollowTheNamesPresentAndTicksLookUpTheCurrentList)
{
    driver.EthSlaveCount.store(3);
    driver.EthSlaveNames.Set({QStringLiteral("slave1 (a)"), QStringLiteral("slave2 (b)")});
    DemarcateEth opened(driver);
    auto* tree = opened.findChild<SlaveTree*>();
    ASSERT_EQ(tree->NodeCount(), 2);
    EXPECT_EQ(tree->NodeName(1), QStringLiteral("slave2 (b)"));

    // A scan that found nothing empties the list: the open page's nodes select nothing.
    driver.EthSlaveNames.Set({});
    CheckAll(&opened)->setChecked(true);
    EXPECT_TRUE(opened.Selection().isEmpty());
    EXPECT_TRUE(tree->IsNodeTicked(0) && tree->IsNodeTicked(1));
    // Names that moved: the tick finds the slave that carries the name now.
    driver.EthSlaveNames.Set({QStringLiteral("slave2 (b)"), QStringLiteral("slave1 (a)")});
    TickSlave(&opened, 1, false);
    TickSlave(&opened, 1, true);
    EXPECT_EQ(opened.Selection(), (QList<int>{2}));
}

// Ticked 2 then 1: the read shows both values in that order, and the write gives each slave its
// own; a second read replaces the first one's values.
TEST_F(DemarcateEthTest, ReadShowsTheValuesInTickOrderAndWriteGivesEachSlaveItsOwn)
{
    Connect();
    Open();
    TickSlave(page, 2, true);
    TickSlave(page, 1, true);
    Read();
    EXPECT_EQ(Shown(), QStringLiteral(" %1, %2, ").arg(ZeroOf(2)).arg(ZeroOf(1)));
    EXPECT_EQ(page->ResultColour(), DemarcateEth::kDoneColour);
    EXPECT_TRUE(Find<QLineEdit>("txbCalRet")->styleSheet().contains(QStringLiteral("#00ffff")));
    EXPECT_EQ(CallsOf("sdo_iRead"), (std::vector<std::string>{"sdo_iRead 2 0x3048:00 -> 1",
                                                              "sdo_iRead 1 0x3048:00 -> 1"}));

    m_sim.set_object(1, 0x3048, 0, -77);
    Read();
    EXPECT_EQ(Shown(), QStringLiteral(" %1, -77, ").arg(ZeroOf(2)));
    m_sim.clear_calls();
    Write();
    EXPECT_EQ(ZeroWrites(), (std::vector<std::string>{ZeroWrite(2, ZeroOf(2)), ZeroWrite(1, -77)}));
    EXPECT_EQ(m_sim.Object(2, 0x22D0, 0), ZeroOf(2));
    EXPECT_EQ(m_sim.Object(1, 0x22D0, 0), -77);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Title, QStringLiteral("零点记录完成!"));
    EXPECT_EQ(toasts[0].Message, QStringLiteral("反馈值: %1, -77").arg(ZeroOf(2)));
    EXPECT_EQ(toasts[0].Kind, NotificationType::Information);
    EXPECT_TRUE(Global::LogLines().Lines().last().contains(QStringLiteral("零点记录完成!")));
}

// An emergency stop raised while "设零位" writes (from the stop's own thread, as the main window
// runs it): the slave under way gets its value, no further slave does, the stop's writes follow,
// and the notice says the recording was stopped and which slaves were written.
TEST_F(DemarcateEthTest, AStopDuringTheWriteEndsItAfterTheSlaveUnderWay)
{
    Connect();
    Open();
    for (int slave : {3, 1, 2})
    {
        TickSlave(page, slave, true);
    }
    Read();
    m_sim.clear_calls();
    // The write to slave 3 is held in the library until the stop is on its way.
    const auto gate = m_sim.gate_write;
    const auto held = m_sim.gate_wait_held;
    gate(3, DemarcateEth::kZeroWriteIndex, 1);
    std::thread stop([this, gate, held] {
        EXPECT_EQ(held(60000), 1);
        driver.RaiseStop();
        std::thread writes(
            [this] { EthEmergencyStop::Run(driver.EthLock, driver.EthAbortRequests); });
        // The stop waits for the bus the write holds; then the write under way finishes.
        while (!driver.EthAbortRequested())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        gate(3, DemarcateEth::kZeroWriteIndex, 0);
        writes.join();
    });
    // The writes run on the page's own thread: the UI thread is free while they go out.
    Find<QPushButton>("btnZeroEncoder")->click();
    stop.join();
    // The verdict comes queued once the writes have given up.
    ASSERT_TRUE(WaitUntil([this] { return page->WritesRunning() == 0; }));
    EXPECT_EQ(m_sim.Calls(),
              (std::vector<std::string>{ZeroWrite(3, ZeroOf(3)), "sdo_iWrite 1 0x60FF:00 0 -> 1",
                                        "sdo_iWrite 1 0x6071:00 0 -> 1",
                                        "sdo_iWrite 1 0x6040:00 6 -> 1"}));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Title, DemarcateEth::kStoppedTitle);
    EXPECT_EQ(toasts[0].Message, QStringLiteral("急停: 已写入从站: 3; 其余从站未写入"));
    EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);
    EXPECT_FALSE(Global::LogLines().Lines().last().contains(DemarcateEth::kDoneTitle));
    EXPECT_EQ(driver.EthLock.available(), 1);
}

// Read with [1,2], untick 1, tick 3, write: slave 2 gets its own value, slave 3 (never read) gets
// nothing and is reported, slave 1 (no longer ticked) is not written.
TEST_F(DemarcateEthTest, ASelectionChangedAfterTheReadNeverSendsASlaveAnotherSlavesValue)
{
    Connect();
    Open();
    TickSlave(page, 1, true);
    TickSlave(page, 2, true);
    Read();
    TickSlave(page, 1, false);
    TickSlave(page, 3, true);
    m_sim.clear_calls();
    Write();
    EXPECT_EQ(ZeroWrites(), (std::vector<std::string>{ZeroWrite(2, ZeroOf(2))}));
    EXPECT_EQ(m_sim.Object(3, 0x22D0, 0), 0);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Title, QStringLiteral("零点记录失败!"));
    EXPECT_EQ(toasts[0].Message, QStringLiteral("错误从站: 3"));
    EXPECT_EQ(toasts[0].Kind, NotificationType::Error);
}

// Failures: a refused write, a failed read (marked, never written back), an empty selection.
TEST_F(DemarcateEthTest, FailuresAreReportedWithTheFailedSlaves)
{
    Connect();
    Open();
    CheckAll(page)->setChecked(true);

    // Slave 2 refuses the write (result 0); slaves 1 and 3 are still written.
    m_sim.fail_object(2, 0x22D0, 0, 0, 1);
    Read();
    m_sim.clear_calls();
    Write();
    EXPECT_EQ(ZeroWrites(),
              (std::vector<std::string>{ZeroWrite(1, ZeroOf(1)), ZeroWrite(2, ZeroOf(2), 0),
                                        ZeroWrite(3, ZeroOf(3))}));
    EXPECT_EQ(toasts.back().Title, QStringLiteral("零点记录失败!"));
    EXPECT_EQ(toasts.back().Message, QStringLiteral("错误从站: 2"));
    const QStringList log = Global::LogLines().Lines();
    EXPECT_TRUE(log.last().contains(QStringLiteral("零点记录失败!")));
    m_sim.fail_object(2, 0x22D0, 0, 0, 0);

    // Slave 3 does not answer the read: the text marks it in red, the write leaves it alone.
    m_sim.fail_object(3, 0x3048, 0, 1, 0);
    Read();
    EXPECT_EQ(Shown(), QStringLiteral(" %1, %2, 从站3读取失败, ").arg(ZeroOf(1)).arg(ZeroOf(2)));
    EXPECT_EQ(page->ResultColour(), DemarcateEth::kFailColour);
    EXPECT_FALSE(page->ZeroValues().contains(3));
    m_sim.clear_calls();
    Write();
    EXPECT_EQ(ZeroWrites(),
              (std::vector<std::string>{ZeroWrite(1, ZeroOf(1)), ZeroWrite(2, ZeroOf(2))}));
    EXPECT_EQ(toasts.back().Message, QStringLiteral("错误从站: 3"));

    // Nothing ticked: the read warns and sends nothing, the write sends nothing and fails.
    CheckAll(page)->setChecked(false);
    m_sim.clear_calls();
    toasts.clear();
    Find<QPushButton>("btnCliEncoder")->click();
    EXPECT_FALSE(page->Reading());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Title, QStringLiteral("电角度标定"));
    EXPECT_EQ(toasts[0].Message, QStringLiteral("请至少选择一个从机进行标定!"));
    EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);
    Write();
    EXPECT_EQ(toasts.back().Title, QStringLiteral("零点记录失败!"));
    EXPECT_EQ(toasts.back().Message, QStringLiteral("错误从站: "));
    EXPECT_EQ(m_sim.call_count(), 0);
}

// While someone else holds the bus the read waits, busy, and the window keeps working; the
// write asked for meanwhile follows the read.
TEST_F(DemarcateEthTest, WhileTheBusIsHeldTheReadWaitsAndTheWindowStaysResponsive)
{
    Connect();
    Open();
    TickSlave(page, 1, true);
    {
        EthLockGuard held(driver.EthLock);
        Find<QPushButton>("btnCliEncoder")->click();
        Find<QPushButton>("btnZeroEncoder")->click();
        EXPECT_TRUE(page->Reading());
        EXPECT_FALSE(Find<QPushButton>("btnCliEncoder")->isEnabled());
        EXPECT_EQ(Find<QProgressBar>("prbCal")->maximum(), 0);
        // The event loop runs: a timer fires and the tree takes ticks.
        bool fired = false;
        QTimer::singleShot(20, page, [&fired] { fired = true; });
        EXPECT_TRUE(WaitUntil([&fired] { return fired; }));
        TickSlave(page, 2, true);
        QTest::qWait(100);
        EXPECT_TRUE(page->Reading());
        EXPECT_EQ(m_sim.call_count(), 0);
    }
    ASSERT_TRUE(WaitUntil([this] { return !page->Reading() && !toasts.empty(); }));
    EXPECT_EQ(Shown(), QStringLiteral(" %1, %2, ").arg(ZeroOf(1)).arg(ZeroOf(2)));
    EXPECT_EQ(ZeroWrites(),
              (std::vector<std::string>{ZeroWrite(1, ZeroOf(1)), ZeroWrite(2, ZeroOf(2))}));
    EXPECT_TRUE(Find<QPushButton>("btnCliEncoder")->isEnabled());
    EXPECT_EQ(Find<QProgressBar>("prbCal")->maximum(), 100);
    EXPECT_EQ(driver.EthLock.available(), 1);
}

// A page closed while its read waits for the bus: the read still finishes when the bus frees and
// the page shows it once shown again; a page destroyed while waiting leaves the bus free.
TEST_F(DemarcateEthTest, AHiddenPageCatchesUpAndADestroyedOneLeavesTheBusFree)
{
    Connect();
    Open();
    TickSlave(page, 3, true);
    {
        EthLockGuard held(driver.EthLock);
        Find<QPushButton>("btnCliEncoder")->click();
        window->hide();
    }
    ASSERT_TRUE(WaitUntil([this] { return !page->Reading(); }));
    EXPECT_EQ(page->ResultText(), QStringLiteral(" %1, ").arg(ZeroOf(3)));
    EXPECT_TRUE(Shown().isEmpty());
    window->show();
    EXPECT_EQ(Shown(), QStringLiteral(" %1, ").arg(ZeroOf(3)));

    {
        EthLockGuard held(driver.EthLock);
        Find<QPushButton>("btnCliEncoder")->click();
        window.reset();
        page = nullptr;
    }
    QTest::qWait(50);
    EXPECT_EQ(driver.EthLock.available(), 1);
}

// A review picture: the page opened from the main window on a bus of three slaves, two of them
// ticked and read (see ShotDir).
TEST_F(DemarcateEthTest, ScreenshotReadOnThreeSlaves)
{
    Theme::Apply();
    Connect();
    MainWindow main(driver);
    main.resize(1000, 560);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.findChild<QPushButton*>(QStringLiteral("btnZeroEth"))->click();
    WinTemplate* tool = main.ToolWindow(ToolPage::DemarcateEth);
    ASSERT_NE(tool, nullptr);
    page = qobject_cast<DemarcateEth*>(tool->Panel());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tool));
    TickSlave(page, 3, true);
    TickSlave(page, 1, true);
    Read();
    EXPECT_EQ(Shown(), QStringLiteral(" %1, %2, ").arg(ZeroOf(3)).arg(ZeroOf(1)));
    QTest::qWait(100);
    EXPECT_TRUE(SaveShot(*tool, QStringLiteral("ethercat-zero-value.png")));
    page = nullptr;
    main.close();
}

} // namespace
