#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "core/Guarded.h"
#include "core/ViewModelBase.h"
#include "records/Motor_Enums.h"

class Motor_Parameter;

// One fault or warning text of the fault panels. Nothing sets the flag; the panels tick their
// boxes from the status words.
struct Motor_StatusText
{
    QString Text;
    bool Active = false;
};

// Device state, the fault and warning text tables and the servo rows the run data reads.
//
// The text tables are built in the constructor and never change, so any thread may read them.
// The row references are set by the data thread when the servo table is built from the drive's
// parameter information and read by the receive thread: Guarded, and shared_ptr because the store
// rebuilds its rows.
class Motor_Status : public ViewModelBase
{
public:
    static constexpr int kWarningCount = 2;
    static constexpr int kFaultCount = 19;
    static constexpr int kEthFaultCount = 25;

    Motor_Status();

    // Angle of the status panel's dial (written by the status panel).
    VANTRIQ_OBSERVABLE(double, RotateAngle, -90.0)
    VANTRIQ_OBSERVABLE(DEV_STA, DevSta, DEV_STA::停止)
    // Product model text; the link initialisation replaces it. Plain, no notification.
    VANTRIQ_PLAIN(QString, ModelText, QStringLiteral("T35K"))

public:
    const std::vector<Motor_StatusText>& Warnings() const { return m_warnings; }
    const std::vector<Motor_StatusText>& Faults() const { return m_faults; }
    const std::vector<Motor_StatusText>& EthFaults() const { return m_ethFaults; }

    // Text of bit `bit` of the warning, CAN fault or EtherCAT fault word, or the bit's decimal
    // number when the table has no entry for it.
    QString WarningText(int bit) const { return TextAt(m_warnings, bit); }
    QString FaultText(int bit) const { return TextAt(m_faults, bit); }
    QString EthFaultText(int bit) const { return TextAt(m_ethFaults, bit); }

    // The servo rows "warnsta", "faultsta", "mechpos", "mechvelf", (none), "elecoffset",
    // "traj_vel", "traj_acc"; absent until the servo table is built. SpareRow is never set.
    Guarded<std::shared_ptr<Motor_Parameter>> WarnRow;
    Guarded<std::shared_ptr<Motor_Parameter>> FaultRow;
    Guarded<std::shared_ptr<Motor_Parameter>> MechPosRow;
    Guarded<std::shared_ptr<Motor_Parameter>> MechVelRow;
    Guarded<std::shared_ptr<Motor_Parameter>> SpareRow;
    Guarded<std::shared_ptr<Motor_Parameter>> ElecOffsetRow;
    Guarded<std::shared_ptr<Motor_Parameter>> TrajVelRow;
    Guarded<std::shared_ptr<Motor_Parameter>> TrajAccRow;

private:
    static QString TextAt(const std::vector<Motor_StatusText>& table, int bit);

    const std::vector<Motor_StatusText> m_warnings;
    const std::vector<Motor_StatusText> m_faults;
    const std::vector<Motor_StatusText> m_ethFaults;
};
