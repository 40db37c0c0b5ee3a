#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "ShotDir.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "ui/main/MainWindow.h"
#include "ui/styles/Theme.h"

// Review pictures of the main window connected to the simulated drive over CAN, as PNG, into
// the folder VANTRIQ_SCREENSHOT_DIR names (take them under xvfb-run for review), else into
// screenshots/ under the working directory: the plain CAN layout, and the unlocked one (the most
// tool buttons) at the default size and at the smallest the window allows.
namespace {

using namespace std::chrono_literals;

TEST(MainWindowScreenshotTest, ConnectedToTheSimulatedDrive)
{
    Theme::Apply();
    QTemporaryDir settings;
    const QString previous = Global::SettingsFileForTest();
    Global::SetSettingsFileForTest(settings.filePath(QStringLiteral("settings.ini")));
    drivesim::DriveSim sim;
    const std::string path = sim.Start();
    ASSERT_FALSE(path.empty()) << sim.LastError();
    {
        Motor_Driver driver;
        MainWindow window(driver);
        // What the connection page does when the user picks CAN and connects.
        driver.set_ConnectType(1);
        driver.OnCommunicate.Raise(1);
        ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None));
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!driver.CommOK() && std::chrono::steady_clock::now() < deadline)
        {
            QTest::qWait(10);
        }
        ASSERT_TRUE(driver.CommOK());
        window.resize(1000, 560);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(100);
        EXPECT_TRUE(
            window.grab().save(QDir(ShotDir()).filePath(QStringLiteral("main-window.png"))));

        window.findChild<QAbstractButton*>(QStringLiteral("btnLogin"))->click();
        auto* box = window.findChild<QLineEdit*>(QStringLiteral("passwordBox"));
        box->setText(QStringLiteral("52706143"));
        QTest::keyClick(box, Qt::Key_Return);
        ASSERT_TRUE(window.findChild<QWidget*>(QStringLiteral("btnAngle"))->isVisible());
        for (const auto& [size, name] : {std::pair{QSize(800, 480), "main-window-unlocked.png"},
                                         std::pair{QSize(1, 1), "main-window-unlocked-min.png"}})
        {
            window.resize(size);
            QTest::qWait(100);
            EXPECT_TRUE(window.grab().save(QDir(ShotDir()).filePath(QString::fromLatin1(name))));
        }
        window.close();
    }
    Global::SetSettingsFileForTest(previous);
}

} // namespace
