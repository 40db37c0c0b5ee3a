#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../unit/EthercatTestSupport.h"
#include "DevicePageFixture.h"
#include "ShotDir.h"
#include "device/ethercat/EthMotion.h"
#include "ui/main/PageFactory.h"
#include "ui/motioncontrol/MotionControlEth.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/Toast.h"

// The EtherCAT motion panel as the user works it, against one simulated slave on a bus the test
// scanned: what opening sends (nothing), the run-mode tabs, enable, jog, the command tabs and
// the feedback as shown, and pages opened many times sharing one feedback loop.
namespace {

template <class T = QWidget>
T* Child(QWidget* page, const char* name)
{
    T* child = page->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

class MotionControlEthTest : public DevicePageTest
{
protected:
    void SetUp() override
    {
        DevicePageTest::SetUp();
        ASSERT_TRUE(m_sim.Open(VANTRIQ_SIM_ETHERCAT_LIBRARY)) << dlerror();
        Ethercat::SetLibraryPath(QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_LIBRARY));
        m_sim.reset();
        m_sim.set_slave_count(1);
        {
            EthLockGuard guard(driver.EthLock);
            int count = 0;
            QStringList names;
            ASSERT_GT(Ethercat::inits(guard, QStringLiteral("sim-eth0"), count, names), 0);
        }
        m_sim.clear_calls();
        driver.EthConnected.store(true);
        driver.EthMotionControl().SetTimeScaleForTest(0.01);
        InstallNotifyHook();
    }

    void TearDown() override
    {
        driver.EthMotionControl().Stop();
        m_sim.reset();
        Ethercat::SetLibraryPath({});
        if (m_sim.handle != nullptr)
        {
            dlclose(m_sim.handle);
        }
        DevicePageTest::TearDown();
    }

    // The page in its tool window, shown.
    std::unique_ptr<WinTemplate> Open()
    {
        const ToolPageInfo& info = PageFactory::InfoOf(ToolPage::MotionControlEth);
        auto window = std::make_unique<WinTemplate>(
            new MotionControlEth(driver), QString::fromUtf8(info.Title), info.Width, info.Height);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    static MotionControlEth* Page(WinTemplate& window)
    {
        return window.findChild<MotionControlEth*>();
    }

    std::vector<std::string> Writes() const { return m_sim.Writes(); }

    bool Idle() { return driver.EthMotionControl().CommandsPending() == 0; }

    SimControl m_sim;
};

TEST_F(MotionControlEthTest, OpeningShowsTheVelocityTabSendsNothingAndJogStopsOnRelease)
{
    auto window = Open();
    MotionControlEth* page = Page(*window);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("运动控制"));
    auto* tabs = Child<QStackedWidget>(page, "tabRunMode");
    EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("tbiVel"));
    EXPECT_EQ(Child<QComboBox>(page, "cboRunMode")->currentText(), QStringLiteral("速度模式"));
    EXPECT_EQ(driver.Data.FeedBack.RunMode(), TRYRUN_MODE::速度模式);
    ASSERT_TRUE(WaitUntil([&] { return driver.EthMotionControl().PollCycles() >= 2; }));
    EXPECT_TRUE(Writes().empty()) << "nothing is written until the user acts";

    // Press and release JOG+; then a press on a label while JOG- holds the focus.
    auto* jogP = Child<QAbstractButton>(page, "btnJogP");
    jogP->setFocus();
    QTest::mousePress(jogP, Qt::LeftButton);
    EXPECT_EQ(page->ActiveJog(), 1);
    // Held until the bus took it (a release before that drops the start).
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    QTest::mouseRelease(jogP, Qt::LeftButton);
    EXPECT_EQ(page->ActiveJog(), std::nullopt);
    EXPECT_TRUE(Child<QWidget>(page, "btnRst")->hasFocus());
    Child<QWidget>(page, "btnJogN")->setFocus();
    auto* label = Child<QLabel>(page, "lblRunMode");
    QTest::mousePress(label, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    QTest::mouseRelease(label, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_EQ(Writes(),
              (std::vector<std::string>{"0x60FF=2500", "0x60FF=0", "0x60FF=-2500", "0x60FF=0"}));

    // A jog that is still held when the window goes stops with it.
    m_sim.clear_calls();
    jogP->setFocus();
    QTest::mousePress(jogP, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    window->close();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x60FF=2500", "0x60FF=0"}));
}

TEST_F(MotionControlEthTest, RunModesPickTheirTabsAndEnableSendsTheModeOfTheTab)
{
    auto window = Open();
    MotionControlEth* page = Page(*window);
    auto* combo = Child<QComboBox>(page, "cboRunMode");
    auto* tabs = Child<QStackedWidget>(page, "tabRunMode");
    struct Row
    {
        int Index;
        const char* Tab;
        TRYRUN_MODE RunMode;
    };
    const Row rows[] = {
        {1, "tbiPos", TRYRUN_MODE::位置模式},    {2, "tbiSin", TRYRUN_MODE::正弦模式},
        {3, "tbiTropue", TRYRUN_MODE::转矩模式}, {5, "tbiJot", TRYRUN_MODE::JOG测试},
        {4, "tbiMIT", TRYRUN_MODE::MIT控制},
    };
    for (const Row& row : rows)
    {
        combo->setCurrentIndex(row.Index);
        EXPECT_EQ(tabs->currentWidget()->objectName(), QString::fromLatin1(row.Tab));
        EXPECT_EQ(driver.Data.FeedBack.RunMode(), row.RunMode) << row.Tab;
    }
    EXPECT_TRUE(Writes().empty());

    auto* run = Child<QAbstractButton>(page, "btnRun");
    bool done = false;
    QObject::connect(page, &MotionControlEth::EnableDone, page, [&done] { done = true; });
    run->click();
    EXPECT_FALSE(run->isEnabled()) << "one enable at a time";
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    EXPECT_TRUE(run->isEnabled());
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x6040=6", "0x6060=5", "0x6071=0", "0x607A=0",
                                                  "0x60FF=0", "0x6040=7", "0x6040=15"}));
}

TEST_F(MotionControlEthTest, CommandTabsSendTheirConvertedValues)
{
    auto window = Open();
    MotionControlEth* page = Page(*window);
    driver.EthVelocityScale.store(36);
    struct Row
    {
        const char* Box;
        const char* Text;
        const char* Button;
        std::vector<std::string> Writes;
    };
    const Row rows[] = {
        {"txbVel1", "1", "btnSetVel1", {"0x60FF=3441"}},
        {"txbVel2", "abc", "btnSetVel2", {"0x60FF=0"}},
        {"txbCurTro1", "600", "btnSetTro1", {"0x6071=600"}},
        {"txbCurTro2", "-1,000.7", "btnSetTro2", {"0x6071=-1000"}},
        {"txbCurId", "5", "btnSetCur3", {}},
        {"txbMitPos",
         "1",
         "btnMitS",
         {"0x6071=0", "0x607A=20860", "0x60FF=0", "0x2160=0", "0x2161=0"}},
        {"txbMitKp",
         "0.5",
         "btnMitC",
         {"0x6071=0", "0x607A=20860", "0x60FF=0", "0x2160=0", "0x2161=0"}},
    };
    for (const Row& row : rows)
    {
        m_sim.clear_calls();
        Child<QLineEdit>(page, row.Box)->setText(QString::fromUtf8(row.Text));
        Child<QAbstractButton>(page, row.Button)->click();
        ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
        EXPECT_EQ(Writes(), row.Writes) << row.Button;
    }

    // Up and Down step the velocity boxes by their Tag and send nothing.
    m_sim.clear_calls();
    auto* vel1 = Child<QLineEdit>(page, "txbVel1");
    auto* vel2 = Child<QLineEdit>(page, "txbVel2");
    vel1->setText(QStringLiteral("0.5"));
    vel2->setText(QStringLiteral("-0.5"));
    QTest::keyClick(vel1, Qt::Key_Up);
    QTest::keyClick(vel2, Qt::Key_Down);
    EXPECT_EQ(vel1->text(), QStringLiteral("1"));
    EXPECT_EQ(vel2->text(), QStringLiteral("-1"));
    EXPECT_TRUE(Writes().empty());
}

TEST_F(MotionControlEthTest, FeedbackIsShownConvertedAndTenReopenedPagesShareOneLoop)
{
    m_sim.force_read(1, 0x606C, 0, 1, -190);
    m_sim.force_read(1, 0x6077, 0, 1, 77);
    // The state says "运行" only for the cycle in which the forced position first comes in (the
    // next one sees the slave standing still): cycles of 100 ms leave the page time to show that
    // cycle on a loaded machine, and its state is taken the moment its position is shown.
    driver.EthMotionControl().SetTimeScaleForTest(0.1);
    std::vector<std::unique_ptr<WinTemplate>> windows;
    for (int i = 0; i < 10; ++i)
    {
        windows.push_back(Open());
        if (i < 9)
        {
            windows.back()->close();
        }
    }
    EthMotion& motion = driver.EthMotionControl();
    EXPECT_EQ(motion.Watchers(), 1) << "only the shown page watches";
    MotionControlEth* page = Page(*windows.back());
    // Forced only now, so the cycle that first reads it is one that this page shows.
    m_sim.force_read(1, 0x6064, 0, 1, 65536);
    QString state;
    ASSERT_TRUE(WaitUntil([&] {
        state = Child<QLineEdit>(page, "txbFbState")->text();
        return Child<QLineEdit>(page, "txbFbPos")->text() == QStringLiteral("3.142");
    }));
    EXPECT_EQ(state, QStringLiteral("运行"));
    // Ratio 1 (the slave's 1/1): -190 / 10 = -19, times 0.1059.
    ASSERT_TRUE(WaitUntil(
        [&] { return Child<QLineEdit>(page, "txbFbVel")->text() == QStringLiteral("-2.012"); }));
    EXPECT_EQ(Child<QLineEdit>(page, "txbFbTor")->text(), QStringLiteral("77.000"));

    // One read of the position per cycle, however many pages were opened.
    const int reads = m_sim.CountCalls("sdo_iRead 1 0x6064");
    const int cycles = motion.Cycles();
    ASSERT_TRUE(WaitUntil([&] { return motion.Cycles() >= cycles + 5; }));
    EXPECT_LE(m_sim.CountCalls("sdo_iRead 1 0x6064") - reads, motion.Cycles() - cycles + 1);

    // Closed, no page watches and the bus is left alone.
    windows.back()->close();
    EXPECT_EQ(motion.Watchers(), 0);
}

// The review picture: enabled in velocity mode, turning at 10 rad/s, a timed stop counting down.
TEST_F(MotionControlEthTest, ScreenshotOfThePanelTurningInVelocityMode)
{
    Theme::Apply();
    // A drive whose velocity ratio is 36, read by the feedback loop when the page opens.
    m_sim.set_object(1, 0x2201, 0, 36);
    auto window = Open();
    MotionControlEth* page = Page(*window);
    bool done = false;
    QObject::connect(page, &MotionControlEth::EnableDone, page, [&done] { done = true; });
    Child<QAbstractButton>(page, "btnRun")->click();
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    ASSERT_TRUE(WaitUntil([&] { return driver.EthVelocityScale.load() == 36; }));
    Child<QLineEdit>(page, "txbVel1")->setText(QStringLiteral("10"));
    Child<QAbstractButton>(page, "btnSetVel1")->click();
    Child<QLineEdit>(page, "txbAutoStop")->setText(QStringLiteral("30"));
    Child<QAbstractButton>(page, "chkAutoStop")->click();
    ASSERT_TRUE(WaitUntil([&] { return driver.Data.FeedBack.Position() > 0.05; }));
    ASSERT_TRUE(WaitUntil([&] { return driver.CountdownTime() > 0.0; }));
    QTest::qWait(100);
    const QDir shots(ShotDir());
    EXPECT_TRUE(window->grab().save(shots.filePath(QStringLiteral("ethercat-motion.png"))));
    Child<QAbstractButton>(page, "btnStop")->click();
    Child<QAbstractButton>(page, "chkAutoStop")->click();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
}

} // namespace
