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

// Review pictures of the main window, as PNG, into the folder VANTRIQ_SCREENSHOT_DIR names
// (scripts/screenshots.sh takes them on a screen), else into screenshots/ under the working
// directory: the window as the tool starts (800 x 480, EtherCAT layout), unlocked, and linked
// over CAN to the simulated drive with the service functions unlocked (the most tool buttons)
// at the smallest size the window allows.
namespace {

using namespace std::chrono_literals;

// "Login", the access code and Enter, as the user does.
void LogIn(MainWindow& window)
{
    auto* box = window.findChild<QLineEdit*>(QStringLiteral("passwordBox"));
    if (box->isHidden())
    {
        QTest::mouseClick(window.findChild<QAbstractButton*>(QStringLiteral("btnLogin")),
                          Qt::LeftButton);
    }
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, QStringLiteral("52706143"));
    QTest::keyClick(box, Qt::Key_Return);
}

TEST(MainWindowScreenshotTest, AsTheToolStartsUnlockedAndLinkedOverCan)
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
        // No stored placement: the size the tool starts with.
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.size(), QSize(800, 480));
        ASSERT_TRUE(window.findChild<QWidget*>(QStringLiteral("btnParamEth"))->isVisible());
        QTest::qWait(100);
        EXPECT_TRUE(SaveShot(window, QStringLiteral("main-window.png")));

        LogIn(window);
        ASSERT_TRUE(window.findChild<QWidget*>(QStringLiteral("btnZeroEth2"))->isVisible());
        QTest::qWait(100);
        EXPECT_TRUE(SaveShot(window, QStringLiteral("main-window-unlocked.png")));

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
        LogIn(window);
        ASSERT_TRUE(window.findChild<QWidget*>(QStringLiteral("btnAngle"))->isVisible());
        // Asking for less than the minimum gives the minimum.
        window.resize(1, 1);
        QTest::qWait(200);
        EXPECT_TRUE(SaveShot(window, QStringLiteral("main-window-unlocked-min.png")));
        window.close();
    }
    Global::SetSettingsFileForTest(previous);
}

} // namespace
