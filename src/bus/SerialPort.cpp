/*
 * Builds ReadUntil from the virtual Read, IsOpen and Wait, so implementations need not supply it,
 * and picks the platform's implementation at compile time.
 */
#include "bus/SerialPort.h"

#include <chrono>

#if defined(_WIN32)
#include "bus/win/WinSerialPort.h"
#else
#include "bus/PosixSerialPort.h"
#endif

QByteArray SerialPort::ReadUntil(char delimiter, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QByteArray line;
    for (;;)
    {
        // One byte at a time, so that nothing after the delimiter is taken from the port.
        const QByteArray byte = Read(1);
        if (!byte.isEmpty())
        {
            line += byte;
            if (byte.front() == delimiter)
            {
                return line;
            }
            continue;
        }
        // The deadline is fixed, so each Wait gets only the time left: with 100 ms allowed and 30
        // gone, 70. This check runs only after an empty Read, so bytes already received are taken
        // even past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !IsOpen() ||
            Wait(static_cast<int>(left.count())) != WaitResult::DataReady)
        {
            return line;
        }
    }
}

std::unique_ptr<SerialPort> CreateSerialPort()
{
#if defined(_WIN32)
    return std::make_unique<WinSerialPort>();
#else
    return std::make_unique<PosixSerialPort>();
#endif
}
