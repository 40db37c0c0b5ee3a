#pragma once

#include <QFutureWatcher>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class Motor_Driver;

namespace Ui {
class Coder;
}

// The encoder configuration of the current CAN drive (object 0x7016: low-side type, high-side
// type, bit count). Opening the page starts the driver's bulk SDO read on a pool task, which
// always asks for 0x7016; each successful bulk read (this page's or anyone's later) shows the
// types and the bit count the drive sent, and when the object's reply was refused or never came
// (or the table has no such row) both lists show no selection and the bit count is empty, never
// a default or an earlier drive's value. "确定" writes the two chosen types with 17 bits on a
// pool task and colours its text green or red by the driver's verdict; with a list lacking a
// selection nothing is sent (the index -1 would go out as type 0xFF), the text turns red and a
// notice asks for a choice.
//
// The page's state lives in members; the widgets show it only while the page is visible (a
// closed tool window's page does no UI work and catches up when shown again).
//
// Threads: UI thread only. OnParamUpdate is subscribed with the page as the context: raised on
// an engine or pool thread it is queued here, raised on the UI thread it runs at once (never a
// blocking call to the own thread); it never reaches a deleted page.
class Coder : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBits = 17;
    static constexpr QRgb kGreen = 0xFF008000u;
    static constexpr QRgb kRed = 0xFFFF0000u;

    explicit Coder(Motor_Driver& driver, QWidget* parent = nullptr);
    ~Coder() override;

    // ---- Handlers ----
    void MON_OnParamUpdate(bool svr, bool sdo);
    void ButtonSetEncoder_Click();

    // ---- State, as shown ----
    int EncLow() const { return m_low; }
    int EncHigh() const { return m_high; }
    const QString& BitsText() const { return m_bits; }
    std::optional<QRgb> ButtonColour() const { return m_buttonColour; }
    bool Writing() const { return m_writing; }
    // The page's own read of the encoder object has not been shown yet.
    bool Reading() const { return m_reading; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Shows the drive's types and bits when [in] read (the object was answered with a value),
    // else no selection and no bits.
    void ShowMotorParam(bool read);
    void Read_Finished();
    void Write_Finished();
    void ShowState();

    std::unique_ptr<Ui::Coder> ui;
    Motor_Driver& m_driver;
    QFutureWatcher<bool> m_read;
    QFutureWatcher<bool> m_write;
    bool m_reading = true;
    int m_low = -1;
    int m_high = -1;
    QString m_bits;
    std::optional<QRgb> m_buttonColour;
    bool m_writing = false;
};
