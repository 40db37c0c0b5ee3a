#include "records/DevId_Info.h"

QString DevId_Info::ToString() const
{
    const auto low = static_cast<std::uint32_t>(McuUID & 0xFFFFFFFFu);
    return QString::number(DeviceID) + QStringLiteral("# ") +
           QStringLiteral("%1").arg(low, 8, 16, QLatin1Char('0'));
}
