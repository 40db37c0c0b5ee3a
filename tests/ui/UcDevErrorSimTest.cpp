#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DevicePageFixture.h"
#include "ShotDir.h"
#include "records/Motor_Parameter.h"
#include "ui/device/LampCheckBox.h"
#include "ui/device/UcDevError.h"
#include "ui/device/UcDevErrorEth.h"
#include "ui/main/MainWindow.h"
#include "ui/styles/Theme.h"

// The fault panels against the simulated drive reporting warning and fault words: a parameter
// write with read-back succeeds while the words stream to a UI thread that is busy, and a
// review picture of the main window with the panels lit.
namespace {

constexpr std::uint32_t kWarnWord = 0x2;
constexpr std::uint32_t kFaultWord = 0x0220;

class UcDevErrorSimTest : public DevicePageTest
{
protected:
    void Connect()
    {
        drivesim::Options options;
        options.WarnWord = kWarnWord;
        options.FaultWord = kFaultWord;
        const QString path = StartSim(std::move(options));
        ASSERT_TRUE(driver.Open(path, drivesim::kLineBaud, 8, SerialPort::StopBits::One,
                                SerialPort::Parity::None));
        ASSERT_TRUE(WaitUntil([this] {
            return driver.Data.InitState.Color() == Motor_Driver::kInitSucceededColor &&
                   driver.Data.MotorStatus.WarnRow.Get() && driver.Data.MotorStatus.FaultRow.Get();
        }));
    }

    Motor_ParameterPtr WritableRow()
    {
        for (const Motor_ParameterPtr& row : *driver.ParamManager().Items())
        {
            if (!row->IsReadOnly() && row->Type() != DATA_TYPE::STR && row->Value())
            {
                return row;
            }
        }
        return nullptr;
    }
};

TEST_F(UcDevErrorSimTest, WriteWithReadBackSucceedsWhileFaultWordsStreamToABusyUi)
{
    UcDevError can(driver);
    UcDevErrorEth eth(driver);
    can.Init();
    eth.Init();
    can.show();
    eth.show();
    Connect();
    const Motor_ParameterPtr row = WritableRow();
    ASSERT_NE(row, nullptr);
    row->set_ValSet(*row->Value());

    // The UI thread runs no events until both threads are done: a panel that made the receive
    // thread wait for it would stall every reply, and the write would time out.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread streamer([&] {
        while (!stop.load())
        {
            driver.ReadParameter(driver.Data.MotorStatus.WarnRow.Get(), true);
            driver.ReadParameter(driver.Data.MotorStatus.FaultRow.Get(), true);
            reads.fetch_add(1);
        }
    });
    bool verified = false;
    std::thread writer([&] {
        while (reads.load() < 3)
        {
            std::this_thread::yield();
        }
        verified = driver.WriteReadSvrParameter(row, false);
        stop.store(true);
    });
    writer.join();
    streamer.join();
    EXPECT_TRUE(verified) << row->Name().toStdString();

    // Both words, not one: the link's first reading of them can still be on its way when the
    // initialisation reports success, so the fault word may already stand while the warning
    // word's reports wait in the queue.
    ASSERT_TRUE(WaitUntil([&] {
        return can.FaultBox()->text() == "0x00000220" && can.WarnBox()->text() == "0x00000002";
    }));
    EXPECT_TRUE(can.FaultLamps()[5]->isChecked());
    EXPECT_TRUE(can.FaultLamps()[9]->isChecked());
    EXPECT_TRUE(can.WarningLamps()[1]->isChecked());
}

TEST_F(UcDevErrorSimTest, MainWindowShowsTheLitPanels)
{
    Theme::Apply();
    MainWindow window(driver);
    driver.set_ConnectType(1);
    driver.OnCommunicate.Raise(1);
    Connect();
    window.resize(1000, 780);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(driver.ReadParameter(driver.Data.MotorStatus.WarnRow.Get(), true));
    ASSERT_TRUE(driver.ReadParameter(driver.Data.MotorStatus.FaultRow.Get(), true));
    auto* panel = window.findChild<UcDevError*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        return panel->FaultBox()->text() == "0x00000220" &&
               panel->WarnBox()->text() == "0x00000002";
    }));
    EXPECT_TRUE(panel->isVisible());
    QTest::qWait(100);
    EXPECT_TRUE(SaveShot(window, QStringLiteral("fault-panels.png")));
    window.close();
}

} // namespace
