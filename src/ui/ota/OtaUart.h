#pragma once

#include <QSerialPort>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

#include "ui/ota/OtaPage.h"

namespace Ui {
class OtaUart;
}

// The firmware update over a plain serial line: the page opens a port of its own (115200 baud,
// 8 data bits, no parity, one stop bit, no flow control), loads a .bin image and writes it whole
// in one write; whatever the device sends back is shown as text ("串口接收: " + ASCII). No
// framing, handshake or acknowledgement: success means the port took every byte.
//
// Threads: the port is a QObject of the page's (UI) thread and only that thread touches it: the
// write runs there after a 100 ms timer, its end is counted from bytesWritten or ended by
// errorOccurred, and the received data arrives there too. No pool task is involved.
class OtaUart : public OtaPage
{
    Q_OBJECT

public:
    static constexpr int kBaud = 115200;
    static constexpr int kWritePauseMs = 100;
    static inline const QString kOpenCaption = QStringLiteral("打开串口");
    static inline const QString kCloseCaption = QStringLiteral("关闭串口");
    static inline const QString kOpenedText = QStringLiteral("串口打开。");
    static inline const QString kClosedText = QStringLiteral("串口已关闭。");
    static inline const QString kNoPortText = QStringLiteral("请选择串口号。");
    static inline const QString kOpenFailedText = QStringLiteral("串口打开失败: ");
    static inline const QString kReceivedText = QStringLiteral("串口接收: ");

    // The names of the serial ports to offer, in order. Null: the system's ports and the paths
    // of VANTRIQ_EXTRA_PORTS (the system does not list pseudo-terminals).
    using PortLister = std::function<QStringList()>;

    OtaUart(Motor_Driver& driver, FilePicker picker = {}, PortLister ports = {},
            QWidget* parent = nullptr);
    ~OtaUart() override;

    // ---- Handlers ----
    void ComboBoxPort_DropDownOpened2();
    void ButtonOpenSerial_Click();
    void SerialPort_DataReceived();
    void ButtonStart_Click();

    // ---- State ----
    // The page opened its port (cleared when it closed it or the port was lost).
    bool PortOpened() const { return m_portOpened; }
    const QSerialPort& Port() const { return m_port; }
    // The last run's result: 1 written whole, 0 failed, -1 no port chosen.
    int LastResult() const { return m_lastResult; }

    // Bytes above 0x7F read as '?'.
    static QString AsciiText(const QByteArray& bytes);

protected:
    void ShowOwnState() override;

private:
    void AsyncOta();
    void WriteImage();
    void Finish(int result);
    void SerialPort_BytesWritten(qint64 bytes);
    void SerialPort_ErrorOccurred(QSerialPort::SerialPortError error);
    void SerialPort_AboutToClose();

    std::unique_ptr<Ui::OtaUart> ui;
    PortLister m_ports;
    QSerialPort m_port;
    QTimer m_pause;
    bool m_portOpened = false;
    QString m_caption = kOpenCaption;
    // The write in progress: the image and how much of it the port has taken.
    std::shared_ptr<const OtaDevice> m_sending;
    qint64 m_written = 0;
    int m_lastResult = 0;
};
