#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "RunModeChoice.h"
#include "ShotDir.h"
#include "ShotWindow.h"

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "osc/OSC_Config.h"
#include "stores/Motor_ParamManager.h"
#include "ui/device/UcDevControl.h"
#include "ui/device/UcTestCSP.h"
#include "ui/styles/Theme.h"

// The review picture of the curve-following test at work: the device control panel in position
// mode, linked to the simulated drive, a sine curve loaded and streamed about half way.
namespace {

constexpr int kLongWaitMs = 60000;
constexpr int kPoints = 301;

TEST(CspTestScreenshotTest, TheCurveFollowingTestStreamingInTheControlPanel)
{
    Theme::Apply();
    QTemporaryDir dir;
    const QString previous = Global::SettingsFileForTest();
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    const QString curvePath = dir.filePath(QStringLiteral("sine_1.5rad.csv"));
    {
        std::string text = "Time,Position\r\n";
        for (int i = 0; i < kPoints; ++i)
        {
            const double t = 0.02 * i;
            text += std::to_string(t) + "," +
                    std::to_string(1.5 * std::sin(2.0 * std::numbers::pi * t / 3.0)) + "\r\n";
        }
        QFile file(curvePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    drivesim::DriveSim sim;
    const std::string path = sim.Start();
    ASSERT_FALSE(path.empty()) << sim.LastError();
    {
        Motor_Driver driver;
        LoadShippedParameters(driver);
        const QString recordPath = dir.filePath(QStringLiteral("record.csv"));
        UcDevControl panel(driver);
        panel.setWindowTitle(QStringLiteral("UcDevControl"));
        panel.resize(440, 760);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        ASSERT_TRUE(LinkOverCan(driver, path, kLongWaitMs));

        ASSERT_TRUE(ChooseRunMode(panel, 1, kLongWaitMs));
        // The REC configuration records the drive's mechanical position.
        const std::shared_ptr<Motor_Parameter> mechRow = driver.Data.MotorStatus.MechPosRow.Get();
        ASSERT_NE(mechRow, nullptr);
        // The rows the drive described carry no description: the channel names the row.
        if (mechRow->Desc().isEmpty())
        {
            mechRow->set_Desc(mechRow->Name());
        }
        const QString mechPos = mechRow->Desc();
        ASSERT_FALSE(mechPos.isEmpty());
        auto config = std::make_shared<OSC_Config>();
        config->KeyName = UcTestCSP::kRecKey;
        config->SetFreq(200);
        config->CHP[0].Name = mechPos;
        ASSERT_TRUE(OSC_Config::Save(0, config.get()));

        auto* tabs = panel.findChild<QTabWidget*>(QStringLiteral("tabPos"));
        ASSERT_NE(tabs, nullptr);
        tabs->setCurrentWidget(panel.findChild<QWidget*>(QStringLiteral("tabCsp")));
        auto* csp = panel.findChild<UcTestCSP*>(QStringLiteral("ucCsp"));
        ASSERT_NE(csp, nullptr);
        // The user's choices: the curve file, slot 1 of the configuration window and the
        // recording's name in the save dialog.
        csp->SetFileDialogAsker(
            [&recordPath](QWidget*, const FileDialogRequest&,
                          std::function<void(const QString&)> done) { done(recordPath); });
        csp->LoadCurveFile(curvePath);
        csp->ConfigChosen(1);
        auto* start = csp->findChild<QAbstractButton*>(QStringLiteral("btnStart"));
        ASSERT_TRUE(start->isEnabled());
        start->click();
        auto* bar = csp->findChild<QProgressBar*>(QStringLiteral("prbTest"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() >= kPoints / 2; }, kLongWaitMs));
        const QDir shots(ShotDir());
        EXPECT_TRUE(panel.grab().save(shots.filePath(QStringLiteral("curve-test.png"))));
        start->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !csp->TestRunning(); }, kLongWaitMs));
        driver.Close();
    }
    Global::SetSettingsFileForTest(previous);
}

} // namespace
