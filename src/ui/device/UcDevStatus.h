#pragma once

#include <QWidget>

#include <memory>

#include "records/Motor_Enums.h"

namespace Ui {
class UcDevStatus;
}

class Motor_Driver;
class Motor_Parameter;
class QTimer;
class ShownRefresh;

// The device status panel: the current drive's run mode, device mode, position, velocity,
// torque and temperature from the feedback record, and on the CAN link its six fault flags.
// Embedded by the device information panel (as ucStatus) and the device control panel.
//
// Its 50 ms timer keeps the status record's DevSta current (the step test relies on it) and
// copies newly read position and velocity rows into the feedback record; it runs whether the
// panel is shown or not. The display follows the feedback record only while the panel is shown
// (ShownRefresh). While shown it also counts as a watcher of the EtherCAT feedback, which is
// polled only while some view shows it; a value not read (NaN) shows empty. UI thread only; the
// records are written by the engine's threads.
class UcDevStatus : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 50;
    static inline const QString kPositionFormat = QStringLiteral("0.000");
    static inline const QString kTempFormat = QStringLiteral("0.#");

    // [in] driver: the engine whose Data is shown; it outlives the panel.
    explicit UcDevStatus(Motor_Driver& driver, QWidget* parent = nullptr);
    ~UcDevStatus() override;

    // ---- Handlers ----
    void Timer_Tick();
    // 1 (CAN) shows the flags, 2 (EtherCAT) hides them, other types change nothing.
    void MON_OnCommunicate(int type);

    // The device state for a (device mode, fault word) pair: 运行 while running, else 故障 for
    // a fault, else 告警 when [in] warnRow exists and its last value is not 0, else 停止.
    static DEV_STA DeriveDevSta(DEV_MODE mode, int faultFlag, const Motor_Parameter* warnRow);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowFeedBack();
    void SetWatching(bool on);

    std::unique_ptr<Ui::UcDevStatus> ui;
    Motor_Driver& m_driver;
    QTimer* m_timer;
    ShownRefresh* m_refresh;
    // The pair of the last derivation; (停止, 0) when the panel is built.
    DEV_MODE m_lastMode = DEV_MODE::停止;
    int m_lastFault = 0;
    bool m_watching = false;
};
