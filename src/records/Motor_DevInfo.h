#pragma once

#include <cstdint>

#include "core/ViewModelBase.h"

// Identity of the connected drive, written by the identification reply (receive thread).
class Motor_DevInfo : public ViewModelBase
{
    VANTRIQ_OBSERVABLE(QString, ProdModel)
    // The MCU's unique id; the information panel shows it as "0x" and 16 upper-case hex digits.
    VANTRIQ_OBSERVABLE(std::uint64_t, McuUID, 0)
    VANTRIQ_OBSERVABLE(int, MasterID, 0)
    VANTRIQ_OBSERVABLE(int, DeviceID, 0)
};
