#pragma once

#include <QString>

#include <cstdint>

// One device that answered identification: an entry of the engine's device list. A plain value,
// so the list can be copied as a snapshot; nothing in it notifies.
struct DevId_Info
{
    int DeviceID = 0;
    std::uint64_t McuUID = 0;

    // The device id, "# " and the low 32 bits of McuUID as at least 8 lower-case hex digits.
    QString ToString() const;

    bool operator==(const DevId_Info&) const = default;
};
