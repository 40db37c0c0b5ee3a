/*
 * Drives a serial port through termios and a non-blocking descriptor, in a way that lets one
 * thread close it while others read, write or wait. Each I/O call first takes a Use, which counts
 * it as a user and copies the descriptors. Closing marks the port, writes to a wake pipe that the
 * polls also watch, and frees the descriptors once the count is zero. Separate mutexes guard
 * opening and closing, the descriptors, and the error text. A lost device is remembered until the
 * next successful Open, so waiting calls end instead of spinning.
 */
#if !defined(_WIN32)

#include "bus/PosixSerialPort.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// termios takes symbolic speed codes whose values need not equal the rate, so a rate has to be
// looked up.
struct BaudCode
{
    int baud;
    speed_t code;
};

// The rates termios can name; 921600 is the CAN adapter's.
constexpr BaudCode kBaudCodes[] = {
    {1200, B1200},       {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},     {57600, B57600}, {115200, B115200}, {230400, B230400},
#if defined(B460800)
    {460800, B460800},
#endif
#if defined(B500000)
    {500000, B500000},
#endif
#if defined(B576000)
    {576000, B576000},
#endif
#if defined(B921600)
    {921600, B921600},
#endif
#if defined(B1000000)
    {1000000, B1000000},
#endif
#if defined(B1500000)
    {1500000, B1500000},
#endif
#if defined(B2000000)
    {2000000, B2000000},
#endif
#if defined(B3000000)
    {3000000, B3000000},
#endif
};

// Exact matches only: 115200 is found, while 100000 returns false and leaves *code untouched.
// There is no rounding to a neighbouring rate.
bool FindBaudCode(int baud, speed_t* code)
{
    for (const BaudCode& entry : kBaudCodes)
    {
        if (entry.baud == baud)
        {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

bool FindSizeFlag(int dataBits, tcflag_t* flag)
{
    switch (dataBits)
    {
    case 5:
        *flag = CS5;
        return true;
    case 6:
        *flag = CS6;
        return true;
    case 7:
        *flag = CS7;
        return true;
    case 8:
        *flag = CS8;
        return true;
    default:
        return false;
    }
}

// Raw mode: every byte passes unchanged both ways, no echo, no signals, no flow control; reads
// return at once with what is there (the descriptor is non-blocking in any case).
void MakeRaw(termios* tio, tcflag_t sizeFlag, SerialPort::StopBits stopBits,
             SerialPort::Parity parity)
{
    // All input translation goes off first, so settings left by an earlier user of the device
    // cannot alter received bytes. INPCK comes back below only when parity is in use.
    tio->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                           ICRNL | IXON | IXOFF | IXANY | INPCK | IGNPAR);
    tio->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    // The character size is a field of several bits, so it must be cleared before the new size is
    // or-ed in; otherwise old and new bits would mix.
    tio->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#if defined(CRTSCTS)
    tio->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    // CLOCAL ignores the modem control lines, so a missing carrier does not count as a hang-up;
    // CREAD switches the receiver on.
    tio->c_cflag |= CLOCAL | CREAD | sizeFlag;
    if (stopBits == SerialPort::StopBits::Two)
    {
        tio->c_cflag |= CSTOPB;
    }
    if (parity != SerialPort::Parity::None)
    {
        tio->c_cflag |= PARENB;
        // With IGNPAR and PARMRK both off, a byte that fails the parity check is delivered as a
        // zero byte; it is neither dropped nor marked.
        tio->c_iflag |= INPCK;
        // PARENB without PARODD means even parity, so even needs no branch of its own.
        if (parity == SerialPort::Parity::Odd)
        {
            tio->c_cflag |= PARODD;
        }
    }
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
}

// Rounds up so that a poll never gets 0 while time remains: 0.4 ms left gives 1, where rounding
// down would make the caller loop without sleeping. A deadline that has passed gives 0, not a
// negative number, which poll would take as "wait forever".
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// errno values by which a terminal says its device is gone.
bool IsLostErrno(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

// A poll with timeout 0 only looks. The hang-up and error bits are reported without being asked
// for, so waiting input alone makes poll return 1 but does not count as a hang-up.
bool HungUp(int fd)
{
    pollfd probe = {fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

QString ErrnoText(int error)
{
    return qt_error_string(error);
}

} // namespace

// One call's hold on the open descriptors; see the class comment.
class PosixSerialPort::Use
{
public:
    explicit Use(PosixSerialPort& port) : m_port(port)
    {
        // The test and the count happen under one lock: either Close sees this user and waits for
        // it, or this call sees the port closing and gets nothing. The lock is not kept for the
        // life of the object, so several calls can run side by side and Fail can take the same
        // mutex.
        std::lock_guard lock(m_port.m_stateMutex);
        if (m_port.m_fd < 0 || m_port.m_closing)
        {
            return;
        }
        ++m_port.m_users;
        m_fd = m_port.m_fd;
        m_wakeRead = m_port.m_wakeRead;
    }

    ~Use()
    {
        // A Use that got no descriptor was never counted, so it must not lower the count.
        if (m_fd < 0)
        {
            return;
        }
        std::lock_guard lock(m_port.m_stateMutex);
        if (--m_port.m_users == 0)
        {
            m_port.m_idle.notify_all();
        }
    }

    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    explicit operator bool() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    int WakeFd() const { return m_wakeRead; }

private:
    PosixSerialPort& m_port;
    // Stays -1 when the port was closed or closing; the bool test and the destructor both rely on
    // that.
    int m_fd = -1;
    int m_wakeRead = -1;
};

PosixSerialPort::~PosixSerialPort()
{
    // Waits for calls still in progress, which use this object's members.
    Close();
}

QString PosixSerialPort::ApplyLineSettings(termios* tio, int baud, int dataBits, StopBits stopBits,
                                           Parity parity)
{
    speed_t speed = 0;
    tcflag_t sizeFlag = 0;
    // Both lookups come before any change, so an unsupported value leaves *tio as it was.
    // Everything here edits only the structure; the device sees it when Open calls tcsetattr. An
    // empty return text means success.
    if (!FindBaudCode(baud, &speed))
    {
        return QStringLiteral("baud rate %1 is not supported").arg(baud);
    }
    if (!FindSizeFlag(dataBits, &sizeFlag))
    {
        return QStringLiteral("%1 data bits are not supported (5 to 8)").arg(dataBits);
    }
    MakeRaw(tio, sizeFlag, stopBits, parity);
    if (::cfsetispeed(tio, speed) != 0 || ::cfsetospeed(tio, speed) != 0)
    {
        return QStringLiteral("cannot set baud rate %1: %2").arg(baud).arg(ErrnoText(errno));
    }
    return {};
}

bool PosixSerialPort::Open(const QString& portName, int baud, int dataBits, StopBits stopBits,
                           Parity parity)
{
    // Held for the whole opening, so openings and closings from several threads run one after
    // another. CloseLocked is used because Close would take this mutex again. A port that was open
    // is closed even if the new opening then fails.
    std::lock_guard openClose(m_openCloseMutex);
    CloseLocked();
    {
        std::lock_guard lock(m_errorMutex);
        m_lastError.clear();
    }

    if (portName.isEmpty())
    {
        SetError(QStringLiteral("cannot open serial port: no port name given"));
        return false;
    }
    const QByteArray path = portName.toLocal8Bit();
    // O_NOCTTY keeps the device from becoming the process's controlling terminal, O_NONBLOCK keeps
    // the open from waiting for a carrier, and O_CLOEXEC keeps child programs from inheriting the
    // descriptor.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        SetError(QStringLiteral("cannot open %1: %2").arg(portName, ErrnoText(error)));
        return false;
    }
    // Failures from here on must close the local descriptor. No member has been set yet, so the
    // object simply stays closed.
    auto fail = [&](const QString& what) {
        ::close(fd);
        SetError(QStringLiteral("cannot open %1: %2").arg(portName, what));
        return false;
    };
    // Receives errno by value, so the close inside fail() cannot replace the reason.
    auto failErrno = [&](const QString& what, int error) {
        return fail(QStringLiteral("%1: %2").arg(what, ErrnoText(error)));
    };

    // Also serves as the test for a terminal: an ordinary file can be opened but fails here.
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
    {
        return failErrno(QStringLiteral("not a serial port"), errno);
    }
    const QString settingsError = ApplyLineSettings(&tio, baud, dataBits, stopBits, parity);
    if (!settingsError.isEmpty())
    {
        return fail(settingsError);
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
    {
        return failErrno(QStringLiteral("cannot apply the line settings"), errno);
    }
    // Another program that opens the device afterwards gets EBUSY instead of sharing the line.
    ::ioctl(fd, TIOCEXCL);
    ::tcflush(fd, TCIOFLUSH);

    // Gives a blocked poll something to wake on; closing a descriptor in one thread does not
    // reliably end a poll on it in another.
    int wake[2] = {-1, -1};
    if (::pipe(wake) != 0)
    {
        return failErrno(QStringLiteral("cannot create the wake pipe"), errno);
    }
    for (int end : wake)
    {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, O_NONBLOCK);
    }

    // The members are published together under the state mutex, so a Use sees either a closed port
    // or a complete set of descriptors.
    std::lock_guard lock(m_stateMutex);
    m_fd = fd;
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    m_closing = false;
    m_portName = portName;
    m_lost = false;
    return true;
}

void PosixSerialPort::Close()
{
    std::lock_guard openClose(m_openCloseMutex);
    CloseLocked();
}

void PosixSerialPort::CloseLocked()
{
    std::unique_lock lock(m_stateMutex);
    if (m_fd < 0)
    {
        return;
    }
    // From here new Use objects come up empty, so the user count can only fall.
    m_closing = true;
    // The pipe stays readable from now on, so a poll that starts late returns at once as well.
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wakeWrite, &byte, 1);
    // The wait releases the mutex, which the leaving users need to lower the count. Closing
    // earlier could let the system give the same descriptor number to another file while a call
    // still uses it. A thread that holds a Use must not get here, as it would wait for itself.
    m_idle.wait(lock, [this] { return m_users == 0; });
    // The exclusive mark would otherwise outlive this opening on a device someone else holds.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
    m_fd = -1;
    m_wakeRead = -1;
    m_wakeWrite = -1;
    m_closing = false;
}

bool PosixSerialPort::IsOpen() const
{
    std::lock_guard lock(m_stateMutex);
    // A lost port reports closed although its descriptors are held until Close or the next Open.
    return m_fd >= 0 && !m_closing && !m_lost;
}

bool PosixSerialPort::Write(QByteArrayView data)
{
    Use use(*this);
    if (!use)
    {
        SetError(QStringLiteral("write failed: the port is not open"));
        return false;
    }
    // One deadline for the whole block; progress does not extend it. It is looked at only when the
    // device takes no more bytes.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    qsizetype written = 0;
    while (written < data.size())
    {
        const ssize_t n =
            ::write(use.Fd(), data.data() + written, static_cast<size_t>(data.size() - written));
        if (n > 0)
        {
            written += n;
            continue;
        }
        // A write that returns 0 leaves no valid errno, so it is treated as "would block" and goes
        // on to the poll.
        const int error = n < 0 ? errno : EAGAIN;
        if (error == EINTR)
        {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK)
        {
            Fail(QStringLiteral("write failed: %1").arg(ErrnoText(error)), IsLostErrno(error));
            return false;
        }
        const int leftMs = MsLeft(deadline);
        if (leftMs == 0)
        {
            Fail(QStringLiteral("write timed out after %1 ms (%2 of %3 bytes written)")
                     .arg(kWriteTimeoutMs)
                     .arg(written)
                     .arg(data.size()),
                 false);
            return false;
        }
        pollfd fds[2] = {{use.Fd(), POLLOUT, 0}, {use.WakeFd(), POLLIN, 0}};
        if (::poll(fds, 2, leftMs) < 0 && errno != EINTR)
        {
            Fail(QStringLiteral("write failed: %1").arg(ErrnoText(errno)), false);
            return false;
        }
        // Checked before the device's own bits, so a deliberate close is not reported as a lost
        // device.
        if (fds[1].revents != 0)
        {
            Fail(QStringLiteral("write failed: the port was closed"), false);
            return false;
        }
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        {
            Fail(QStringLiteral("write failed: the device is gone"), true);
            return false;
        }
    }
    return true;
}

qsizetype PosixSerialPort::BytesAvailable()
{
    Use use(*this);
    if (!use)
    {
        // -1 keeps "cannot tell" apart from 0, "nothing waiting".
        return -1;
    }
    int count = 0;
    if (::ioctl(use.Fd(), FIONREAD, &count) != 0)
    {
        const int error = errno;
        Fail(QStringLiteral("cannot count received bytes: %1").arg(ErrnoText(error)),
             IsLostErrno(error));
        return -1;
    }
    return count;
}

QByteArray PosixSerialPort::Read(qsizetype maxBytes)
{
    Use use(*this);
    if (!use || maxBytes <= 0)
    {
        return {};
    }
    QByteArray buffer(maxBytes, Qt::Uninitialized);
    qsizetype got = 0;
    // Reads until the request is met or nothing more is waiting; it never blocks. With 64 asked
    // for and 10 waiting, the first pass takes 10, the next finds nothing and the result is cut to
    // 10 bytes.
    while (got < maxBytes)
    {
        const ssize_t n =
            ::read(use.Fd(), buffer.data() + got, static_cast<size_t>(maxBytes - got));
        if (n > 0)
        {
            got += n;
            continue;
        }
        if (n == 0)
        {
            // End of file on Linux: the device is gone. Some systems also return 0 for "nothing
            // waiting", so the hang-up is confirmed before the port counts as lost.
            if (HungUp(use.Fd()))
            {
                Fail(QStringLiteral("read failed: the device is gone (end of file)"), true);
            }
            break;
        }
        const int error = errno;
        if (error == EINTR)
        {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK)
        {
            Fail(QStringLiteral("read failed: %1").arg(ErrnoText(error)), IsLostErrno(error));
        }
        // Bytes gathered before the error are still returned; the error shows up only in
        // LastError() and the lost flag.
        break;
    }
    buffer.truncate(got);
    return buffer;
}

SerialPort::WaitResult PosixSerialPort::Wait(int timeoutMs)
{
    Use use(*this);
    if (!use)
    {
        return WaitResult::Closed;
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    // A port already known to be lost skips the poll and goes straight to the check for leftover
    // bytes.
    while (!m_lost)
    {
        pollfd fds[2] = {{use.Fd(), POLLIN, 0}, {use.WakeFd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, MsLeft(deadline));
        if (ready < 0)
        {
            const int error = errno;
            if (error == EINTR)
            {
                continue;
            }
            Fail(QStringLiteral("waiting for data failed: %1").arg(ErrnoText(error)), true);
            break;
        }
        // Closing wins over data that arrived at the same moment, so a receive loop ends promptly.
        if (fds[1].revents != 0)
        {
            return WaitResult::Closed;
        }
        // Tested before POLLIN because both can be set together; the loss is recorded first and
        // the bytes still waiting are found by the count below.
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        {
            Fail(QStringLiteral("the device is gone (hang-up)"), true);
            break;
        }
        if ((fds[0].revents & POLLIN) != 0)
        {
            return WaitResult::DataReady;
        }
        // A poll may return slightly before the deadline; then the loop waits out the rest.
        if (ready == 0 && MsLeft(deadline) == 0)
        {
            return WaitResult::TimedOut;
        }
    }
    // Lost: bytes that arrived before the loss can still be read; after them the port is
    // closed, never "ready with nothing", so a receive loop cannot spin on it.
    int count = 0;
    const bool waiting = ::ioctl(use.Fd(), FIONREAD, &count) == 0 && count > 0;
    return waiting ? WaitResult::DataReady : WaitResult::Closed;
}

bool PosixSerialPort::DiscardInput()
{
    Use use(*this);
    if (!use)
    {
        SetError(QStringLiteral("discarding input failed: the port is not open"));
        return false;
    }
    if (::tcflush(use.Fd(), TCIFLUSH) != 0)
    {
        const int error = errno;
        Fail(QStringLiteral("discarding input failed: %1").arg(ErrnoText(error)),
             IsLostErrno(error));
        return false;
    }
    return true;
}

QString PosixSerialPort::LastError() const
{
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

void PosixSerialPort::SetError(const QString& text)
{
    std::lock_guard lock(m_errorMutex);
    m_lastError = text;
}

// Takes the state mutex and then the error mutex, one after the other, so callers must hold
// neither.
void PosixSerialPort::Fail(const QString& text, bool lost)
{
    // Of a loss only the first report is kept: the calls after it would only say "gone" again.
    if (lost && m_lost.exchange(true))
    {
        return;
    }
    // Copied under its own lock, since another thread may be setting the name.
    QString name;
    {
        std::lock_guard lock(m_stateMutex);
        name = m_portName;
    }
    SetError(QStringLiteral("%1: %2").arg(name, text));
}

#endif
