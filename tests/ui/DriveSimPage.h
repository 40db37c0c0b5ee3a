#pragma once

#include <QString>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "stores/Motor_ParamManager.h"

// A driver linked to one simulated drive (device 1) over a pseudo-terminal, with the shipped
// parameter definitions in its store and an engine clock that stands still (no link loss, no
// run-data poll while a page waits). Toasts are recorded.
class DriveSimPage : public ::testing::Test
{
public:
    static constexpr int kDrive = 1;
    static constexpr int kLongWaitMs = 60000;
    static constexpr std::uint64_t kClockMs = 5000;

    struct Toast
    {
        QString Title;
        QString Message;
        NotificationType Kind;
    };
    static inline std::vector<Toast> toasts;

protected:
    void Connect(drivesim::Options options = {})
    {
        toasts.clear();
        Global::SetNotifyHook(
            [](QObject*, const QString& title, const QString& message, NotificationType kind) {
                toasts.push_back({title, message, kind});
            });
        driver.SetClockForTest(engineClock);
        Motor_ParamManager store(QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
        store.OpenSQLite();
        driver.ParamManager().set_Items(store.Items());
        driver.ParamManager().set_SDOs(store.SDOs());
        driver.DevID.store(kDrive);
        options.Drives = {drivesim::DriveSpec{kDrive}};
        sim = std::make_unique<drivesim::DriveSim>(std::move(options));
        const std::string path = sim->Start();
        ASSERT_FALSE(path.empty()) << sim->LastError();
        std::atomic_bool linked{false};
        const auto token = driver.OnStateChanged.Add([&linked](EVMODE mode, const QVariant& on) {
            linked.store(linked.load() || (mode == EVMODE::COMMSTA && on.toBool()));
        });
        ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None));
        ASSERT_TRUE(QTest::qWaitFor([&linked] { return linked.load(); }, kLongWaitMs));
        driver.OnStateChanged.Remove(token);
    }
    void TearDown() override
    {
        driver.Close();
        Global::SetNotifyHook(nullptr);
    }

    // The frames of [in] type the drive received, as they came over the line.
    std::vector<std::vector<std::uint8_t>> Received(CANCOM_MODE type) const
    {
        std::vector<std::vector<std::uint8_t>> frames;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            if (r.What == drivesim::Received::Kind::Frame && r.Type == static_cast<int>(type))
            {
                frames.push_back(r.Raw);
            }
        }
        return frames;
    }
    static bool Logged(const QString& part)
    {
        const QStringList lines = Global::LogLines().Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString& line) { return line.contains(part); });
    }

    std::unique_ptr<drivesim::DriveSim> sim;
    // The engine's clock from Connect on (it is fixed while the link runs).
    Motor_Driver::Clock engineClock = [] { return kClockMs; };
    Motor_Driver driver;
};
