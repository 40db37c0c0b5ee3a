#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "DriveSimPage.h"
#include "DriveWire.h"
#include "ShotDir.h"

#include "core/Handover.h"
#include "ui/device/UcDevControl.h"
#include "ui/motioncontrol/MotionControl.h"
#include "ui/motionparameter/MotionParameter.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"

// The review pictures of the motion pages at work against the simulated drive: the motion
// control running in velocity mode with a timed stop counting down, and the motor parameters
// after a write the drive held in all but one value.
namespace {

class MotionScreenshotTest : public DriveSimPage
{
protected:
    void SetUp() override { Theme::Apply(); }

    // Members: the engine's threads read them until the link closes in TearDown.
    std::atomic<std::uint64_t> now{kClockMs};
    std::atomic_bool read{false};
};

TEST_F(MotionScreenshotTest, MotionControlRunningInVelocityMode)
{
    // The engine's clock moves only when the test moves it: the countdown stands where it is put.
    engineClock = [this] { return now.load(); };
    Connect();
    auto* page = new MotionControl(driver);
    WinTemplate window(page, QStringLiteral("运动控制"), 420, 550);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy done(&page->Control(), &UcDevControl::ModeSwitchDone);
    page->findChild<QComboBox*>(QStringLiteral("cboRunMode"))->setCurrentIndex(2);
    ASSERT_TRUE(done.wait(kLongWaitMs));
    page->findChild<QLineEdit*>(QStringLiteral("txbVel1"))->setText(QStringLiteral("3"));
    page->findChild<QAbstractButton*>(QStringLiteral("btnSetVel1"))->click();
    page->findChild<QAbstractButton*>(QStringLiteral("btnRun"))->click();
    page->findChild<QAbstractButton*>(QStringLiteral("chkAutoStop"))->click();
    now.store(kClockMs + 4000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->Motor(kDrive)->Velocity > 2.9f; }, kLongWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.CountdownTime() < 0.7; }, kLongWaitMs));
    QTest::qWait(300);
    EXPECT_TRUE(SaveShot(window, QStringLiteral("motion-control.png")));
    page->findChild<QAbstractButton*>(QStringLiteral("btnStop"))->click();
}

TEST_F(MotionScreenshotTest, MotorParametersAfterAWrite)
{
    Connect();
    driver.OnParamUpdate.Add([this](bool, bool) { read.store(true); });
    auto* page = new MotionParameter(driver);
    WinTemplate window(page, QStringLiteral("电机参数"), 400, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return read.load(); }, kLongWaitMs));
    // Set on the reading thread before the page's handler is queued; queued once the task ends.
    WaitForPool(*QThreadPool::globalInstance());
    QCoreApplication::processEvents();
    // The drive keeps its pole pairs (7): the entry 8 comes back red, the rest green-yellow.
    sim->UpdateMotor(kDrive, [](drivesim::SimMotor& m) {
        drivesim::SimParam* p = m.Params.FindSdo(0x7017, 0);
        ASSERT_NE(p, nullptr);
        const drivewire::Bytes bytes = drivewire::F32(7);
        drivesim::SimParamTable::SetValue(*p, bytes);
    });
    page->findChild<QLineEdit*>(QStringLiteral("txbMtPole"))->setText(QStringLiteral("8"));
    QSignalSpy written(page, &MotionParameter::WriteDone);
    sim->UpdateMotor(kDrive, [](drivesim::SimMotor& m) { m.RefuseWrites = true; });
    page->findChild<QAbstractButton*>(QStringLiteral("btnSetParam"))->click();
    ASSERT_TRUE(written.wait(kLongWaitMs));
    EXPECT_EQ(page->Colours()[0], MotionParameter::kRed);
    EXPECT_EQ(page->Colours()[1], MotionParameter::kGreenYellow);
    EXPECT_TRUE(SaveShot(window, QStringLiteral("motor-parameters.png")));
}

} // namespace
