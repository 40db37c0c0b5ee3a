#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "ShotDir.h"
#include "ShotWindow.h"

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "stores/Motor_ParamManager.h"
#include "ui/device/UcDevControl.h"
#include "ui/styles/Theme.h"

// The review picture of the device control panel at work: linked to the simulated drive in
// velocity mode, running, with a timed stop counting down and the status following the motor.
namespace {

constexpr int kLongWaitMs = 60000;

TEST(DevControlScreenshotTest, TheControlPanelRunningInVelocityMode)
{
    Theme::Apply();
    QTemporaryDir dir;
    const QString previous = Global::SettingsFileForTest();
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    drivesim::DriveSim sim;
    const std::string path = sim.Start();
    ASSERT_FALSE(path.empty()) << sim.LastError();
    {
        Motor_Driver driver;
        LoadShippedParameters(driver);
        UcDevControl panel(driver);
        // The user reaches the panel through the "运动控制" window: its title, not a class name.
        panel.setWindowTitle(QStringLiteral("运动控制"));
        panel.resize(440, 680);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        // Linked once the initialisation has ended (the link-up event follows it).
        ASSERT_TRUE(LinkOverCan(driver, path, kLongWaitMs));

        QSignalSpy done(&panel, &UcDevControl::ModeSwitchDone);
        panel.findChild<QComboBox*>(QStringLiteral("cboRunMode"))->setCurrentIndex(2);
        ASSERT_TRUE(done.wait(kLongWaitMs));
        panel.findChild<QLineEdit*>(QStringLiteral("txbVel1"))->setText(QStringLiteral("3"));
        panel.findChild<QAbstractButton*>(QStringLiteral("btnSetVel1"))->click();
        panel.findChild<QAbstractButton*>(QStringLiteral("btnRun"))->click();
        panel.findChild<QAbstractButton*>(QStringLiteral("chkAutoStop"))->click();
        // The status follows the motor's position, read every 600 ms.
        ASSERT_TRUE(QTest::qWaitFor([&driver] { return driver.Data.FeedBack.Position() > 3.0; },
                                    kLongWaitMs));
        QTest::qWait(300);
        EXPECT_GT(driver.CountdownTime(), 0.0);
        EXPECT_LT(driver.CountdownTime(), 1.0);
        EXPECT_TRUE(SaveShot(panel, QStringLiteral("device-control.png")));
        panel.findChild<QAbstractButton*>(QStringLiteral("btnStop"))->click();
        driver.Close();
    }
    Global::SetSettingsFileForTest(previous);
}

} // namespace
