#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

// The CAN adapter's serial port, as the device engine uses it: opened by name, written by the
// send thread, read and waited on by the receive thread, without an event loop or thread
// affinity (which is why this is not QSerialPort).
//
// Thread rule, which every implementation keeps:
// - One receive thread calls Wait, BytesAvailable, Read, ReadUntil and DiscardInput while one
//   send thread calls Write, at the same time; neither blocks the other.
// - Close, IsOpen and LastError may be called from any thread at any time. Close wakes a Wait
//   or a Write in progress on another thread (they return Closed / false promptly) and releases
//   the device only after they have left it, so no call ever touches a released descriptor.
// - Open and Close are serialised with each other. Every other call on a port that is not open
//   fails at once (Wait returns Closed, Write false, Read an empty array).
// - The owner ends the threads that use the port before it destroys the port.
//
// A lost device (adapter unplugged, the peer of a pseudo-terminal gone) counts as a closed
// port: IsOpen turns false, Wait returns Closed once no received byte is left to read, and
// LastError says what happened. A receive loop that stops on Closed therefore never spins.
// The port stays allocated until Close, which a lost port still needs.
class SerialPort
{
public:
    enum class Parity
    {
        None,
        Odd,
        Even,
    };

    enum class StopBits
    {
        One,
        Two,
    };

    enum class WaitResult
    {
        DataReady, // at least one byte can be read now
        TimedOut,  // nothing arrived within the time-out; the port is still open
        Closed,    // the port is not open, was closed meanwhile, or the device is lost
    };

    virtual ~SerialPort() = default;

    // Opens the port [in] portName (a device path such as /dev/ttyUSB0, or a COM name) in raw
    // mode with [in] baud (bits per second), [in] dataBits (5 to 8), [in] stopBits and
    // [in] parity, without flow control. An open port is closed first. Returns whether the
    // port is open afterwards; on failure LastError names the port and the cause.
    virtual bool Open(const QString& portName, int baud, int dataBits, StopBits stopBits,
                      Parity parity) = 0;

    // Closes the port; harmless when it is not open. See the thread rule above.
    virtual void Close() = 0;

    // Whether the port is open and its device has not been lost.
    virtual bool IsOpen() const = 0;

    // Writes all of [in] data, waiting while the driver's buffer is full but at most a second
    // in all. Returns true only when every byte was handed to the device; false on an error, a
    // time-out, a lost device or a Close meanwhile (LastError says which).
    virtual bool Write(QByteArrayView data) = 0;

    // Number of received bytes waiting to be read; -1 when the port is not open or the count
    // cannot be had (LastError says why).
    virtual qsizetype BytesAvailable() = 0;

    // Reads at most [in] maxBytes of the bytes received so far, without waiting. An empty
    // result means nothing was waiting, or a failure (then IsOpen or LastError tell).
    virtual QByteArray Read(qsizetype maxBytes) = 0;

    // Waits up to [in] timeoutMs milliseconds until received bytes can be read.
    virtual WaitResult Wait(int timeoutMs) = 0;

    // Throws away every received byte not yet read. Returns false when that failed.
    virtual bool DiscardInput() = 0;

    // Text of the latest failure on this port, empty when there was none since Open.
    virtual QString LastError() const = 0;

    // Reads up to and including the first [in] delimiter, waiting at most [in] timeoutMs
    // milliseconds in all; bytes after the delimiter stay unread. Returns what was read, which
    // lacks the delimiter when the time ran out or the port closed first.
    QByteArray ReadUntil(char delimiter, int timeoutMs);
};

// The serial port implementation of this platform, closed: PosixSerialPort, or on Windows the
// implementation in src/device/win/ (not written yet).
std::unique_ptr<SerialPort> CreateSerialPort();
