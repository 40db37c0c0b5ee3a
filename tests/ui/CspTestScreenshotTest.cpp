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
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "osc/OSC_Config.h"
#include "stores/Motor_ParamManager.h"
#include "ui/device/UcDevControl.h"
#include "ui/device/UcTestCSP.h"
#include "ui/styles/Theme.h"

// The review pictures of the curve-following test: the device control panel in position mode,
// linked to the simulated drive, a sine curve loaded and streamed about half way; then the test
// with a curve of a million points (a sine with noise and a one-point spike) in its preview.
namespace {

constexpr int kLongWaitMs = 60000;
constexpr int kPoints = 301;
constexpr int kLongPoints = 1000000;

// The curve file's one number format, whatever the locale the tests run under.
std::string Fixed6(double value)
{
    return NumberText::Format(value, "f6");
}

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
            text +=
                Fixed6(t) + "," + Fixed6(1.5 * std::sin(2.0 * std::numbers::pi * t / 3.0)) + "\r\n";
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
        EXPECT_TRUE(SaveShot(panel, QStringLiteral("curve-test.png")));
        start->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !csp->TestRunning(); }, kLongWaitMs));

        const QString longPath = dir.filePath(QStringLiteral("noisy_1M.csv"));
        {
            std::string text = "Time,Position\r\n";
            text.reserve(static_cast<std::size_t>(kLongPoints) * 24);
            for (int i = 0; i < kLongPoints; ++i)
            {
                const double t = 0.001 * i;
                const double noise = 0.15 * std::sin(12345.678 * i);
                const double spike = i == kLongPoints * 2 / 3 ? 1.0 : 0.0;
                text += Fixed6(t) + "," +
                        Fixed6(std::sin(2.0 * std::numbers::pi * t / 400.0) + noise + spike) +
                        "\r\n";
            }
            QFile file(longPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text.data(), static_cast<qint64>(text.size()));
        }
        csp->LoadCurveFile(longPath);
        ASSERT_EQ(csp->Curve().size(), static_cast<std::size_t>(kLongPoints));
        // The axis texts lay out anew before the picture is taken.
        QCoreApplication::processEvents();
        EXPECT_TRUE(SaveShot(*csp, QStringLiteral("curve-test-long.png")));
        driver.Close();
    }
    Global::SetSettingsFileForTest(previous);
}

} // namespace
