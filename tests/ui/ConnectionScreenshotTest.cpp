#include <QDir>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "DevicePageFixture.h"
#include "ShotDir.h"
#include "ui/main/MainWindow.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"

// A review picture of the connection page connected over CAN to the simulated drive, beside the
// main window with its device information and status panels, as PNG, into the folder
// VANTRIQ_SCREENSHOT_DIR names (take it under xvfb-run for review), else into screenshots/ under
// the working directory.
namespace {

using ConnectionScreenshotTest = DevicePageTest;

TEST_F(ConnectionScreenshotTest, ConnectedOverCan)
{
    Theme::Apply();
    const QString path = StartSim();
    qputenv(kExtraPortsVariable, path.toUtf8());
    MainWindow window(driver);
    window.resize(1000, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // As the user does it: "通信", "CAN通讯", "连接".
    window.findChild<QPushButton*>(QStringLiteral("btnComm"))->click();
    WinTemplate* tool = window.ToolWindow(ToolPage::Communication);
    ASSERT_NE(tool, nullptr);
    auto* page = tool->findChild<Communication*>();
    ASSERT_NE(page, nullptr);
    page->findChild<QPushButton*>(QStringLiteral("btnCan"))->click();
    page->findChild<QPushButton*>(QStringLiteral("btnConn"))->click();
    ASSERT_TRUE(WaitUntil([&] { return !page->StepRunning(); }));
    ASSERT_TRUE(WaitUntil([&] { return !driver.Data.InitState.IsInit(); }));
    ASSERT_EQ(driver.Data.InitState.Step(), INIT_STEP::初始化结束);
    // Live feedback with one fault flag, streamed once the initialisation is over.
    ASSERT_TRUE(sim->UpdateMotor(drivesim::kDefaultDeviceId, [](drivesim::SimMotor& motor) {
        motor.TempC = 36.4f;
        motor.Position = 1.2345f;
        motor.FaultFlags = 0x20;
    }));
    sim->StartStream({drivesim::StreamKind::Feedback, 0, drivesim::kEngineHostId,
                      std::chrono::milliseconds(20)});
    ASSERT_TRUE(WaitUntil([&] { return driver.Data.FeedBack.Fault_Calibration(); }));
    QTest::qWait(200);

    EXPECT_TRUE(SaveSideBySide(window, *tool, QStringLiteral("connection-page.png")));
    window.close();
}

} // namespace
