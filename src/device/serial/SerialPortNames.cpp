/*
 * Enumerates the system's ports, narrows them to CH340 adapters on request, and merges their names
 * with those from the environment variable. Nothing is cached, so each call sees the ports and the
 * variable as they are then.
 */
#include "device/serial/SerialPortNames.h"

#include <QSerialPortInfo>

namespace {

constexpr quint16 kCh340VendorId = 0x1A86;
constexpr quint16 kCh340ProductId = 0x7523;

QString OpenName(const QSerialPortInfo& info)
{
#if defined(Q_OS_WIN)
    return info.portName();
#else
    // The full path, such as /dev/ttyUSB0, where portName would give only ttyUSB0.
    return info.systemLocation();
#endif
}

QStringList SystemPortNames(bool ch340Only)
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    {
        // A port without USB ids gets 0, which matches neither constant, so only its description
        // can qualify it.
        const quint16 vendorId = info.hasVendorIdentifier() ? info.vendorIdentifier() : 0;
        const quint16 productId = info.hasProductIdentifier() ? info.productIdentifier() : 0;
        if (!ch340Only || IsCh340(vendorId, productId, info.description()))
        {
            names.append(OpenName(info));
        }
    }
    return names;
}

} // namespace

QStringList SerialPortNames()
{
    return MergePortNames(SystemPortNames(false), qEnvironmentVariable(kExtraPortsVariable));
}

QStringList Ch340PortNames()
{
    return MergePortNames(SystemPortNames(true), qEnvironmentVariable(kExtraPortsVariable));
}

bool IsCh340(quint16 vendorId, quint16 productId, const QString& description)
{
    return (vendorId == kCh340VendorId && productId == kCh340ProductId) ||
           description.contains(QLatin1String("CH340"), Qt::CaseInsensitive);
}

QStringList MergePortNames(const QStringList& systemNames, const QString& extraPorts)
{
    QStringList names;
    auto add = [&names](const QString& name) {
        if (!name.isEmpty() && !names.contains(name))
        {
            names.append(name);
        }
    };
    for (const QString& name : systemNames)
    {
        add(name);
    }
    // Splitting drops only zero-length parts; a part of blanks becomes empty when trimmed and add
    // rejects it. "/dev/a: :/dev/a" gives one /dev/a.
    for (const QString& name : extraPorts.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    {
        add(name.trimmed());
    }
    return names;
}
