#pragma once

#include <atomic>

#include "core/AutoResetEvent.h"
#include "core/ViewModelBase.h"

// Progress of a firmware update over CAN; passed with OnOtaProgress.
class Motor_Ota : public ViewModelBase
{
    // Set while an update runs.
    VANTRIQ_OBSERVABLE(bool, IsOta, false)
    VANTRIQ_OBSERVABLE(bool, Status, false)
    VANTRIQ_OBSERVABLE(bool, IsSuccessed, false)
    // Packets sent so far.
    VANTRIQ_OBSERVABLE(int, OtaProgress, 0)
    // Packets in the image.
    VANTRIQ_OBSERVABLE(int, BinPacketSize, 0)

public:
    // Bytes per packet.
    std::atomic<int> PacketBytes{8};
    AutoResetEvent Event;
};

// Progress of a firmware update over EtherCAT, bound by the EtherCAT firmware page.
class Motor_OtaEth : public ViewModelBase
{
    VANTRIQ_OBSERVABLE(int, OtaProgressEth, 0)

public:
    std::atomic<int> PacketBytes{8};
    AutoResetEvent Event;
};
