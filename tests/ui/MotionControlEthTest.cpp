#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../unit/EthercatTestSupport.h"
#include "DevicePageFixture.h"
#include "PopupPick.h"
#include "ShotDir.h"
#include "core/Global.h"
#include "device/ethercat/EthMotion.h"
#include "ui/main/MainWindow.h"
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

    // The velocity ratio the conversions use, set once the open page's feedback loop has read the
    // slave's own ratio: that read, landing after the store, would put the slave's 1 back.
    void UseVelocityRatio(int ratio)
    {
        ASSERT_TRUE(WaitUntil([&] { return driver.EthMotionControl().RatioReads() >= 1; }));
        driver.EthVelocityScale.store(ratio);
    }

    // The notices shown from here on, recorded in seen instead of shown.
    struct Seen
    {
        QString Title;
        QString Message;
    };
    static inline std::vector<Seen> seen;
    static void RecordNotices()
    {
        seen.clear();
        Global::SetNotifyHook(
            [](QObject*, const QString& title, const QString& message, NotificationType) {
                seen.push_back({title, message});
            });
    }

    SimControl m_sim;
};

TEST_F(MotionControlEthTest, OpeningShowsTheVelocityTabSendsNothingAndJogStopsOnRelease)
{
    // The mode a CAN drive reported: opening the panel leaves it (a later CAN link-up must not
    // write a mode nobody chose).
    driver.Data.FeedBack.set_RunMode(TRYRUN_MODE::电流模式);
    auto window = Open();
    MotionControlEth* page = Page(*window);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("运动控制"));
    auto* tabs = Child<QStackedWidget>(page, "tabRunMode");
    EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("tbiVel"));
    EXPECT_EQ(Child<QComboBox>(page, "cboRunMode")->currentText(), QStringLiteral("速度模式"));
    EXPECT_EQ(driver.Data.FeedBack.RunMode(), TRYRUN_MODE::电流模式);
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
    UseVelocityRatio(36);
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

// ---- What the user types and turns, and what the enable says ----

// The panel with its notices recorded instead of shown.
class MotionControlEthUserTest : public MotionControlEthTest
{
protected:
    void SetUp() override
    {
        MotionControlEthTest::SetUp();
        RecordNotices();
        m_window = Open();
        m_page = Page(*m_window);
        ASSERT_NE(m_page, nullptr);
    }

    void TearDown() override
    {
        m_window.reset();
        Global::SetNotifyHook(nullptr);
        MotionControlEthTest::TearDown();
    }

    // Picks [in] index of the run-mode combo through its own popup, as the user does.
    void ChooseMode(int index)
    {
        auto* combo = Child<QComboBox>(m_page, "cboRunMode");
        ChooseInPopup(combo, index);
        if (HasFatalFailure())
        {
            return;
        }
        ASSERT_EQ(combo->currentIndex(), index);
    }

    // Replaces the text of [in] name by typing, as the user does.
    void Type(const char* name, const QString& text)
    {
        auto* box = Child<QLineEdit>(m_page, name);
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
        ASSERT_EQ(box->text(), text);
    }

    void Click(const char* name)
    {
        auto* button = Child<QAbstractButton>(m_page, name);
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    int SeenTitled(const QString& title) const
    {
        return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                              [&](const Seen& s) { return s.Title == title; }));
    }

    bool SeenWith(const QString& title, const QString& part) const
    {
        return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.Title == title && s.Message.contains(part);
        });
    }

    std::unique_ptr<WinTemplate> m_window;
    MotionControlEth* m_page = nullptr;
};

// A box whose value becomes a position, an angle, an amplitude or a count refuses what does not
// read, is not finite or lies outside its range: nothing is asked of the motion, nothing reaches
// the slave, the box is marked and a notice names it. A good value then goes out as before.
TEST_F(MotionControlEthUserTest, BadTextInAPositionBoxSendsNothingAndSaysWhy)
{
    struct Box
    {
        int Mode; // the combo entry that shows its tab
        const char* Name;
        const char* Button;
        const char* Label; // named in the notice
        std::vector<const char*> Bad;
        const char* Good;
    };
    const std::vector<const char*> unreadable = {"abc", "", "nan", "inf", "-inf", "1e12", "1,5x"};
    const auto with = [&unreadable](std::initializer_list<const char*> more) {
        std::vector<const char*> all = unreadable;
        all.insert(all.end(), more);
        return all;
    };
    const Box boxes[] = {
        {1, "txbPos1", "btnSetPos2", "角度(rad)", with({"10000.5", "-20000"}), "0.5"},
        {4, "txbMitPos", "btnMitS", "角度 (rad)", with({"10001", "-1e5"}), "1"},
        {2, "txbSinq1", "btnGo", "角度(rad)", with({"0", "-1", "1000.5"}), "6.28"},
        {2, "optNum", "btnGo", "指定次数", with({"1.5", "-1", "1000001"}), "1"},
    };
    EthMotion& motion = driver.EthMotionControl();
    for (const Box& box : boxes)
    {
        SCOPED_TRACE(box.Name);
        ChooseMode(box.Mode);
        for (const char* text : box.Bad)
        {
            SCOPED_TRACE(text);
            m_sim.clear_calls();
            seen.clear();
            Type(box.Name, QString::fromUtf8(text));
            Click(box.Button);
            EXPECT_EQ(motion.CommandsPending(), 0) << "nothing asked";
            EXPECT_EQ(motion.LoopsRunning(), 0) << "nothing asked";
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].Title, MotionControlEth::kBadValueTitle);
            EXPECT_TRUE(seen[0].Message.contains(QString::fromUtf8(box.Label)))
                << seen[0].Message.toStdString();
            EXPECT_FALSE(Child<QLineEdit>(m_page, box.Name)->styleSheet().isEmpty()) << "marked";
            QTest::qWait(20);
            EXPECT_TRUE(Writes().empty());
        }
        // The value typed right goes out and the mark goes.
        m_sim.clear_calls();
        seen.clear();
        Type(box.Name, QString::fromUtf8(box.Good));
        Click(box.Button);
        ASSERT_TRUE(WaitUntil([&] { return !Writes().empty(); }));
        EXPECT_TRUE(Child<QLineEdit>(m_page, box.Name)->styleSheet().isEmpty());
        EXPECT_EQ(SeenTitled(MotionControlEth::kBadValueTitle), 0);
        Click("btnStop");
        ASSERT_TRUE(WaitUntil([&] { return Idle() && motion.LoopsRunning() == 0; }));
    }
    // Speed and torque boxes keep "unreadable is 0": 0 stops.
    ChooseMode(0);
    m_sim.clear_calls();
    Type("txbVel1", QStringLiteral("nan"));
    Click("btnSetVel1");
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_EQ(Writes(), std::vector<std::string>{"0x60FF=0"});
}

// An MIT enable holds the axis where it stands: after an MIT command to 1 rad with Kp 10 and a
// stop, a new enable writes the position it read as the target, so Kp keeps the axis at 1 rad.
// The slave's clock is set by hand: the motion follows the time the test gives it.
TEST_F(MotionControlEthUserTest, AnMitEnableLeavesTheAxisWhereItStands)
{
    m_sim.set_clock_ms(0);
    QSignalSpy ended(m_page, &MotionControlEth::EnableDone);
    ChooseMode(4);
    Click("btnRun");
    ASSERT_TRUE(WaitUntil([&] { return ended.count() == 1; }));
    ASSERT_TRUE(ended.at(0).at(0).toBool());
    Type("txbMitPos", QStringLiteral("1"));
    Type("txbMitKp", QStringLiteral("10"));
    Click("btnMitS");
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    m_sim.set_clock_ms(2000);
    const long long atOne = m_sim.Object(1, 0x6064, 0);
    EXPECT_NEAR(atOne, 20860, 5) << "1 rad";

    Click("btnStop");
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    m_sim.clear_calls();
    Click("btnRun");
    ASSERT_TRUE(WaitUntil([&] { return ended.count() == 2; }));
    EXPECT_TRUE(ended.at(1).at(0).toBool());
    const std::vector<std::string> writes = Writes();
    EXPECT_NE(std::find(writes.begin(), writes.end(), "0x607A=" + std::to_string(atOne)),
              writes.end());
    m_sim.set_clock_ms(4000);
    EXPECT_NEAR(m_sim.Object(1, 0x6064, 0), 20860, 5) << "still at 1 rad";
}

// The wheel over the closed run-mode combo changes nothing, and opening does not give the combo
// the focus an arrow key would use; the open list picks a mode, and the enable sends the mode
// the combo shows (not a mode left in the feedback record by another page).
TEST_F(MotionControlEthUserTest, TheWheelPicksNoModeAndTheEnableSendsTheModeShown)
{
    driver.Data.FeedBack.set_RunMode(TRYRUN_MODE::电流模式);
    auto* combo = Child<QComboBox>(m_page, "cboRunMode");
    auto* tabs = Child<QStackedWidget>(m_page, "tabRunMode");
    EXPECT_FALSE(combo->hasFocus());
    const QPoint centre = combo->rect().center();
    for (int delta : {-120, -120, -120, 120})
    {
        QWheelEvent wheel(centre, combo->mapToGlobal(centre), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(combo, &wheel);
    }
    if (QWidget* focused = QApplication::focusWidget())
    {
        QTest::keyClick(focused, Qt::Key_Down);
    }
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("tbiVel"));
    EXPECT_EQ(driver.Data.FeedBack.RunMode(), TRYRUN_MODE::电流模式);

    QSignalSpy ended(m_page, &MotionControlEth::EnableDone);
    Click("btnRun");
    ASSERT_TRUE(WaitUntil([&] { return ended.count() == 1; }));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x6040=6", "0x6060=9", "0x60FF=0", "0x6040=7",
                                                  "0x6040=15"}));
    // Enabled in velocity mode: the mode readout says so, not the mode the record held before.
    ASSERT_TRUE(ended.at(0).at(0).toBool());
    EXPECT_EQ(driver.Data.FeedBack.RunMode(), TRYRUN_MODE::速度模式);
    EXPECT_TRUE(WaitUntil([this] {
        return Child<QLineEdit>(m_page, "txbFbMode")->text() == QStringLiteral("速度模式");
    }));

    ChooseMode(1);
    EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("tbiPos"));
    EXPECT_EQ(driver.Data.FeedBack.RunMode(), TRYRUN_MODE::位置模式);
    m_sim.clear_calls();
    Click("btnRun");
    ASSERT_TRUE(WaitUntil([&] { return ended.count() == 2; }));
    EXPECT_EQ(Writes().at(1), "0x6060=8");
}

// "电机使能完成" only when the slave is enabled: without a bus, and with the slave in fault, the
// enable ends with a notice naming the step that failed, and the run button comes back.
TEST_F(MotionControlEthUserTest, AnEnableThatDidNotEnableEndsWithAFailureNotice)
{
    struct Case
    {
        const char* What;
        std::function<void()> Arrange;
        const char* Named;
    };
    const Case cases[] = {
        {"a slave in fault", [this] { ASSERT_EQ(m_sim.inject_fault(1, 0x7500), 1); }, "0x0208"},
        // The library has no bus: every exchange fails.
        {"no link", [this] { m_sim.reset(); }, "0x6040 = 6"},
    };
    auto* run = Child<QAbstractButton>(m_page, "btnRun");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        seen.clear();
        c.Arrange();
        QSignalSpy ended(m_page, &MotionControlEth::EnableDone);
        Click("btnRun");
        ASSERT_TRUE(WaitUntil([&] { return ended.count() == 1; }));
        EXPECT_FALSE(ended.at(0).at(0).toBool());
        EXPECT_TRUE(run->isEnabled());
        EXPECT_EQ(SeenTitled(EthMotion::kEnableDoneTitle), 0);
        EXPECT_TRUE(SeenWith(EthMotion::kEnableFailedTitle, QString::fromLatin1(c.Named)));
    }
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
    EXPECT_TRUE(SaveShot(*window, QStringLiteral("ethercat-motion.png")));
    Child<QAbstractButton>(page, "btnStop")->click();
    Child<QAbstractButton>(page, "chkAutoStop")->click();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
}

// ---- The emergency stop against the panel's commands ----

// Waits on a thread that is not the UI thread (no event loop) until [in] pred holds; the bound
// only tells "happened" from "hung".
bool WaitOffUi(const std::function<bool()>& pred)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The main window beside the motion panel on one engine, as the user has them: the panel's
// buttons and the main window's 急停 are clicked. Notices are recorded.
class MotionControlEthStopTest : public MotionControlEthTest
{
protected:
    void SetUp() override
    {
        MotionControlEthTest::SetUp();
        // A velocity ratio of 36, as the feedback loop reads it.
        m_sim.set_object(1, 0x2201, 0, 36);
        m_sim.set_object(1, 0x2202, 0, 1);
        RecordNotices();
        m_main = std::make_unique<MainWindow>(driver, &m_factory);
        m_main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
        m_window = Open();
        m_page = Page(*m_window);
    }

    void TearDown() override
    {
        m_sim.gate_open();
        m_window.reset();
        m_main.reset();
        Global::SetNotifyHook(nullptr);
        MotionControlEthTest::TearDown();
    }

    void Click(const char* name)
    {
        QTest::mouseClick(Child<QAbstractButton>(m_page, name), Qt::LeftButton);
    }

    // Clicks 急停 on the main window; [in] whilePending runs once the stop waits for the bus.
    void PressStop(const std::function<void()>& whilePending = {})
    {
        QSignalSpy done(m_main.get(), &MainWindow::EmergencyStopDone);
        auto* button = m_main->findChild<QAbstractButton*>(QStringLiteral("btnEStop"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        if (whilePending)
        {
            ASSERT_TRUE(WaitUntil([this] { return driver.EthAbortRequested(); }));
            whilePending();
        }
        ASSERT_TRUE(WaitUntil([&] { return done.count() > 0; }));
    }

    // The SDO writes to slave 1 from the stop's three on ("0xINDEX=value"); empty without them.
    std::vector<std::string> FromTheStop() const
    {
        const std::vector<std::string> writes = Writes();
        const std::vector<std::string> stop = {"0x60FF=0", "0x6071=0", "0x6040=6"};
        for (size_t i = 0; i + stop.size() <= writes.size(); ++i)
        {
            if (std::equal(stop.begin(), stop.end(), writes.begin() + static_cast<long>(i)))
            {
                return {writes.begin() + static_cast<long>(i), writes.end()};
            }
        }
        return {};
    }

    int SeenTitled(const QString& title) const
    {
        int n = 0;
        for (const Seen& s : seen)
        {
            n += s.Title == title ? 1 : 0;
        }
        return n;
    }

    PageFactory m_factory;
    std::unique_ptr<MainWindow> m_main;
    std::unique_ptr<WinTemplate> m_window;
    MotionControlEth* m_page = nullptr;
};

// The stop raised wherever the enable stands: queued behind a command in flight, waiting for a
// busy bus, in one of its pauses, or with one of its writes in flight. The stop's three writes
// reach slave 1 and nothing the enable asked for comes after them; the panel says the enable
// was stopped, never that it is done, and gives the run button back.
TEST_F(MotionControlEthStopTest, TheStopEndsAnEnableWhereverItStands)
{
    struct Case
    {
        const char* Where;
        // Brings the enable where the stop is to find it, after the press of 运行.
        std::function<void()> Before;
        // Runs while the stop waits for the bus.
        std::function<void()> WhilePending;
        std::vector<std::string> Expected;
    };
    std::unique_ptr<EthLockGuard> holder;
    std::atomic<bool> inPause{false};
    std::atomic<bool> pauseArmed{false};
    // Set once, before any command: a pause that waits for the stop when armed.
    driver.EthMotionControl().SetPauseHookForTest([&](int) {
        if (pauseArmed.exchange(false))
        {
            inPause.store(true);
            WaitOffUi([this] { return driver.EthAbortRequested(); });
        }
    });
    const Case cases[] = {
        {"queued behind a velocity write in flight",
         [&] {
             ASSERT_TRUE(WaitUntil([&] { return m_sim.gate_reached() == 1; }));
             ASSERT_TRUE(
                 WaitUntil([&] { return driver.EthMotionControl().CommandsPending() == 2; }));
         },
         [&] { m_sim.gate_open(); },
         {"0x60FF=3441"}},
        {"waiting for a busy bus",
         [&] {
             ASSERT_TRUE(
                 WaitUntil([&] { return driver.EthMotionControl().CommandsPending() == 1; }));
         },
         [&] { holder.reset(); },
         {}},
        {"in its first pause",
         [&] { ASSERT_TRUE(WaitUntil([&] { return inPause.load(); })); },
         {},
         {"0x6040=6"}},
        {"with its mode write in flight",
         [&] { ASSERT_TRUE(WaitUntil([&] { return m_sim.gate_reached() == 1; })); },
         [&] { m_sim.gate_open(); },
         {"0x6040=6", "0x6060=9"}},
    };
    UseVelocityRatio(36);
    auto* run = Child<QAbstractButton>(m_page, "btnRun");
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Where);
        ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
        m_sim.clear_calls();
        seen.clear();
        QSignalSpy ended(m_page, &MotionControlEth::EnableDone);
        switch (i)
        {
        case 0:
            m_sim.gate_call(1, 0x60FF);
            Child<QLineEdit>(m_page, "txbVel1")->setText(QStringLiteral("1"));
            Click("btnSetVel1");
            break;
        case 1:
            holder = std::make_unique<EthLockGuard>(driver.EthLock);
            break;
        case 2:
            pauseArmed.store(true);
            break;
        default:
            m_sim.gate_call(1, 0x6060);
            break;
        }
        Click("btnRun");
        c.Before();
        PressStop(c.WhilePending);
        ASSERT_TRUE(WaitUntil([&] { return ended.count() == 1; }));
        EXPECT_FALSE(ended.at(0).at(0).toBool());
        EXPECT_TRUE(run->isEnabled());

        std::vector<std::string> expected = c.Expected;
        for (const char* w : {"0x60FF=0", "0x6071=0", "0x6040=6"})
        {
            expected.emplace_back(w);
        }
        // A moment for anything still on its way to show in the log.
        QTest::qWait(50);
        EXPECT_EQ(Writes(), expected);
        EXPECT_EQ(FromTheStop().size(), 3u) << "nothing after the stop's own writes";
        EXPECT_EQ(SeenTitled(EthMotion::kEnableDoneTitle), 0);
        bool told = false;
        for (const Seen& s : seen)
        {
            told = told || (s.Title == EthMotion::kEnableTitle &&
                            s.Message == EthMotion::kEnableStoppedText);
        }
        EXPECT_TRUE(told);
        // The shown panel's feedback poll takes the bus now and then; nobody keeps it.
        EXPECT_TRUE(WaitUntil([&] { return driver.EthLock.available() == 1; }));
    }
}

// Velocity presses queued behind one in flight on a slow bus are dropped by the stop: the one in
// flight ends, the stop's writes follow it, and no velocity goes out after them.
TEST_F(MotionControlEthStopTest, VelocityPressesQueuedBeforeTheStopNeverGoOut)
{
    UseVelocityRatio(36);
    m_sim.set_delay_ms(50);
    Child<QLineEdit>(m_page, "txbVel1")->setText(QStringLiteral("1"));
    Child<QLineEdit>(m_page, "txbVel2")->setText(QStringLiteral("-1"));
    m_sim.gate_call(1, 0x60FF);
    Click("btnSetVel1");
    ASSERT_TRUE(WaitUntil([&] { return m_sim.gate_reached() == 1; }));
    for (int i = 0; i < 3; ++i)
    {
        Click("btnSetVel2");
        Click("btnSetVel1");
    }
    ASSERT_EQ(driver.EthMotionControl().CommandsPending(), 7);
    PressStop([this] { m_sim.gate_open(); });
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    QTest::qWait(100);
    EXPECT_EQ(Writes(),
              (std::vector<std::string>{"0x60FF=3441", "0x60FF=0", "0x6071=0", "0x6040=6"}));

    // Asked for after the stop, a velocity goes out again.
    Click("btnSetVel2");
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_EQ(Writes().back(), "0x60FF=-3441");
}

// After the user left the bus for CAN no link stands, but a slave enabled from the panel is owed
// the stop: the enable says so, and the stop reaches it.
TEST_F(MotionControlEthStopTest, ASlaveEnabledWithoutALinkStillGetsTheStop)
{
    driver.EthConnected.store(false);
    driver.EthStopOwed.store(false);
    QSignalSpy ended(m_page, &MotionControlEth::EnableDone);
    Click("btnRun");
    ASSERT_TRUE(WaitUntil([&] { return ended.count() == 1; }));
    EXPECT_TRUE(ended.at(0).at(0).toBool());
    EXPECT_TRUE(driver.EthStopOwed.load());
    PressStop();
    const std::vector<std::string> writes = Writes();
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[writes.size() - 4], "0x6040=15");
    EXPECT_EQ(FromTheStop().size(), 3u);
}

// An enable that no slave took (the slave silent, so every write fails) put nothing in motion:
// it leaves slave 1 owed no stop, so a later stop on a CAN-only bench reports no EtherCAT writes
// that could not be made.
TEST_F(MotionControlEthStopTest, AnEnableThatNoSlaveTookOwesNoStop)
{
    driver.EthConnected.store(false);
    driver.EthStopOwed.store(false);
    m_sim.set_silent(1, 1);
    QSignalSpy ended(m_page, &MotionControlEth::EnableDone);
    Click("btnRun");
    ASSERT_TRUE(WaitUntil([&] { return ended.count() == 1; }));
    EXPECT_FALSE(driver.EthStopOwed.load());
    m_sim.set_silent(1, 0);
}

} // namespace
