#pragma once

#include <QFutureWatcher>
#include <QRgb>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

namespace Ui {
class MotionParameter;
}

class Motor_Driver;
class QLineEdit;
class ShownRefresh;

// The motor data of the current CAN drive: torque type, pole pairs, rated current, gear ratio,
// R, L and KT, written together and verified by reading them back; the maximum (protection)
// current; and the drive's device id.
//
// Opening the page starts the driver's bulk SDO read on a pool task; each successful bulk read
// (this page's or anyone's later) fills the boxes from the motor record. "确定" whitens the six
// value boxes, and only when every one of them holds a number writes the seven values on a pool
// task, reads them back (not while a trace runs) and colours each box green-yellow when the
// drive holds the entry within 0.01, red otherwise; the button is enabled again however the
// task ended. The device-id box follows the identified drive's id; "修改" gives the drive the
// id in it, and is unavailable while no drive has been identified (an unknown id would be
// sent as the box's minimum).
//
// Threads: UI thread only. OnParamUpdate is subscribed with the page as context (queued when
// raised elsewhere); a fill that arrives while the page is hidden waits until it is shown.
class MotionParameter : public QWidget
{
    Q_OBJECT

public:
    static constexpr QRgb kWhite = 0xFFFFFFFFu;
    static constexpr QRgb kGreenYellow = 0xFFADFF2Fu;
    static constexpr QRgb kRed = 0xFFFF0000u;
    static constexpr double kTolerance = 0.01;
    static constexpr int kReadBackPauseMs = 100;
    static constexpr int kBoxCount = 6;

    // [in] driver: the engine; it outlives the page.
    explicit MotionParameter(Motor_Driver& driver, QWidget* parent = nullptr);
    ~MotionParameter() override;

    // ---- Handlers ----
    void MON_OnParamUpdate(bool svr, bool sdo);
    void ButtonSetParam_Click();
    void ButtonSetCurrMax_Click();
    void ButtonSetDevId_Click();

    // The text colour of each value box (pole pairs, rated current, ratio, R, L, KT).
    std::array<QRgb, kBoxCount> Colours() const { return m_colours; }
    bool Writing() const { return m_writing; }

signals:
    // A write has ended and its verification (if any) is shown.
    void WriteDone();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::array<QLineEdit*, kBoxCount> Boxes() const;
    void Fill();
    void ShowColours();
    void ShowDevId();
    void Write_Finished();

    std::unique_ptr<Ui::MotionParameter> ui;
    Motor_Driver& m_driver;
    ShownRefresh* m_devIdRefresh;
    QFutureWatcher<bool> m_read;
    QFutureWatcher<bool> m_write;
    std::array<QRgb, kBoxCount> m_colours;
    std::array<double, kBoxCount> m_entries{};
    bool m_writing = false;
    bool m_fillPending = false;
    std::optional<int> m_boundDevId; // the record's id the box was last set from
};
