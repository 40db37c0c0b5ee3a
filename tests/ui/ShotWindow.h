#pragma once

#include <QString>
#include <QTest>

#include <string>

#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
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
