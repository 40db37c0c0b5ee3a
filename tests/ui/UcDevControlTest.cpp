/*
 * Operates a real panel on a real engine and compares the frames a simulated drive received with
 * the expected ones. Most tests connect, show the panel, clear the received frames, act, and then
 * wait for frames or for the panel's completion signal, because the sending goes on after the
 * control's handler has returned. Engine, simulator and panel are shared within a test, so the
 * rows of a table often start from the state the rows before them left, and their order matters.
 * The two local tests at the end work without a connection and build their own engine.
 */
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "DriveSimPage.h"
#include "DriveWire.h"
#include "records/StepTest.h"
#include "ui/device/UcDevControl.h"
#include "ui/device/UcTestStep.h"
#include "ui/main/PageFactory.h"

// The device control panel against the simulated drive: what each control sends, frame by
// frame, the mode switch with its position preset, the jog and every way it ends, the timed
// stop and the link-up.
namespace {

using namespace drivewire;

// Adds the panel to the engine and simulator that come from the base class. The tests call Connect
// and Show themselves, since some need the simulator or the clock prepared first.
class UcDevControlTest : public DriveSimPage
{
protected:
    // The panel, shown in its own active window.
    UcDevControl& Show()
    {
        // A second call replaces the panel, so pointers fetched through Child before it are dead
        // afterwards.
        panel = std::make_unique<UcDevControl>(driver);
        panel->resize(460, 900);
        panel->show();
        panel->activateWindow();
        // Jogging depends on keyboard focus, which needs an active window. EXPECT is used because
        // ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        return *panel;
    }

    template <class T = QWidget>
    T* Child(const char* name) const
    {
        T* child = panel->findChild<T*>(QString::fromLatin1(name));
        // A wrong name is reported here and null is still returned to the caller.
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // With false the list is asked for without parameter reads. The mode switch tests still expect
    // kModeRead in that list, so it does not count as one of those reads.
    std::vector<Wire> Frames(bool withReads = true) const { return RunFrames(*sim, withReads); }
    bool WaitFrames(std::size_t count) const
    {
        // Counts reads too and accepts more frames than asked for, so callers compare the exact
        // list afterwards. A count of 0 succeeds at once and proves nothing about frames still to
        // come.
        return QTest::qWaitFor([&] { return Frames().size() >= count; }, kLongWaitMs);
    }
    // Selects [in] index and waits until its mode switch (if any) has ended.
    void Select(int index)
    {
        // The spy has to exist before the selection, or the end of a quick switch could be missed.
        QSignalSpy done(panel.get(), &UcDevControl::ModeSwitchDone);
        Child<QComboBox>("cboRunMode")->setCurrentIndex(index);
        // Some modes only change the page. They leave the count at 0, and waiting for a signal
        // would then run into the timeout.
        if (panel->ModeSwitchesPending() > 0)
        {
            ASSERT_TRUE(done.wait(kLongWaitMs));
        }
    }
    QWidget* Page() const { return Child<QStackedWidget>("tabRunMode")->currentWidget(); }

    void TearDown() override
    {
        // The panel works on the base class's driver, so it has to go before the base class takes
        // down its own part.
        panel.reset();
        DriveSimPage::TearDown();
    }

    std::unique_ptr<UcDevControl> panel;
};

// ---- Run modes ----

TEST_F(UcDevControlTest, EachModeShowsItsPageAndSendsItsSwitchInOrder)
{
    Connect();
    Show();
    sim->ClearReceived();
    struct Case
    {
        // The position in the combo, which is not always the mode number on the wire: index 7
        // writes mode 8.
        int index;
        const char* page;
        std::vector<Wire> frames; // empty: nothing sent
        TRYRUN_MODE readBack;     // the drive's mode as the engine reads it back afterwards
    };
    // The rows build on each other. After the first row the drive is in mode 2, so the three rows
    // without frames must still read back velocity mode. The last row returns to index 0, which
    // the check after the loop relies on.
    const Case cases[] = {
        {2, "tbiVel", {kStop, ModeWrite(2), kModeRead}, TRYRUN_MODE::速度模式},
        {4, "tbiOther", {}, TRYRUN_MODE::速度模式}, // 正弦模式
        {5, "tbiOther", {}, TRYRUN_MODE::速度模式}, // 转矩模式
        {6, "tbiOther", {}, TRYRUN_MODE::速度模式}, // JOG测试
        {3, "tbiCur", {kStop, ModeWrite(3), kModeRead}, TRYRUN_MODE::电流模式},
        {7, "tbiOpen", {kStop, ModeWrite(8), kModeRead}, TRYRUN_MODE::开环模式},
        {0, "tbiMIT", {kStop, ModeWrite(0), kModeRead}, TRYRUN_MODE::MIT控制},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.page);
        sim->ClearReceived();
        Select(c.index);
        EXPECT_EQ(Page()->objectName(), QString::fromLatin1(c.page));
        if (c.frames.empty())
        {
            EXPECT_EQ(panel->ModeSwitchesPending(), 0);
        }
        // No further wait is needed: the switch is expected to signal its end only after the mode
        // has been read back.
        EXPECT_EQ(Frames(false), c.frames);
        EXPECT_EQ(driver.Data.FeedBack.RunMode(), c.readBack);
    }
    EXPECT_EQ(sim->Motor(kDrive)->RunMode, 0);
}

TEST_F(UcDevControlTest, PositionModeStartsFromThePositionReadJustBefore)
{
    Connect();
    // A value other than zero, so that a preset left at its default could not pass.
    sim->UpdateMotor(kDrive, [](drivesim::SimMotor& m) { m.Position = 1.234f; });
    Show();
    const std::shared_ptr<Motor_Parameter> row = driver.Data.MotorStatus.MechPosRow.Get();
    ASSERT_NE(row, nullptr);
    sim->ClearReceived();
    Select(1);
    EXPECT_EQ(Page()->objectName(), QStringLiteral("tbiPos"));
    // The parameter code goes low byte first and the rest is zero: a code of 0x1234 would give
    // 0x34, 0x12 and six zeros.
    const Wire read{9,
                    {static_cast<std::uint8_t>(row->Code()),
                     static_cast<std::uint8_t>(row->Code() >> 8), 0, 0, 0, 0, 0, 0}};
    // The order is the point here. The position just read becomes the target before the mode is
    // written, so the drive already aims at 1.234 when position mode begins. This list includes
    // the reads, to show that the position was fetched first.
    EXPECT_EQ(Frames(), (std::vector<Wire>{
                            read, {18, Sdo(0x7013, F32(1.234))}, kStop, ModeWrite(1), kModeRead}));
    // The step test's position box takes over the same reading that went out as the target.
    EXPECT_EQ(panel->StepPanel().txbPos()->text(), row->Value().value_or(QString()));
    EXPECT_FLOAT_EQ(static_cast<float>(row->ValueF()), 1.234f);
    EXPECT_EQ(sim->Motor(kDrive)->PositionTarget, 1.234f);
    EXPECT_TRUE(toasts.empty());
}

// Without a fresh position nothing is sent: entering position mode would move the motor to
// whatever target the drive still holds.
TEST_F(UcDevControlTest, PositionModeIsRefusedAndSaidWhenThePositionCannotBeRead)
{
    Connect();
    Show();
    // Starts from velocity mode, so that going back to index 2 can be told from falling back to
    // the combo's initial index 0.
    Select(2);
    struct Case
    {
        const char* name;
        std::function<void()> breakRead;
    };
    // Kept so that the row can be put back after the case that removes it.
    const std::shared_ptr<Motor_Parameter> row = driver.Data.MotorStatus.MechPosRow.Get();
    // The first case has a row to read but a drive that does not answer; the second has no row to
    // read from. Both must end in the same refusal.
    const Case cases[] = {
        {"silent drive", [&] { sim->SetSilent(true); }},
        {"no position row", [&] { driver.Data.MotorStatus.MechPosRow.Set(nullptr); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.breakRead();
        toasts.clear();
        sim->ClearReceived();
        Select(1);
        for (const Wire& w : Frames())
        {
            // Reads of type 9 may go out in any number. Anything else would be a stop, a target or
            // a mode write, and a refused switch must send none of these.
            EXPECT_TRUE(w.Type == 9) << w;
        }
        // Exactly one message: putting the combo back to index 2 must not count as a new selection
        // that reports again.
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].Message, UcDevControl::kPresetFailedText);
        EXPECT_EQ(Child<QComboBox>("cboRunMode")->currentIndex(), 2);
        EXPECT_EQ(Page()->objectName(), QStringLiteral("tbiVel"));
        // Both faults are undone whichever one was set, so the next case starts with an answering
        // drive and a valid row.
        sim->SetSilent(false);
        driver.Data.MotorStatus.MechPosRow.Set(row);
    }
}

// A stop raised right after a mode is chosen (during the switch's read or pauses) ends the
// switch with nothing written: no position, no stop of its own, no mode write. The combo goes
// back to the mode the drive is still in, and the log says the switch was stopped.
TEST_F(UcDevControlTest, AStopBeforeTheModeWriteWritesNothingAndTheComboGoesBack)
{
    Connect();
    Show();
    const int driveMode = sim->Motor(kDrive)->RunMode;
    // Index 2 is stopped in a plain switch, index 1 in one that begins by reading the position.
    for (const int index : {2, 1})
    {
        SCOPED_TRACE(index);
        sim->ClearReceived();
        QSignalSpy done(panel.get(), &UcDevControl::ModeSwitchDone);
        Child<QComboBox>("cboRunMode")->setCurrentIndex(index);
        // Proves that the selection returned with the switch still under way, so the stop below
        // falls inside it.
        ASSERT_EQ(panel->ModeSwitchesPending(), 1);
        // Raising the stop puts no frame of its own on the wire here, which is why the list below
        // can be expected to be empty.
        driver.RaiseStop();
        ASSERT_TRUE(done.wait(kLongWaitMs));
        // The wait goes on for three pause lengths after the end, so that a write merely delayed
        // by the switch's pauses would still arrive and be caught.
        QTest::qWait(3 * UcDevControl::kModeSwitchPauseMs);
        EXPECT_EQ(Frames(false), std::vector<Wire>{});
        EXPECT_EQ(Child<QComboBox>("cboRunMode")->currentIndex(), 0);
        EXPECT_EQ(Page()->objectName(), QStringLiteral("tbiMIT"));
        EXPECT_EQ(sim->Motor(kDrive)->RunMode, driveMode);
        EXPECT_TRUE(toasts.empty());
    }
    EXPECT_TRUE(Logged(UcDevControl::kSwitchStoppedText));
    // A switch chosen after the stop runs as usual.
    sim->ClearReceived();
    Select(2);
    EXPECT_EQ(Frames(false), (std::vector<Wire>{kStop, ModeWrite(2), kModeRead}));
}

TEST_F(UcDevControlTest, SelectionsActOnlyWhileTheWindowIsShown)
{
    Connect();
    // Not shown: the selection changes neither the page nor the drive.
    UcDevControl unloaded(driver);
    sim->ClearReceived();
    unloaded.findChild<QComboBox*>(QStringLiteral("cboRunMode"))->setCurrentIndex(2);
    EXPECT_EQ(unloaded.ModeSwitchesPending(), 0);
    EXPECT_EQ(unloaded.findChild<QStackedWidget*>(QStringLiteral("tabRunMode"))
                  ->currentWidget()
                  ->objectName(),
              QStringLiteral("tbiMIT"));

    // Hidden inside a shown window (as in the main window): it sends.
    QWidget host;
    // The host owns this panel as its parent and deletes it.
    auto* inner = new UcDevControl(driver, &host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Hidden only after the host has shown it. Having been shown once sets it apart from the first
    // panel; being visible at the moment of the selection does not matter.
    inner->hide();
    // Select works on the fixture's panel, so the wait for the switch is written out here for this
    // one.
    QSignalSpy done(inner, &UcDevControl::ModeSwitchDone);
    inner->findChild<QComboBox*>(QStringLiteral("cboRunMode"))->setCurrentIndex(2);
    ASSERT_TRUE(done.wait(kLongWaitMs));
    EXPECT_EQ(Frames(false), (std::vector<Wire>{kStop, ModeWrite(2), kModeRead}));
}

// ---- Link-up and the timed stop's end ----

TEST_F(UcDevControlTest, LinkUpFollowsTheDrivesModeAndFillsTheTrajectoryFields)
{
    Connect();
    Show();
    const std::shared_ptr<Motor_Parameter> vel = driver.Data.MotorStatus.TrajVelRow.Get();
    const std::shared_ptr<Motor_Parameter> acc = driver.Data.MotorStatus.TrajAccRow.Get();
    ASSERT_NE(vel, nullptr);
    ASSERT_NE(acc, nullptr);
    UcTestStep& step = panel->StepPanel();

    // The drive reported its mode: the combo shows it, and nothing is written (the drive is in
    // it already).
    sim->ClearReceived();
    // Sets the engine's view of the mode directly and raises the link event by hand; the simulated
    // drive itself is not changed.
    driver.Data.FeedBack.set_RunMode(TRYRUN_MODE::速度模式);
    driver.OnStateChanged.Raise(EVMODE::COMMSTA, QVariant(true));
    // The checks follow without a wait, so the panel has to react while Raise is still running.
    EXPECT_EQ(Child<QComboBox>("cboRunMode")->currentText(), QStringLiteral("速度模式"));
    EXPECT_EQ(Page()->objectName(), QStringLiteral("tbiVel"));
    EXPECT_EQ(panel->ModeSwitchesPending(), 0);

    // A drive that did not report its mode leaves the combo where it was.
    driver.Data.FeedBack.set_RunModeKnown(false);
    // Stores a different mode while it is marked as not known. If the panel ignored that mark, the
    // combo would move to current mode.
    driver.Data.FeedBack.set_RunMode(TRYRUN_MODE::电流模式);
    driver.OnStateChanged.Raise(EVMODE::COMMSTA, QVariant(true));
    EXPECT_EQ(Child<QComboBox>("cboRunMode")->currentText(), QStringLiteral("速度模式"));
    EXPECT_EQ(panel->ModeSwitchesPending(), 0);
    driver.Data.FeedBack.set_RunModeKnown(true);
    EXPECT_EQ(step.txbTrajVel()->text(), vel->Value().value_or(QString()));
    EXPECT_FALSE(step.txbTrajVel()->text().isEmpty());
    EXPECT_TRUE(step.txbTrajVel()->isEnabled());
    EXPECT_TRUE(step.btnSetTraj()->isEnabled());
    EXPECT_EQ(step.txbTrajAcc()->text(), acc->Value().value_or(QString()));
    EXPECT_TRUE(step.txbTrajAcc()->isEnabled());

    // The same mode again sends nothing; invalid rows empty and disable the fields.
    sim->ClearReceived();
    // One row is marked invalid and the other is missing altogether; both have to lead to an
    // empty, disabled field.
    vel->set_Invalid(true);
    driver.Data.MotorStatus.TrajAccRow.Set(nullptr);
    driver.OnStateChanged.Raise(EVMODE::COMMSTA, QVariant(true));
    EXPECT_EQ(panel->ModeSwitchesPending(), 0);
    EXPECT_TRUE(step.txbTrajVel()->text().isEmpty());
    EXPECT_FALSE(step.txbTrajVel()->isEnabled());
    EXPECT_FALSE(step.btnSetTraj()->isEnabled());
    EXPECT_TRUE(step.txbTrajAcc()->text().isEmpty());
    EXPECT_FALSE(step.txbTrajAcc()->isEnabled());

    // Only AUTO with false ends the step test; other data does nothing.
    const struct
    {
        EVMODE mode;
        // The type counts as well as the value: the text "false" would convert to a false bool,
        // yet it must not end the test.
        QVariant data;
        bool startAfter;
    } events[] = {
        {EVMODE::AUTO, QVariant(true), true},
        {EVMODE::AUTO, QVariant(QStringLiteral("false")), true},
        {EVMODE::COMMSTA, QVariant(false), true},
        {EVMODE::AUTO, QVariant(false), false},
    };
    for (const auto& e : events)
    {
        // Set again for every row, so that the result comes from this event alone.
        panel->StepModel().set_Start(true);
        driver.OnStateChanged.Raise(e.mode, e.data);
        EXPECT_EQ(panel->StepModel().Start(), e.startAfter) << static_cast<int>(e.mode);
    }
    EXPECT_EQ(Frames(false), std::vector<Wire>{});
}

// The countdown on the engine's clock, which the test moves: half-way it stands at 0.5, at the
// end the drive is stopped and the running step test ends.
TEST_F(UcDevControlTest, TimedStopCountsDownStopsTheDriveAndEndsTheStepTest)
{
    // Atomic, so that the engine can read the clock from another thread while the test moves it.
    std::atomic<std::uint64_t> now{10000};
    engineClock = [&now] { return now.load(); };
    Connect();
    Show();
    auto* box = Child<QLineEdit>("txbAutoStop");
    auto* check = Child<QAbstractButton>("chkAutoStop");

    // Letters, zero or a negative limit arm nothing and leave the box unticked and editable.
    for (const char* text : {"abc", "0", "-2", ""})
    {
        SCOPED_TRACE(text);
        box->setText(QString::fromLatin1(text));
        check->click();
        EXPECT_FALSE(check->isChecked());
        EXPECT_TRUE(box->isEnabled());
        // A non-empty style sheet marks the refused entry. It is cleared again once a valid limit
        // is accepted.
        EXPECT_FALSE(box->styleSheet().isEmpty());
        EXPECT_FALSE(driver.RunTimerArmed.load());
        // The refused text never reaches the engine, so the limit keeps the 0.0 it started with.
        EXPECT_EQ(driver.AutoStopSec.load(), 0.0);
    }

    box->setText(QStringLiteral("1"));
    panel->StepModel().set_Start(true);
    sim->ClearReceived();
    check->click();
    EXPECT_TRUE(check->isChecked());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(box->styleSheet().isEmpty());
    EXPECT_TRUE(driver.RunTimerArmed.load());
    EXPECT_EQ(driver.AutoStopSec.load(), 1.0);
    // The countdown runs from the clock value at the click. With a limit of 1 second it ends at
    // 11000.
    EXPECT_EQ(driver.RunStartTick.load(), 10000u);

    now.store(10500);
    // 500 of the 1000 ticks have passed, which leaves 1 - 0.5 = 0.5 seconds, and the bar has to
    // arrive at 500.
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.CountdownTime() == 0.5; }, kLongWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Child<QProgressBar>("prbAutoStop")->value() == 500; },
                                kLongWaitMs));
    // Half-way nothing may have happened yet: the step test runs on and the drive has received no
    // stop.
    EXPECT_TRUE(panel->StepModel().Start());
    EXPECT_EQ(Frames(false), std::vector<Wire>{});

    // 11000 - 10000 is exactly the limit, so reaching it is enough; it need not be exceeded.
    now.store(11000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->StepModel().Start(); }, kLongWaitMs));
    EXPECT_FALSE(driver.RunTimerArmed.load());
    // The panel hears of the end while the reset may still be on its way to the drive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Frames(false).empty(); }, kLongWaitMs));
    EXPECT_EQ(Frames(false), std::vector<Wire>{kStop});
    EXPECT_EQ(driver.CountdownTime(), 0.0);

    // Unticking switches the limit off and frees the box.
    check->click();
    // The box was still ticked after the stop had fired, so this click unticks it. The limit then
    // reads -1, not the 0.0 it had before it was first set.
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(driver.AutoStopSec.load(), -1.0);
}

// ---- Jog ----

TEST_F(UcDevControlTest, JogRunsWhileHeldAndEveryWayOfLettingGoStopsIt)
{
    Connect();
    Show();
    auto* jogP = Child<QWidget>("btnJogP");
    auto* jogN = Child<QWidget>("btnJogN");
    auto* rst = Child<QWidget>("btnRst");
    // A second top-level window, used to receive a mouse release outside the panel and to take the
    // activation away from it.
    QWidget elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.move(600, 0);
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
    // Showing the other window may have activated it, so the panel is made active again before the
    // cases begin.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));

    struct Case
    {
        const char* name;
        std::function<void()> press;
        std::function<void()> letGo;
        std::vector<Wire> frames;
    };
    // Each case expects one frame that starts the jog and one that ends it. The press decides the
    // direction, letGo is the way of ending it under test.
    const Case cases[] = {
        {"press and release on JOG+",
         [&] { QTest::mousePress(jogP, Qt::LeftButton); },
         [&] { QTest::mouseRelease(jogP, Qt::LeftButton); },
         {kJogPlus, kJogOff}},
        {"JOG- reached by Tab, a press and release elsewhere in the panel",
         [&] {
             // The jog follows the focus and not the spot pressed: with the focus on JOG-, a press
             // on a plain label starts the negative jog.
             jogP->setFocus(Qt::OtherFocusReason);
             QTest::keyClick(jogP, Qt::Key_Tab);
             ASSERT_TRUE(jogN->hasFocus());
             QTest::mousePress(Child<QWidget>("lblRunMode"), Qt::LeftButton);
         },
         [&] { QTest::mouseRelease(Child<QWidget>("lblRunMode"), Qt::LeftButton); },
         {kJogMinus, kJogOff}},
        {"released outside the panel",
         [&] { QTest::mousePress(jogN, Qt::LeftButton); },
         [&] { QTest::mouseRelease(&elsewhere, Qt::LeftButton); },
         {kJogMinus, kJogOff}},
        {"focus moved away with Tab while held",
         [&] { QTest::mousePress(jogP, Qt::LeftButton); },
         [&] { QTest::keyClick(jogP, Qt::Key_Tab); },
         {kJogPlus, kJogOff}},
        {"the window deactivated while held",
         [&] { QTest::mousePress(jogP, Qt::LeftButton); },
         [&] {
             elsewhere.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
         },
         {kJogPlus, kJogOff}},
        {"the panel hidden while held",
         [&] { QTest::mousePress(jogN, Qt::LeftButton); },
         [&] { panel->hide(); },
         {kJogMinus, kJogOff}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The last case hides the panel and the one before it deactivates it, so both states are
        // restored before every case.
        panel->show();
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        // Parks the focus on a button that does not jog, so that no case inherits a focused jog
        // button from the one before.
        rst->setFocus();
        sim->ClearReceived();
        c.press();
        // Waits for the start frame before letting go, so that the jog is really under way when it
        // is ended.
        ASSERT_TRUE(WaitFrames(1));
        EXPECT_TRUE(panel->ActiveJog().has_value());
        c.letGo();
        ASSERT_TRUE(WaitFrames(2));
        EXPECT_FALSE(panel->ActiveJog().has_value());
        // The case's name selects this check. It applies to the first three, since "released"
        // contains "release" too; renaming a case can switch the check on or off.
        if (std::string_view(c.name).find("release") != std::string_view::npos)
        {
            // After a release the focus sits on the clear button, so a later press in the
            // panel does not jog again.
            EXPECT_TRUE(rst->hasFocus());
        }
        // The button comes up outside the panel: no jog runs, so nothing more is sent.
        QTest::mouseRelease(&elsewhere, Qt::LeftButton);
        EXPECT_EQ(Frames(false), c.frames);
    }
    // A press in the panel with the focus elsewhere does not jog; Space on a jog button never
    // jogs.
    panel->show();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    rst->setFocus();
    sim->ClearReceived();
    QTest::mousePress(Child<QWidget>("lblRunMode"), Qt::LeftButton);
    QTest::mouseRelease(Child<QWidget>("lblRunMode"), Qt::LeftButton);
    jogP->setFocus();
    QTest::keyClick(jogP, Qt::Key_Space);
    // The stop closes the sequence. A jog frame sent by the press or by Space would stand before
    // it in the list.
    Child<QAbstractButton>("btnStop")->click();
    ASSERT_TRUE(WaitFrames(1));
    EXPECT_EQ(Frames(false), std::vector<Wire>{kStop});
}

// ---- Commands ----

TEST_F(UcDevControlTest, EachCommandSendsItsFrames)
{
    Connect();
    Show();
    const auto set = [&](const char* box, const char* text) {
        Child<QLineEdit>(box)->setText(QString::fromLatin1(text));
    };
    const auto code = [](double v, float lo, float hi) {
        const std::int32_t c = *Motor_Parameter::CommandCode(v, lo, hi, 16);
        // The 16-bit command code goes high byte first, so 0x1234 becomes 0x12, 0x34. Parameter
        // codes in read frames go the other way round.
        return Bytes{static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
    };
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        const char* button;
        std::vector<Wire> frames;
    };
    const Wire clear{4, {1, 0, 0, 0, 0, 0, 0, 0}};
    const auto readOf = [](const std::shared_ptr<Motor_Parameter>& row) {
        EXPECT_NE(row, nullptr);
        // A missing row has already been reported above; code 0 then makes the frames differ
        // without a null access.
        const int c = row ? row->Code() : 0;
        return Wire{
            9, {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), 0, 0, 0, 0, 0, 0}};
    };
    // The torque does not travel in the data bytes with the other four values, so it is kept as a
    // number for the wire's separate field.
    const int torque = *Motor_Parameter::CommandCode(10.0, -200.0f, 200.0f, 16);
    Bytes mit = code(1.0, -12.5f, 12.5f);
    // Appends velocity, Kp and Kd behind the position. Four values of two bytes each fill the
    // eight data bytes.
    for (const Bytes& part : {code(2.0, -50, 50), code(30.0, 0, 1000), code(0.5, 0, 100)})
    {
        mit.insert(mit.end(), part.begin(), part.end());
    }
    // Text typed by one row stays in the boxes for the next. The second MIT row, the Iq of 1.5 in
    // "current with Id", the Id of 0 in "current 2" and the last two open loop rows depend on
    // this, so rows cannot be moved freely.
    const Case cases[] = {
        {"run", [] {}, "btnRun", {{3, Bytes(8, 0)}}},
        {"stop", [] {}, "btnStop", {kStop}},
        {"clear fault: reset with the clear flag, the status words read, reset again",
         [] {},
         "btnRst",
         {clear, readOf(driver.Data.MotorStatus.WarnRow.Get()),
          readOf(driver.Data.MotorStatus.FaultRow.Get()), clear}},
        {"MIT, in the engine's order",
         [&] {
             set("txbMitTor", "10");
             set("txbMitPos", "1");
             set("txbMitVel", "2");
             set("txbMitKp", "30");
             set("txbMitKd", "0.5");
         },
         "btnMitS",
         {{1, mit, torque}}},
        {"MIT continuous does the same", [] {}, "btnMitC", {{1, mit, torque}}},
        {"velocity 1", [&] { set("txbVel1", "3.5"); }, "btnSetVel1", {{18, Sdo(0x700A, F32(3.5))}}},
        {"velocity 2 with letters sends 0",
         [&] { set("txbVel2", "abc"); },
         "btnSetVel2",
         {{18, Sdo(0x700A, F32(0))}}},
        {"current without Id sends nothing",
         [&] {
             set("txbCurIq1", "1.5");
             set("txbCurId", "");
         },
         "btnSetCur1",
         {}},
        {"current with Id",
         [&] { set("txbCurId", "0"); },
         "btnSetCur1",
         {{18, Sdo(0x7006, F32(1.5))}, {18, Sdo(0x7007, F32(0))}}},
        {"current 2, unreadable Iq counts as 0",
         [&] { set("txbCurIq2", "x"); },
         "btnSetCur2",
         {{18, Sdo(0x7006, F32(0))}, {18, Sdo(0x7007, F32(0))}}},
        {"the Id button has no command", [] {}, "btnSetCur3", {}},
        {"open loop vq",
         [&] {
             set("txbOpenVq", "2");
             set("txbOpenVd", "-1");
         },
         "btnSetOpenVq",
         {{18, Sdo(0x7008, F32(2))}, {18, Sdo(0x7009, F32(-1))}}},
        {"open loop vd button",
         [] {},
         "btnSetOpenVd",
         {{18, Sdo(0x7008, F32(2))}, {18, Sdo(0x7009, F32(-1))}}},
        {"open loop collision-speed button",
         [] {},
         "btnSetOpenVel",
         {{18, Sdo(0x7008, F32(2))}, {18, Sdo(0x7009, F32(-1))}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.prepare();
        sim->ClearReceived();
        Child<QAbstractButton>(c.button)->click();
        // For a row without frames this returns at once; only the marker below shows that nothing
        // was sent.
        ASSERT_TRUE(WaitFrames(c.frames.size()));
        // A stop after each command marks its end on the wire.
        driver.Reset(kDrive, false, 7);
        // The 7 given to Reset comes back as the second byte, which makes the marker recognisable.
        // Once it is the last frame received, whatever the command sent stands before it.
        const Wire marker{4, {0, 7, 0, 0, 0, 0, 0, 0}};
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Frames().empty() && Frames().back() == marker; },
                                    kLongWaitMs));
        std::vector<Wire> sent = Frames();
        // Takes the marker off again, which leaves just the command's own frames.
        sent.pop_back();
        EXPECT_EQ(sent, c.frames);
    }
}

// ---- Labels and stepping (no drive needed) ----

TEST(UcDevControlLocalTest, LabelsAndStepping)
{
    // The engine is never connected here; the panel has to do this work on its own.
    Motor_Driver driver;
    UcDevControl panel(driver);
    const auto child = [&panel](const char* name) {
        return panel.findChild<QLineEdit*>(QString::fromLatin1(name));
    };
    const auto label = [&panel](const char* name) {
        return panel.findChild<QLabel*>(QString::fromLatin1(name))->text();
    };
    // Before any input the labels show the form's own text, without the two decimals that appear
    // after a change.
    EXPECT_EQ(label("labMitDeg"), QStringLiteral(" 0°"));
    EXPECT_EQ(label("labMitRpm"), QStringLiteral(" 0rpm"));
    // Angles are converted from radians to degrees and speeds from rad/s to rpm: 10 * 60 / (2 *
    // pi) = 95.49. A comma is read as a thousands separator, so "1,000" gives 9549.30. Empty or
    // unreadable text counts as 0.
    const struct
    {
        const char* box;
        const char* text;
        const char* label;
        const char* expected;
    } labels[] = {
        {"txbMitPos", "3.14159", "labMitDeg", " 180.00°"},
        {"txbMitPos", "-1", "labMitDeg", " -57.30°"},
        {"txbMitPos", "", "labMitDeg", " 0.00°"},
        {"txbMitPos", "abc", "labMitDeg", " 0.00°"},
        {"txbMitVel", "10", "labMitRpm", " 95.49rpm"},
        {"txbMitVel", "1,000", "labMitRpm", " 9549.30rpm"},
        {"txbMitVel", "", "labMitRpm", " 0.00rpm"},
    };
    for (const auto& c : labels)
    {
        child(c.box)->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(label(c.label), QString::fromUtf8(c.expected)) << c.box << " " << c.text;
    }

    // Up adds the step and Down subtracts it. Text or a tag that is not a number leaves the box as
    // it was, and so does another key. A step of 0.00001 gives 1.00001, which is 1 again at four
    // decimals.
    const struct
    {
        const char* box;
        // The step size is taken from the box's Tag property. With 0.25, Up turns 1 into 1.25.
        const char* tag; // nullptr: the form's
        const char* text;
        Qt::Key key;
        const char* expected;
    } steps[] = {
        {"txbVel1", nullptr, "0.5", Qt::Key_Up, "1"},
        {"txbVel1", nullptr, "0.5", Qt::Key_Down, "0"},
        {"txbVel2", nullptr, "-0.5", Qt::Key_Down, "-1"},
        {"txbVel1", nullptr, "abc", Qt::Key_Up, "abc"},
        {"txbVel1", nullptr, "1", Qt::Key_Left, "1"},
        {"txbVel1", "0.25", "1", Qt::Key_Up, "1.25"},
        {"txbVel1", "0.00001", "1", Qt::Key_Up, "1"}, // four decimals at most
        {"txbVel2", "x", "1", Qt::Key_Up, "1"},
    };
    for (const auto& c : steps)
    {
        QLineEdit* box = child(c.box);
        // Written for every row, because a tag set by an earlier row would otherwise stay on the
        // box.
        box->setProperty("Tag", QString::fromLatin1(c.tag != nullptr ? c.tag : "0.5"));
        box->setText(QString::fromLatin1(c.text));
        box->setCursorPosition(0);
        QTest::keyClick(box, c.key);
        EXPECT_EQ(box->text(), QString::fromLatin1(c.expected)) << c.box << " " << c.text;
    }
    // Editing and stepping are local: no row may have queued anything for the drive.
    EXPECT_EQ(driver.SendQueueCount(), 0);
}

// The main window stops the step test through the control panel the factory builds; a panel
// without one is found out, not given a stand-in.
TEST(UcDevControlLocalTest, TheFactorysPanelHoldsTheStepTestTheMainWindowStops)
{
    Motor_Driver driver;
    PageFactory factory;
    // The caller owns the panel the factory returns, so it is held here and deleted at the end.
    std::unique_ptr<QWidget> made(factory.MakePanel(MainPanel::UcDevControl, driver));
    auto* control = qobject_cast<UcDevControl*>(made.get());
    ASSERT_NE(control, nullptr);
    // Compares addresses: it has to be the panel's own model, since stopping a copy would leave
    // the real step test running.
    EXPECT_EQ(factory.StepModel(made.get()), &control->StepModel());
    // The placeholder is given the panel's name, so a lookup that went by that name alone would be
    // caught here.
    PagePlaceholder bare(QStringLiteral("UcDevControl"));
    EXPECT_EQ(factory.StepModel(&bare), nullptr);
    EXPECT_EQ(factory.StepModel(nullptr), nullptr);
}

} // namespace
