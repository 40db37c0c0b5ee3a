/*
 * Builds lists of port names in two steps: PortNamesOf reduces the enumerated devices to names,
 * with or without the CH340 filter, and MergePortNames appends the extra paths. Nothing is cached,
 * so each call sees the devices and the environment variable as they are then.
 */
#include "bus/SerialPortNames.h"

#include <QSerialPortInfo>

namespace {

constexpr quint16 kCh340VendorId = 0x1A86;
constexpr quint16 kCh340ProductId = 0x7523;

QString OpenName(const QSerialPortInfo& info)
{
#if defined(Q_OS_WIN)
    return info.portName();
#else
    return info.systemLocation();
#endif
}

QStringList PortNamesOf(const QList<SerialPortDesc>& ports, bool ch340Only)
{
    QStringList names;
    for (const SerialPortDesc& port : ports)
    {
        if (!ch340Only || IsCh340(port.VendorId, port.ProductId, port.Description))
        {
            names.append(port.Name);
        }
    }
    return names;
}

} // namespace

QList<SerialPortDesc> SystemSerialPorts()
{
    QList<SerialPortDesc> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    {
        ports.append({OpenName(info),
                      info.hasVendorIdentifier() ? info.vendorIdentifier() : quint16{0},
                      info.hasProductIdentifier() ? info.productIdentifier() : quint16{0},
                      info.description()});
    }
    return ports;
}

QStringList SerialPortNames()
{
    return MergePortNames(PortNamesOf(SystemSerialPorts(), false),
                          qEnvironmentVariable(kExtraPortsVariable));
}

QStringList Ch340PortNames()
{
    return GetSerialPortNames();
}

QStringList GetSerialPortNames(const SerialPortEnumerator& enumerate, const QString& extraPorts)
{
    // Calling an empty std::function throws, so one is treated as a system without ports and only
    // the extra paths remain.
    return MergePortNames(enumerate ? PortNamesOf(enumerate(), true) : QStringList(), extraPorts);
}

QStringList GetSerialPortNames()
{
    return GetSerialPortNames(&SystemSerialPorts, qEnvironmentVariable(kExtraPortsVariable));
}

bool IsCh340(quint16 vendorId, quint16 productId, const QString& description)
{
    // The description decides when the ids are unknown, which SystemSerialPorts reports as 0.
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
    // Trimming comes after the split, so an entry of spaces alone becomes empty only here and add
    // drops it: "/dev/a: :/dev/a" adds /dev/a once.
    for (const QString& name : extraPorts.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    {
        add(name.trimmed());
    }
    return names;
}
