/*
 * Holds its own duplicate of the port's handle from construction to destruction, so Wait does not
 * depend on the handle the port itself may close. The Windows and POSIX halves share m_handle,
 * where -1 means no duplicate was made: Wait then fails and the destructor closes nothing.
 */
#include "bus/SerialDrain.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <termios.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

SerialDrain::SerialDrain(qintptr handle)
{
    HANDLE copy = INVALID_HANDLE_VALUE;
    const auto original = reinterpret_cast<HANDLE>(handle);
    if (original != INVALID_HANDLE_VALUE && original != nullptr &&
        DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS))
    {
        m_handle = reinterpret_cast<qintptr>(copy);
    }
}

SerialDrain::~SerialDrain()
{
    if (m_handle != -1)
    {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
}

bool SerialDrain::Wait()
{
    // On a communications handle FlushFileBuffers returns once the driver has sent its buffer.
    return m_handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(m_handle)) != 0;
}

#else

SerialDrain::SerialDrain(qintptr handle)
{
    if (handle >= 0)
    {
        const int copy = ::dup(static_cast<int>(handle));
        m_handle = copy >= 0 ? copy : -1;
    }
}

SerialDrain::~SerialDrain()
{
    if (m_handle >= 0)
    {
        ::close(static_cast<int>(m_handle));
    }
}

bool SerialDrain::Wait()
{
    if (m_handle < 0)
    {
        return false;
    }
    for (;;)
    {
        if (::tcdrain(static_cast<int>(m_handle)) == 0)
        {
            return true;
        }
        // A signal can interrupt tcdrain before the output has gone, so EINTR starts the wait
        // again; another errno ends it with false.
        if (errno != EINTR)
        {
            return false;
        }
    }
}

#endif
