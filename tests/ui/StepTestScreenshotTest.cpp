#include <QAbstractButton>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "RunModeChoice.h"
#include "ShotDir.h"
#include "ShotWindow.h"

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "records/StepTest.h"
#include "stores/Motor_ParamManager.h"
#include "ui/device/UcDevControl.h"
#include "ui/device/UcTestStep.h"
#include "ui/styles/Theme.h"

// The review picture of the step test at work: the device control panel in position mode,
// linked to the simulated drive, in the second of three counted passes.
namespace {

constexpr int kLongWaitMs = 60000;

TEST(StepTestScreenshotTest, TheStepTestRunningInTheControlPanel)
{
    Theme::Apply();
    QTemporaryDir dir;
    const QString previous = Global::SettingsFileForTest();
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    {
        StepTest seed;
        seed.TryParse(QStringLiteral("1.2,1\r\n-0.8,1.5\r\n,0\r\n0.4,2\r\n"));
        seed.set_Repeat(false);
        seed.set_RepCount(3);
        seed.Save();
    }
    drivesim::DriveSim sim;
    const std::string path = sim.Start();
    ASSERT_FALSE(path.empty()) << sim.LastError();
    {
        Motor_Driver driver;
        LoadShippedParameters(driver);
        UcDevControl panel(driver);
        panel.setWindowTitle(QStringLiteral("UcDevControl"));
        panel.resize(440, 760);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        // Linked once the initialisation has ended (the link-up event follows it).
        ASSERT_TRUE(LinkOverCan(driver, path, kLongWaitMs));

        ASSERT_TRUE(ChooseRunMode(panel, 1, kLongWaitMs));
        UcTestStep& step = panel.StepPanel();
        step.findChild<QAbstractButton*>(QStringLiteral("btnGo"))->click();
        StepTest& model = *step.stepTest;
        // In the second pass, on its second step (which lasts its 1.5 s hold at least).
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.CurNum() >= 1.0 && model.CurIndex() == 1; },
                                    kLongWaitMs));
        QTest::qWait(300);
        EXPECT_TRUE(SaveShot(panel, QStringLiteral("step-test.png")));
        step.findChild<QAbstractButton*>(QStringLiteral("btnGo"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !step.TestRunning(); }, kLongWaitMs));
        driver.Close();
    }
    Global::SetSettingsFileForTest(previous);
}

} // namespace
