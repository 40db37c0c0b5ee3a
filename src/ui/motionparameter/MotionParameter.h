#pragma once

#include <QFutureWatcher>
#include <QRgb>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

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
// Opening the page starts the driver's bulk SDO read on a pool task, which always asks for the
// page's objects; each successful bulk read (this page's or anyone's later) fills the boxes the
// drive answered from the motor record, and leaves each box whose object was refused or never
// answered (or has no row in the table) empty, red and marked "未读取" (the torque type without
// a selection), never a default or an earlier drive's value; a text the user typed stays.
// "确定" whitens the six value boxes, and only when a torque type is chosen and every box holds
// a number writes the seven values on a pool task (otherwise a notice names what is missing),
// reads each back (not while a trace runs) and colours each box green-yellow when the drive
// sent a value within 0.01 of the entry, red otherwise (a refused or missing read-back
// included); the button is enabled again however the task ended. The device-id box follows the
// identified drive's id; "修改" gives the drive the id in it, and is unavailable while no drive has
// been identified (an unknown id would be sent as the box's minimum).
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

    // The verification colour of each value box (pole pairs, rated current, ratio, R, L, KT).
    std::array<QRgb, kBoxCount> Colours() const { return m_colours; }
    // Whether each value box, then the maximum-current box, is marked as not read.
    std::array<bool, kBoxCount + 1> NotRead() const { return m_notRead; }
    bool Writing() const { return m_writing; }

signals:
    // A write has ended and its verification (if any) is shown.
    void WriteDone();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // For each of the page's objects (the six boxes, the motor model, the maximum current):
    // whether its value was read.
    using Objects = std::array<bool, kBoxCount + 2>;
    // What a write's read-back found: whether it ran, and per box whether a value came back.
    struct ReadBack
    {
        bool Tried = false;
        std::array<bool, kBoxCount> Read{};
    };

    std::array<QLineEdit*, kBoxCount> Boxes() const;
    // The six value boxes, then the maximum-current box.
    std::array<QLineEdit*, kBoxCount + 1> ReadBoxes() const;
    void Read_Finished();
    // Fills the page from [in] read now, or when it is next shown.
    void Offer(const Objects& read);
    void Fill();
    void MarkNotRead(std::size_t slot);
    void ShowColours();
    void ShowDevId();
    void Write_Finished();

    std::unique_ptr<Ui::MotionParameter> ui;
    Motor_Driver& m_driver;
    ShownRefresh* m_devIdRefresh;
    QFutureWatcher<std::vector<bool>> m_read;
    QFutureWatcher<ReadBack> m_write;
    std::array<QRgb, kBoxCount> m_colours;
    std::array<bool, kBoxCount + 1> m_notRead{};
    Objects m_pendingRead{};
    std::array<double, kBoxCount> m_entries{};
    bool m_writing = false;
    bool m_fillPending = false;
    std::optional<int> m_boundDevId; // the record's id the box was last set from
};
