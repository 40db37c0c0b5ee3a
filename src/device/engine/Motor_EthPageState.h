// Motor_EthPageState: the state the EtherCAT pages keep between calls, held by the engine so that
// it outlives every page.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

#include "core/Guarded.h"

// Motor_Driver inherits these, so they are named as its own (Motor_Driver::EthSlaveCount).
// The engine neither reads nor changes them.
struct Motor_EthPageState
{
    Guarded<QString> EthAdapterName;
    Guarded<QStringList> EthSlaveNames;
    // The EtherCAT parameter table's slaves: every page it builds appends 1..EthSlaveCount to
    // EthAnsweringSlaves (repeats included); EthTickedSlaves are the ticked nodes in tick order
    // (the write-all targets); EthCurrentSlave is the slave ticked last (read-all, the single
    // read and write). They outlive the page, so a new page starts from what the last one left.
    Guarded<QList<int>> EthAnsweringSlaves;
    Guarded<QList<int>> EthTickedSlaves;
    std::atomic<int> EthSlaveCount{0};
    std::atomic<int> EthCurrentSlave{0};
    std::atomic<int> EthVelocityScale{0};
    std::atomic<int> EthModeValue{0};
    std::atomic<bool> EthFlag2{false};
    // Set by the EtherCAT firmware page from its start until the first slave's download returns;
    // while set, the EtherCAT parameter table's read-all, write-all and single write do nothing.
    std::atomic<bool> EthFirmwareDownload{false};
};
