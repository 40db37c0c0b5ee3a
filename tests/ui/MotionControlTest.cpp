#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DriveSimPage.h"
#include "DriveWire.h"
#include "PopupPick.h"
#include "RunModeChoice.h"
#include "records/StepTest.h"
#include "ui/device/UcDevControl.h"
#include "ui/device/UcTestStep.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PageFactory.h"
#include "ui/motioncontrol/MotionControl.h"
#include "ui/motioncontrol/MotionControlEth.h"
#include "ui/styles/SymbolButton.h"
#include "ui/template/WinTemplate.h"

// The CAN motion-control page: opened from the main window as its own compact tool window, fresh
// after every close, its step test stopped with its window and by the emergency stop; against
// the simulated drive the position-mode switch, the jog and the link-up reaching every panel.
namespace {

using namespace drivewire;

template <class T = QWidget>
T* Find(const QWidget* root, const char* name)
{
    T* child = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

class MotionControlWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousFile = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(m_dir.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override
    {
        window.reset();
        Global::SetSettingsFileForTest(m_previousFile);
    }

    // Opens the page with the main window's button and returns its window.
    WinTemplate* Open()
    {
        window->findChild<QAbstractButton*>(QStringLiteral("btnMoveCon"))->click();
        WinTemplate* tool = window->ToolWindow(ToolPage::MotionControl);
        EXPECT_NE(tool, nullptr);
        return tool;
    }

    Motor_Driver driver;
    PageFactory factory;
    std::unique_ptr<MainWindow> window;

private:
    QTemporaryDir m_dir;
    QString m_previousFile;
};

TEST_F(MotionControlWindowTest, OpensCompactAndFreshAfterEveryClose)
{
    window = std::make_unique<MainWindow>(driver, &factory);
    window->show();
    WinTemplate* first = Open();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("运动控制"));
    EXPECT_EQ(first->size(), QSize(420, 550));
    auto* page = qobject_cast<MotionControl*>(first->Panel());
    ASSERT_NE(page, nullptr);

    // The compact layout: run and stop over each other, the jogs beside them without a glyph,
    // the fault clear in the run-mode row, no status, sine or test section, and the position
    // page without its curve-following tab (the panel is still built).
    auto* grid = qobject_cast<QGridLayout*>(Find(page, "runButtons")->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->count(), 4);
    const struct
    {
        const char* button;
        int row;
        int column;
    } cells[] = {{"btnRun", 0, 0}, {"btnStop", 1, 0}, {"btnJogP", 0, 1}, {"btnJogN", 1, 1}};
    for (const auto& c : cells)
    {
        int row = -1;
        int column = -1;
        int rowSpan = 0;
        int columnSpan = 0;
        grid->getItemPosition(grid->indexOf(Find(page, c.button)), &row, &column, &rowSpan,
                              &columnSpan);
        EXPECT_EQ(std::pair(row, column), std::pair(c.row, c.column)) << c.button;
    }
    EXPECT_EQ(Find<SymbolButton>(page, "btnJogP")->Symbol(), 0u);
    EXPECT_EQ(Find<SymbolButton>(page, "btnJogN")->Symbol(), 0u);
    EXPECT_NE(Find<SymbolButton>(page, "btnRun")->Symbol(), 0u);
    EXPECT_EQ(Find(page, "btnRst")->parentWidget(), Find(page, "runModeRow"));
    EXPECT_EQ(Find<QLabel>(page, "lblRunMode")->text(), QStringLiteral("运行模式 "));
    for (const char* section : {"secDevInfo", "secSine", "secTest"})
    {
        EXPECT_TRUE(Find(page, section)->isHidden()) << section;
    }
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("ucDevSta")), nullptr);
    auto* positionTabs = Find<QTabWidget>(page, "tabPos");
    EXPECT_TRUE(positionTabs->isTabVisible(positionTabs->indexOf(Find(page, "tabStep"))));
    EXPECT_FALSE(positionTabs->isTabVisible(positionTabs->indexOf(Find(page, "tabCsp"))));
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("ucCsp")), nullptr);
    for (const char* name : {"btnRun", "btnStop", "btnJogP", "btnJogN", "btnRst", "cboRunMode"})
    {
        EXPECT_TRUE(Find(page, name)->isVisible()) << name;
    }

    // Changed, then closed with its step test running: the test ends with the window.
    Find<QComboBox>(page, "cboRunMode")->setCurrentIndex(5);
    Find<QLineEdit>(page, "txbAutoStop")->setText(QStringLiteral("3"));
    page->StepModel().set_Start(true);
    first->close();
    EXPECT_FALSE(page->StepModel().Start());

    WinTemplate* second = Open();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    auto* fresh = qobject_cast<MotionControl*>(second->Panel());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Find<QComboBox>(fresh, "cboRunMode")->currentText(), QStringLiteral("MIT控制"));
    EXPECT_EQ(Find<QLineEdit>(fresh, "txbAutoStop")->text(), QStringLiteral("10"));
    EXPECT_EQ(Find<QStackedWidget>(fresh, "tabRunMode")->currentWidget()->objectName(),
              QStringLiteral("tbiMIT"));

    // The emergency stop ends this page's step test as well as the main window's.
    fresh->StepModel().set_Start(true);
    window->StepModel()->set_Start(true);
    QSignalSpy done(window.get(), &MainWindow::EmergencyStopDone);
    window->findChild<QAbstractButton*>(QStringLiteral("btnEStop"))->click();
    ASSERT_TRUE(done.count() > 0 || done.wait(DriveSimPage::kLongWaitMs));
    EXPECT_FALSE(fresh->StepModel().Start());
    EXPECT_FALSE(window->StepModel()->Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh->Control().ModeSwitchesPending() == 0; },
                                DriveSimPage::kLongWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->Control().ModeSwitchesPending() == 0; },
                                DriveSimPage::kLongWaitMs));
}

// The timed stop's countdown bar is not hidden behind its seconds box, in the motion window and
// in the main window's own panel: its middle answers for itself.
TEST_F(MotionControlWindowTest, TheCountdownBarShowsBesideItsSecondsBoxInEveryHost)
{
    window = std::make_unique<MainWindow>(driver, &factory);
    window->show();
    WinTemplate* tool = Open();
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tool));
    int checked = 0;
    for (QWidget* host : {static_cast<QWidget*>(tool), static_cast<QWidget*>(window.get())})
    {
        for (auto* bar : host->findChildren<QProgressBar*>(QStringLiteral("prbAutoStop")))
        {
            if (!bar->isVisible() || bar->window() != host)
            {
                continue;
            }
            ++checked;
            auto* box = bar->parentWidget()->findChild<QLineEdit*>(QStringLiteral("txbAutoStop"));
            ASSERT_NE(box, nullptr);
            EXPECT_GE(bar->height(), 4);
            EXPECT_FALSE(bar->geometry().intersects(box->geometry()));
            const QPoint middle = host->mapFromGlobal(bar->mapToGlobal(bar->rect().center()));
            EXPECT_EQ(host->childAt(middle), bar);
        }
    }
    EXPECT_GE(checked, 1);
}

class MotionControlTest : public DriveSimPage
{
protected:
    // A page in its tool window, shown and active.
    MotionControl& Show()
    {
        auto* page = new MotionControl(driver);
        windows.push_back(
            std::make_unique<WinTemplate>(page, QStringLiteral("运动控制"), 420, 550));
        windows.back()->show();
        windows.back()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(windows.back().get()));
        return *page;
    }
    std::vector<Wire> Frames(bool withReads = true) const { return RunFrames(*sim, withReads); }
    bool WaitFrames(std::size_t count) const
    {
        return QTest::qWaitFor([&] { return Frames().size() >= count; }, kLongWaitMs);
    }
    int Count(const Wire& wire) const
    {
        int n = 0;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            n += r.What == drivesim::Received::Kind::Frame && r.Type == wire.Type &&
                 r.Data == wire.Data;
        }
        return n;
    }
    void TearDown() override
    {
        controls.clear();
        windows.clear();
        DriveSimPage::TearDown();
    }

    std::vector<std::unique_ptr<WinTemplate>> windows;
    std::vector<std::unique_ptr<UcDevControl>> controls;
};

TEST_F(MotionControlTest, PositionModeSendsThePresetThenTheSwitchAndOffersTheStepTestOnly)
{
    Connect();
    sim->UpdateMotor(kDrive, [](drivesim::SimMotor& m) { m.Position = 0.75f; });
    MotionControl& page = Show();
    const std::shared_ptr<Motor_Parameter> row = driver.Data.MotorStatus.MechPosRow.Get();
    ASSERT_NE(row, nullptr);
    sim->ClearReceived();
    QSignalSpy done(&page.Control(), &UcDevControl::ModeSwitchDone);
    Find<QComboBox>(&page, "cboRunMode")->setCurrentIndex(1);
    ASSERT_TRUE(done.wait(kLongWaitMs));
    EXPECT_EQ(Find<QStackedWidget>(&page, "tabRunMode")->currentWidget()->objectName(),
              QStringLiteral("tbiPos"));
    EXPECT_EQ(Find<QTabWidget>(&page, "tabPos")->currentWidget()->objectName(),
              QStringLiteral("tabStep"));
    const Wire read{9,
                    {static_cast<std::uint8_t>(row->Code()),
                     static_cast<std::uint8_t>(row->Code() >> 8), 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(Frames(), (std::vector<Wire>{
                            read, {18, Sdo(0x7013, F32(0.75))}, kStop, ModeWrite(1), kModeRead}));
    EXPECT_EQ(page.Control().StepPanel().txbPos()->text(), row->Value().value_or(QString()));
    EXPECT_EQ(sim->Motor(kDrive)->PositionTarget, 0.75f);
    EXPECT_EQ(sim->Motor(kDrive)->RunMode, 1);
}

TEST_F(MotionControlTest, JogButtonsJogWhileHeldInEitherDirection)
{
    Connect();
    MotionControl& page = Show();
    const struct
    {
        const char* button;
        Wire on;
    } cases[] = {{"btnJogP", kJogPlus}, {"btnJogN", kJogMinus}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        sim->ClearReceived();
        auto* button = Find(&page, c.button);
        QTest::mousePress(button, Qt::LeftButton);
        ASSERT_TRUE(WaitFrames(1));
        EXPECT_TRUE(page.Control().ActiveJog().has_value());
        QTest::mouseRelease(button, Qt::LeftButton);
        ASSERT_TRUE(WaitFrames(2));
        EXPECT_FALSE(page.Control().ActiveJog().has_value());
        EXPECT_EQ(Frames(false), (std::vector<Wire>{c.on, kJogOff}));
        EXPECT_TRUE(Find(&page, "btnRst")->hasFocus());
    }
}

// With the main window's panel and two motion pages open, one of them closed: every combo follows
// the mode the drive reported, and no panel writes one (the drive is in it already).
TEST_F(MotionControlTest, ALinkUpShowsTheDrivesModeInEveryPanelAndWritesNone)
{
    Connect();
    controls.push_back(std::make_unique<UcDevControl>(driver));
    UcDevControl& main = *controls.back();
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    MotionControl& closed = Show();
    windows.back()->close();
    MotionControl& open = Show();

    sim->ClearReceived();
    driver.Data.FeedBack.set_RunMode(TRYRUN_MODE::速度模式);
    driver.OnStateChanged.Raise(EVMODE::COMMSTA, QVariant(true));
    for (QWidget* panel : std::initializer_list<QWidget*>{&main, &closed, &open})
    {
        EXPECT_EQ(Find<QComboBox>(panel, "cboRunMode")->currentText(), QStringLiteral("速度模式"));
        EXPECT_EQ(Find<QStackedWidget>(panel, "tabRunMode")->currentWidget()->objectName(),
                  QStringLiteral("tbiVel"));
    }
    for (UcDevControl* control : {&main, &closed.Control(), &open.Control()})
    {
        EXPECT_EQ(control->ModeSwitchesPending(), 0);
    }
    // Whatever was to be sent went out on the UI thread: a stop clicked now comes after it.
    Find<QAbstractButton>(&open, "btnStop")->click();
    ASSERT_TRUE(WaitFrames(1));
    EXPECT_EQ(Frames(false), std::vector<Wire>{kStop});

    // The timed stop's end reaches the closed page's step test too.
    closed.StepModel().set_Start(true);
    open.StepModel().set_Start(true);
    driver.OnStateChanged.Raise(EVMODE::AUTO, QVariant(false));
    EXPECT_FALSE(closed.StepModel().Start());
    EXPECT_FALSE(open.StepModel().Start());
}

// A real link-up against a drive in current mode, after the EtherCAT motion panel (which puts
// its own mode into the shared feedback) was opened: the link initialisation reads the drive's
// mode, every CAN panel shows it, a page opened afterwards too, and nothing writes a mode.
TEST_F(MotionControlTest, ALinkUpAfterTheEtherCatPanelWasOpenedShowsTheDrivesModeAndWritesNone)
{
    Connect();
    sim->UpdateMotor(kDrive, [](drivesim::SimMotor& m) { m.RunMode = 3; });
    controls.push_back(std::make_unique<UcDevControl>(driver));
    UcDevControl& main = *controls.back();
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    MotionControl& before = Show();
    {
        MotionControlEth eth(driver);
    }

    driver.Close();
    sim->ClearReceived();
    std::atomic_bool linked{false};
    const auto token = driver.OnStateChanged.Add([&linked](EVMODE mode, const QVariant& on) {
        linked.store(linked.load() || (mode == EVMODE::COMMSTA && on.toBool()));
    });
    ASSERT_TRUE(driver.Open(QString::fromStdString(sim->SlavePath()), drivesim::kLineBaud, 8,
                            SerialPort::StopBits::One, SerialPort::Parity::None));
    ASSERT_TRUE(QTest::qWaitFor([&linked] { return linked.load(); }, kLongWaitMs));
    driver.OnStateChanged.Remove(token);
    // The panels take the link-up on the UI thread.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Find<QComboBox>(&main, "cboRunMode")->currentText() ==
                   QStringLiteral("电流模式");
        },
        kLongWaitMs));

    MotionControl& after = Show();
    for (QWidget* panel : std::initializer_list<QWidget*>{&main, &before, &after})
    {
        EXPECT_EQ(Find<QComboBox>(panel, "cboRunMode")->currentText(), QStringLiteral("电流模式"));
        EXPECT_EQ(Find<QStackedWidget>(panel, "tabRunMode")->currentWidget()->objectName(),
                  QStringLiteral("tbiCur"));
    }
    for (UcDevControl* control : {&main, &before.Control(), &after.Control()})
    {
        EXPECT_EQ(control->ModeSwitchesPending(), 0);
    }
    // The mode was read, and no frame wrote it (the initialisation's own reset aside).
    EXPECT_GE(Count(kModeRead), 1);
    for (const Wire& w : Frames(false))
    {
        EXPECT_FALSE(w.Type == 18 && w.Data[0] == 0x05 && w.Data[1] == 0x70) << w;
    }
    EXPECT_EQ(sim->Motor(kDrive)->RunMode, 3);
}

// A mode is chosen in the combo's own list and a command clicked at once: the command waits
// behind the switch (pause, stop, pause, mode write) and follows it, in click order. "停止"
// goes at once and drops what still waits; a jog released before its turn never starts.
TEST_F(MotionControlTest, CommandsClickedDuringAModeSwitchFollowItInClickOrder)
{
    Connect();
    MotionControl& page = Show();
    auto* combo = Find<QComboBox>(&page, "cboRunMode");
    const Wire run{3, Bytes(8, 0)};
    const Wire velocity{18, Sdo(0x700A, F32(0.5))};
    // The MIT command as the page sends it when nothing waits (its coding is the engine's).
    ASSERT_TRUE(ChooseRunMode(page.Control(), 0, kLongWaitMs));
    sim->ClearReceived();
    QTest::mouseClick(Find(&page, "btnMitS"), Qt::LeftButton);
    ASSERT_TRUE(WaitFrames(1));
    ASSERT_EQ(Frames(false).size(), 1u);
    const Wire mit = Frames(false).front();
    ASSERT_EQ(mit.Type, 1);
    const struct Case
    {
        const char* name;
        int from; // the mode index shown before
        int to;   // the mode index chosen
        std::function<void()> act;
        std::vector<Wire> wire; // every frame, in order (repeats counted once)
        int runMode;
        int moving; // 1 running, 0 stopped, -1 either
    } cases[] = {
        {"run",
         0,
         2,
         [&] { QTest::mouseClick(Find(&page, "btnRun"), Qt::LeftButton); },
         {kStop, ModeWrite(2), kModeRead, run},
         2,
         1},
        {"velocity",
         0,
         2,
         [&] { QTest::mouseClick(Find(&page, "btnSetVel1"), Qt::LeftButton); },
         {kStop, ModeWrite(2), kModeRead, velocity},
         2,
         0},
        {"run then stop",
         0,
         2,
         [&] {
             QTest::mouseClick(Find(&page, "btnRun"), Qt::LeftButton);
             QTest::mouseClick(Find(&page, "btnStop"), Qt::LeftButton);
         },
         {kStop, ModeWrite(2), kModeRead},
         2,
         0},
        {"jog released at once",
         2,
         0,
         [&] {
             QTest::mousePress(Find(&page, "btnJogP"), Qt::LeftButton);
             QTest::mouseRelease(Find(&page, "btnJogP"), Qt::LeftButton);
         },
         {kJogOff, kStop, ModeWrite(0), kModeRead},
         0,
         0},
        {"mit",
         2,
         0,
         [&] { QTest::mouseClick(Find(&page, "btnMitS"), Qt::LeftButton); },
         {kStop, ModeWrite(0), kModeRead, mit},
         0,
         -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (combo->currentIndex() != c.from)
        {
            ASSERT_TRUE(ChooseRunMode(page.Control(), c.from, kLongWaitMs));
        }
        // The drive stands still, and the stop that made it so is on the wire before the case.
        sim->ClearReceived();
        Find<QAbstractButton>(&page, "btnStop")->click();
        ASSERT_TRUE(WaitFrames(1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim->Motor(kDrive)->Mode == DEV_MODE::停止; },
                                    kLongWaitMs));
        sim->ClearReceived();
        QSignalSpy done(&page.Control(), &UcDevControl::ModeSwitchDone);
        ChooseInPopup(combo, c.to);
        ASSERT_EQ(page.Control().ModeSwitchesPending(), 1);
        c.act();
        ASSERT_TRUE(done.count() > 0 || done.wait(kLongWaitMs));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return page.Control().WorkerPending() == 0; }, kLongWaitMs));
        ASSERT_TRUE(WaitFrames(c.wire.size()));
        EXPECT_EQ(Frames(false), c.wire);
        EXPECT_EQ(sim->Motor(kDrive)->RunMode, c.runMode);
        if (c.moving >= 0)
        {
            // The simulated drive logs a frame before it acts on it: the last one may still be
            // under way.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return (sim->Motor(kDrive)->Mode == DEV_MODE::运行) == (c.moving == 1); },
                kLongWaitMs))
                << "expected moving " << c.moving;
        }
        EXPECT_EQ(combo->currentIndex(), c.to);
    }
}

// A switch the drive did not confirm, or a position preset that could not be read, leaves the
// combo on the mode the drive reported, whatever was shown before.
TEST_F(MotionControlTest, ASwitchTheDriveDidNotConfirmLeavesTheComboOnTheDrivesMode)
{
    Connect();
    MotionControl& page = Show();
    auto* combo = Find<QComboBox>(&page, "cboRunMode");
    ASSERT_TRUE(ChooseRunMode(page.Control(), 3, kLongWaitMs));
    ASSERT_EQ(sim->Motor(kDrive)->RunMode, 3);
    sim->SetSilent(true);
    for (const int index : {2, 1})
    {
        SCOPED_TRACE(index);
        toasts.clear();
        QSignalSpy done(&page.Control(), &UcDevControl::ModeSwitchDone);
        ChooseInPopup(combo, index);
        ASSERT_TRUE(done.count() > 0 || done.wait(kLongWaitMs));
        EXPECT_EQ(combo->currentText(), QStringLiteral("电流模式"));
        EXPECT_EQ(Find<QStackedWidget>(&page, "tabRunMode")->currentWidget()->objectName(),
                  QStringLiteral("tbiCur"));
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].Message,
                  index == 1 ? UcDevControl::kPresetFailedText : UcDevControl::kSwitchFailedText);
    }
    sim->SetSilent(false);
}

// The wheel over the closed combo, and keys while it holds the focus it got at opening, choose
// nothing; after the user clicked into it (or tabbed to it) the arrow keys choose.
TEST_F(MotionControlTest, TheWheelAndUnaskedKeysChooseNoMode)
{
    Connect();
    MotionControl& page = Show();
    auto* combo = Find<QComboBox>(&page, "cboRunMode");
    sim->ClearReceived();
    for (const int delta : {-120, 120, -120})
    {
        const QPoint at = combo->rect().center();
        QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(combo, &wheel);
    }
    combo->setFocus(Qt::ActiveWindowFocusReason);
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_End, Qt::Key_S, Qt::Key_PageDown})
    {
        QTest::keyClick(combo, key);
    }
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(page.Control().ModeSwitchesPending(), 0);
    // Nothing went out before the stop clicked now.
    Find<QAbstractButton>(&page, "btnStop")->click();
    ASSERT_TRUE(WaitFrames(1));
    EXPECT_EQ(Frames(false), std::vector<Wire>{kStop});

    // Tabbed to by the user: Down is a choice.
    combo->clearFocus();
    combo->setFocus(Qt::TabFocusReason);
    QSignalSpy done(&page.Control(), &UcDevControl::ModeSwitchDone);
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(page.Control().ModeSwitchesPending(), 1);
    ASSERT_TRUE(done.count() > 0 || done.wait(kLongWaitMs));
}

// Position-like boxes refuse text that is no number, not finite or out of range, with a notice,
// and send nothing; a stop clicked after each attempt is the only frame on the wire.
TEST_F(MotionControlTest, BadPositionAndCountTextIsRefusedWithANoticeAndSendsNothing)
{
    Connect();
    MotionControl& page = Show();
    UcTestStep& step = page.Control().StepPanel();
    auto* stepTabs = Find<QTabWidget>(&page, "tabPos");
    const struct Box
    {
        const char* box;
        const char* button;
        int mode; // the combo index whose page shows the box
        const char* outOfRange;
    } boxes[] = {
        {"txbMitPos", "btnMitS", 0, "12.6"},
        {"txbPos", "btnSetPos", 1, "1000.5"},
        {"txbRepCount", "btnGo", 1, "-1"},
        {"step", "btnGo", 1, "-1001"},
    };
    const char* texts[] = {"abc", "", "nan", "inf", "-inf", "1e12"};
    for (const Box& b : boxes)
    {
        SCOPED_TRACE(b.box);
        ASSERT_TRUE(ChooseRunMode(page.Control(), b.mode, kLongWaitMs));
        if (b.mode == 1)
        {
            stepTabs->setCurrentIndex(stepTabs->indexOf(Find(&page, "tabStep")));
            Find<QRadioButton>(&page, "optCnt")->click();
        }
        std::vector<std::string> all(std::begin(texts), std::end(texts));
        all.emplace_back(b.outOfRange);
        for (const std::string& text : all)
        {
            SCOPED_TRACE(text);
            toasts.clear();
            sim->ClearReceived();
            if (std::string(b.box) == "step")
            {
                ASSERT_FALSE(step.stepTest->Items()->empty());
                step.stepTest->Items()->front()->set_Value(QString::fromStdString(text));
                if (text.empty())
                {
                    continue; // an empty step is a gap, not a bad target
                }
            }
            else
            {
                auto* box = Find<QLineEdit>(&page, b.box);
                box->setFocus(Qt::MouseFocusReason);
                box->selectAll();
                QTest::keyClicks(box, QString::fromStdString(text));
                if (text.empty())
                {
                    QTest::keyClick(box, Qt::Key_Delete);
                }
            }
            QTest::mouseClick(Find(&page, b.button), Qt::LeftButton);
            EXPECT_FALSE(step.TestRunning());
            EXPECT_FALSE(step.stepTest->Start());
            ASSERT_EQ(toasts.size(), 1u);
            EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);
            Find<QAbstractButton>(&page, "btnStop")->click();
            ASSERT_TRUE(WaitFrames(1));
            EXPECT_EQ(Frames(false), std::vector<Wire>{kStop});
        }
        if (std::string(b.box) == "step")
        {
            step.stepTest->Items()->front()->set_Value(QString());
        }
        else if (std::string(b.box) == "txbRepCount")
        {
            Find<QLineEdit>(&page, b.box)->setText(QStringLiteral("10"));
        }
    }
}

} // namespace
