#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"

// The engine against the simulated drive: the simulator's part of the link, seen from the engine.

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kUid = 0x0123456789ABCDEFull;

// Polls [in] condition, letting posted events run, until it holds or a generous time is over.
bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(DriveSimEngineTest, EngineSwitchesIdentifiesAndLinksAndSeesTheUnplug)
{
    drivesim::Options options;
    options.Drives = {{127, kUid}};
    drivesim::DriveSim sim(options);
    const std::string path = sim.Start();
    ASSERT_FALSE(path.empty()) << sim.LastError();

    Motor_Driver driver;
    ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                            SerialPort::StopBits::One, SerialPort::Parity::None));
    ASSERT_TRUE(sim.WaitForReceived(2, 10s));
    const std::vector<drivesim::Received> log = sim.ReceivedLog();
    EXPECT_EQ(log[0].What, drivesim::Received::Kind::AtSwitch);
    EXPECT_EQ(log[1].What, drivesim::Received::Kind::Frame);
    EXPECT_EQ(log[1].Type, static_cast<int>(CANCOM_MODE::DEVICE_ID));
    EXPECT_EQ(log[1].DeviceId, 127);
    EXPECT_EQ(log[1].HostId, 0xFE);

    EXPECT_TRUE(Eventually([&] { return driver.CommOK(); }));
    // The link is marked up just before the reply's identity is stored.
    EXPECT_TRUE(Eventually([&] { return driver.FoundUID.load() == kUid; }));

    sim.Unplug();
    EXPECT_TRUE(Eventually([&] { return !driver.IsOpen() && driver.ThreadsRunning() == 0; }));
    EXPECT_FALSE(driver.CommOK());
    driver.Close();
}

} // namespace
