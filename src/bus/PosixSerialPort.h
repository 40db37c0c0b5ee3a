#pragma once

#if !defined(_WIN32)

#include "bus/SerialPort.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

struct termios;

// SerialPort over a POSIX terminal device: termios in raw mode, a non-blocking descriptor and
// poll. Works on a pseudo-terminal too, where the line settings are stored but have no effect.
//
// How Close stays safe while other threads are inside a call (the thread rule of SerialPort):
// every call that touches the device enters through a Use, which counts it in m_users under
// m_stateMutex and refuses it once Close has begun. Close marks the port closing, writes a byte
// into the wake pipe (which every poll also watches, so waiting calls return at once), waits on
// m_idle until m_users is 0, and only then closes the descriptors. A descriptor therefore never
// closes (and its number is never reused) under a call that is still using it.
class PosixSerialPort final : public SerialPort
{
public:
    PosixSerialPort() = default;
    ~PosixSerialPort() override;

    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    bool Open(const QString& portName, int baud, int dataBits, StopBits stopBits,
              Parity parity) override;
    void Close() override;
    bool IsOpen() const override;
    bool Write(QByteArrayView data) override;
    qsizetype BytesAvailable() override;
    QByteArray Read(qsizetype maxBytes) override;
    WaitResult Wait(int timeoutMs) override;
    bool DiscardInput() override;
    QString LastError() const override;

    // Puts [in,out] tio into raw mode with the given line settings (as Open takes them).
    // Returns an error text, empty on success. A pseudo-terminal keeps only part of them (it
    // forces 8 data bits without parity), so the settings are checked here as well.
    static QString ApplyLineSettings(termios* tio, int baud, int dataBits, StopBits stopBits,
                                     Parity parity);

    // How long Write waits in all for room in the driver's buffer before it fails.
    static constexpr int kWriteTimeoutMs = 1000;

private:
    class Use;

    void SetError(const QString& text);
    // Records a failure of the open port, prefixed with its name; [in] lost marks the device
    // gone, which makes IsOpen false and Wait return Closed.
    void Fail(const QString& text, bool lost);
    void CloseLocked(); // with m_openCloseMutex held

    std::mutex m_openCloseMutex; // serialises Open and Close

    mutable std::mutex m_stateMutex;
    std::condition_variable m_idle; // notified when m_users drops to 0
    int m_fd = -1;                  // guarded by m_stateMutex; fixed while m_users > 0
    int m_wakeRead = -1;            // guarded by m_stateMutex; fixed while m_users > 0
    int m_wakeWrite = -1;           // guarded by m_stateMutex
    int m_users = 0;                // guarded by m_stateMutex
    bool m_closing = false;         // guarded by m_stateMutex
    QString m_portName;             // guarded by m_stateMutex

    // Set by whichever call first sees the device gone; cleared by Open.
    std::atomic_bool m_lost{false};

    mutable std::mutex m_errorMutex;
    QString m_lastError; // guarded by m_errorMutex
};

#endif
