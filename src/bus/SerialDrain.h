#pragma once

#include <QtGlobal>

// Waits until the bytes written to an open serial port have left the line, not only the
// program: a port "takes" a write once the operating system holds the bytes, which at 115200
// baud is seconds before the last of a large write is sent.
//
// The port's native handle (QSerialPort::handle()) is duplicated when the drain is made, on the
// port's thread while the port is open; Wait may then run on any thread, and stays safe when the
// port is closed meanwhile (it then waits on the duplicate, or fails).
class SerialDrain
{
public:
    // [in] handle: the native handle of an open port; an invalid one makes Wait fail.
    explicit SerialDrain(qintptr handle);
    ~SerialDrain();

    SerialDrain(const SerialDrain&) = delete;
    SerialDrain& operator=(const SerialDrain&) = delete;

    // Blocks until the output written so far has been sent (tcdrain; FlushFileBuffers on
    // Windows). False when the handle could not be duplicated or the wait failed.
    bool Wait();

private:
    qintptr m_handle = -1;
};
