#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Names of the serial ports that can be offered to the user, in the form SerialPort::Open
// takes: device paths on Linux (/dev/ttyUSB0), COM names on Windows.
//
// Besides the system's ports, the environment variable VANTRIQ_EXTRA_PORTS lists further paths
// separated by ':' (the simulated drive's pseudo-terminal, which no enumeration finds).

// The environment variable that lists further port paths.
inline constexpr char kExtraPortsVariable[] = "VANTRIQ_EXTRA_PORTS";

// Every serial port of the system, then the extra ports; no name twice, order kept.
QStringList SerialPortNames();

// The ports of CH340 USB-serial adapters (the CAN adapter), then the extra ports, which stand
// in for adapters; no name twice, order kept.
QStringList Ch340PortNames();

// One serial device as the system's enumeration reports it.
struct SerialPortDesc
{
    QString Name;          // the name SerialPort::Open takes
    quint16 VendorId = 0;  // USB vendor id, 0 when unknown
    quint16 ProductId = 0; // USB product id, 0 when unknown
    QString Description;   // the system's friendly name
};

// The system's serial devices in enumeration order. The connection page takes one, so a test
// hands it a fixed list (an adapter plugged in later, a port of another chip).
using SerialPortEnumerator = std::function<QList<SerialPortDesc>()>;
QList<SerialPortDesc> SystemSerialPorts();

// The connection page's port list: the CH340 ports of [in] enumerate in its order, then the
// paths of [in] extraPorts (a VANTRIQ_EXTRA_PORTS value); no name twice.
QStringList GetSerialPortNames(const SerialPortEnumerator& enumerate, const QString& extraPorts);
// The same with the system's enumeration and the environment's extra ports.
QStringList GetSerialPortNames();

// Whether a port is a CH340 adapter: by its USB id 1A86:7523 ([in] vendorId, [in] productId;
// 0 when unknown) or by "CH340" in [in] description (the system's friendly name).
bool IsCh340(quint16 vendorId, quint16 productId, const QString& description);

// [in] systemNames followed by the paths of [in] extraPorts (a VANTRIQ_EXTRA_PORTS value);
// empty entries and repeated names are left out, the first place of a name is kept.
QStringList MergePortNames(const QStringList& systemNames, const QString& extraPorts);
