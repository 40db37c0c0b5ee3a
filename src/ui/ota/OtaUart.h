#pragma once

#include <QFutureWatcher>
#include <QSerialPort>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/ota/OtaPage.h"

namespace Ui {
class OtaUart;
}

// The firmware update over a plain serial line: the page opens a port of its own (115200 baud,
// 8 data bits, no parity, one stop bit, no flow control), loads a .bin image and writes it whole
// in one write; whatever the device sends back is shown as text ("串口接收: " + ASCII). No
// framing, handshake or acknowledgement: success means the last byte has left the port (the
// system took every byte, and its output queue has drained onto the line).
//
// The port belongs to the window: closing the window closes the port (after a write under way
// has drained), so a reopened window can open it again.
//
// Threads: the port is a QObject of the page's (UI) thread and only that thread touches it: the
// write runs there after a 100 ms timer, its hand-over is counted from bytesWritten or ended by
// errorOccurred, and the received data arrives there too. Only the drain, which blocks until the
// line has sent the bytes, waits on a pool task, on a duplicate of the port's handle.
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
    // Prepares, on the page's thread while the port is open, the wait until the output written
    // to the port with native [in] handle has left the line; the wait runs on a pool task and
    // tells whether it succeeded. Null: SerialDrain.
    using Drainer = std::function<std::function<bool()>(qintptr handle)>;

    OtaUart(Motor_Driver& driver, FilePicker picker = {}, PortLister ports = {}, Drainer drain = {},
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
    void showEvent(QShowEvent* event) override;

private:
    void AsyncOta();
    void WriteImage();
    void Finish(int result);
    void SerialPort_BytesWritten(qint64 bytes);
    void SerialPort_ErrorOccurred(QSerialPort::SerialPortError error);
    void SerialPort_AboutToClose();
    // The last byte was handed to the system: wait until it has left the line.
    void Drain();
    void Drain_Finished();
    // The window that holds the page was closed: its port goes, once a write under way ended.
    void Window_Closed();
    void ReleasePort();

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
    // Each run's number, so a drain that ends after its run was ended elsewhere is ignored.
    std::uint64_t m_run = 0;
    Drainer m_drain;
    QFutureWatcher<bool> m_drainWatcher;
    std::uint64_t m_drainRun = 0;
    bool m_windowHooked = false;
    bool m_releaseWhenDone = false;
};
