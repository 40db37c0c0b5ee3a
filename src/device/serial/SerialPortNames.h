#pragma once

#include <QString>
#include <QStringList>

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

// Whether a port is a CH340 adapter: by its USB id 1A86:7523 ([in] vendorId, [in] productId;
// 0 when unknown) or by "CH340" in [in] description (the system's friendly name).
bool IsCh340(quint16 vendorId, quint16 productId, const QString& description);

// [in] systemNames followed by the paths of [in] extraPorts (a VANTRIQ_EXTRA_PORTS value);
// empty entries and repeated names are left out, the first place of a name is kept.
QStringList MergePortNames(const QStringList& systemNames, const QString& extraPorts);
