#pragma once

#include <QList>
#include <QMap>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "device/ethercat/EthLockWaiter.h"

class Motor_Driver;

namespace Ui {
class DemarcateEth;
}

// The EtherCAT zero-value page ("零位清零"): the user ticks slaves in the slave tree, "读取" reads
// each ticked slave's zero value (object 0x3048) and "设零位" writes it back to the same slave's
// zero-point object (0x22D0).
//
// The values are kept by slave, never by list position: a write sends each ticked slave the value
// read from that very slave by the latest read, and reports a ticked slave without one (its read
// failed, or it was ticked after the read) as failed, writing nothing to it. A failed read is
// marked in the result text, which then turns red.
//
// Both exchanges wait for the bus lock without blocking the UI thread (EthLockWaiter) and run on
// the UI thread while holding it, in the order they were asked for. The page's state lives in
// members; the widgets show it only while the page is visible (a closed tool window's page does
// no UI work and catches up when shown again). UI thread only.
class DemarcateEth : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kZeroReadIndex = 0x3048;
    static constexpr int kZeroWriteIndex = 0x22D0;
    static constexpr int kSubIndex = 0;
    static constexpr QRgb kReadingColour = 0xFFFFFFFFu;
    static constexpr QRgb kDoneColour = 0xFF00FFFFu;
    static constexpr QRgb kFailColour = 0xFFFF0000u;
    static inline const QString kSource = QStringLiteral("ButtonZeroEncoder_Click");
    static inline const QString kNoSlaveTitle = QStringLiteral("电角度标定");
    static inline const QString kNoSlaveText = QStringLiteral("请至少选择一个从机进行标定!");
    static inline const QString kFailTitle = QStringLiteral("零点记录失败!");
    static inline const QString kDoneTitle = QStringLiteral("零点记录完成!");

    // [in] driver: the engine; it outlives the page. The slave tree is built from its last scan.
    explicit DemarcateEth(Motor_Driver& driver, QWidget* parent = nullptr);
    ~DemarcateEth() override;

    // ---- Handlers ----
    void ButtonCliEncoder_Click();
    void ButtonZeroEncoder_Click();

    // ---- State ----
    // The ticked slaves, in tick order.
    const QList<int>& Selection() const { return m_selection; }
    // The values of the latest read, by slave (slaves whose read failed are absent).
    const QMap<int, std::int32_t>& ZeroValues() const { return m_zeroValues; }
    bool Reading() const { return m_reading; }
    const QString& ResultText() const { return m_result; }
    QRgb ResultColour() const { return m_resultColour; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ReadZeroValues(const EthLockGuard& guard);
    void WriteZeroValues(const EthLockGuard& guard);
    void ShowState();

    std::unique_ptr<Ui::DemarcateEth> ui;
    Motor_Driver& m_driver;
    QList<int> m_selection;
    QMap<int, std::int32_t> m_zeroValues;
    bool m_reading = false;
    QString m_result;
    QRgb m_resultColour = kReadingColour;
    EthLockWaiter m_waiter; // last: its waits end before the state above goes
};
