#pragma once

#include <QString>
#include <QTest>

#include <atomic>
#include <string>

#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "stores/Motor_ParamManager.h"
#include "ui/main/MainWindow.h"

// The review pictures of the tool pages show them opened from a main window that is linked over
// CAN to the simulated drive on `path`, at a size where the page's window stands beside it.
// False when the link does not come up.
inline bool ShowLinkedOverCan(Motor_Driver& driver, MainWindow& window, const std::string& path,
                              int waitMs)
{
    driver.set_ConnectType(1);
    driver.OnCommunicate.Raise(1);
    if (!driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                     SerialPort::StopBits::One, SerialPort::Parity::None) ||
        !QTest::qWaitFor([&driver] { return driver.CommOK(); }, waitMs))
    {
        return false;
    }
    window.resize(1000, 560);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// Links driver over CAN to the simulated drive on `path` and waits for the link-up event, which
// follows the link's initialisation. False when it does not come.
inline bool LinkOverCan(Motor_Driver& driver, const std::string& path, int waitMs)
{
    driver.set_ConnectType(1);
    driver.OnCommunicate.Raise(1);
    std::atomic_bool linked{false};
    const auto token = driver.OnStateChanged.Add([&linked](EVMODE mode, const QVariant& on) {
        linked.store(linked.load() || (mode == EVMODE::COMMSTA && on.toBool()));
    });
    const bool ok = driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None) &&
                    QTest::qWaitFor([&linked] { return linked.load(); }, waitMs);
    driver.OnStateChanged.Remove(token);
    return ok;
}

// The shipped parameter definitions in the driver's store, as the tool loads them at start.
inline void LoadShippedParameters(Motor_Driver& driver)
{
    Motor_ParamManager store(QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
    store.OpenSQLite();
    driver.ParamManager().set_Items(store.Items());
    driver.ParamManager().set_SDOs(store.SDOs());
}

// Waits until the link's initialisation, which reads every value, has ended well.
inline bool WaitInitialised(Motor_Driver& driver, int waitMs)
{
    return QTest::qWaitFor(
               [&driver] { return driver.Data.InitState.Step() >= INIT_STEP::初始化成功; },
               waitMs) &&
           driver.Data.InitState.Step() == INIT_STEP::初始化成功 &&
           QTest::qWaitFor([&driver] { return !driver.Data.InitState.IsInit(); }, waitMs);
}
