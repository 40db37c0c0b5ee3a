#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "ShotDir.h"
#include "ShotWindow.h"

#include <chrono>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "stores/Motor_ParamManager.h"
#include "ui/coder/Coder.h"
#include "ui/demarcate/Demarcate.h"
#include "ui/main/MainWindow.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"

// Review pictures of the calibration page at work and done, and of the encoder page filled,
// each opened from the main window against the simulated drive.
namespace {
using namespace std::chrono_literals;

constexpr int kLongWaitMs = 60000;

void Click(QWidget* parent, const char* name)
{
    auto* button = parent->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
    QApplication::processEvents();
}

TEST(DemarcateScreenshotTest, TheCalibrationAndEncoderPagesAtWork)
{
    Theme::Apply();
    QTemporaryDir dir;
    const QString previous = Global::SettingsFileForTest();
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    drivesim::Options options;
    // Long enough that the busy picture is taken mid-calibration on a loaded machine.
    options.CalStepTime = 2000ms;
    drivesim::DriveSim sim(options);
    const std::string path = sim.Start();
    ASSERT_FALSE(path.empty()) << sim.LastError();
    {
        Motor_Driver driver;
        driver.SetClockForTest([] { return std::uint64_t{1000}; });
        Motor_ParamManager store(QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
        store.OpenSQLite();
        driver.ParamManager().set_Items(store.Items());
        driver.ParamManager().set_SDOs(store.SDOs());
        MainWindow window(driver);
        ASSERT_TRUE(ShowLinkedOverCan(driver, window, path, kLongWaitMs));

        Click(&window, "btnAngle");
        WinTemplate* calWindow = window.ToolWindow(ToolPage::Demarcate);
        ASSERT_NE(calWindow, nullptr);
        auto* cal = qobject_cast<Demarcate*>(calWindow->Panel());
        ASSERT_NE(cal, nullptr);
        Click(cal, "btnCliEncoder");
        // The drive's offset follows its command by the step time: the page is busy from the
        // command's arrival on.
        ASSERT_TRUE(QTest::qWaitFor(
            [&sim] {
                for (const drivesim::Received& r : sim.ReceivedLog())
                {
                    if (r.What == drivesim::Received::Kind::Frame &&
                        r.Type == static_cast<int>(CANCOM_MODE::ENCODER_CAL))
                    {
                        return true;
                    }
                }
                return false;
            },
            kLongWaitMs));
        QTest::qWait(100);
        ASSERT_TRUE(cal->Calibrating());
        EXPECT_TRUE(SaveShot(*calWindow, QStringLiteral("demarcate-busy.png")));
        ASSERT_TRUE(QTest::qWaitFor([cal] { return !cal->Calibrating(); }, kLongWaitMs));
        QTest::qWait(100);
        EXPECT_EQ(cal->ResultText().toDouble(), 1.0);
        EXPECT_TRUE(SaveShot(*calWindow, QStringLiteral("demarcate-done.png")));

        // The drive's last calibration reply (its result, a step after the offset) out first:
        // the encoder page's read would otherwise wait behind it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&sim] {
                const drivesim::Counters c = sim.GetCounters();
                return c.FramesWritten >= c.RepliesQueued + c.StreamFramesQueued;
            },
            kLongWaitMs));
        Click(&window, "btnCoder");
        WinTemplate* encWindow = window.ToolWindow(ToolPage::Coder);
        ASSERT_NE(encWindow, nullptr);
        auto* coder = qobject_cast<Coder*>(encWindow->Panel());
        ASSERT_NE(coder, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([coder] { return !coder->BitsText().isEmpty(); }, kLongWaitMs));
        QTest::qWait(100);
        EXPECT_TRUE(SaveShot(*encWindow, QStringLiteral("coder.png")));
        window.close();
        driver.Close();
    }
    Global::SetSettingsFileForTest(previous);
}
} // namespace
