#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "bus/PosixSerialPort.h"
#include "bus/SerialPortNames.h"

namespace {

using Clock = std::chrono::steady_clock;
using WaitResult = SerialPort::WaitResult;

// Generous bounds: they only tell "woke up" from "hung", never measure speed.
constexpr int kLongWaitMs = 10000;
constexpr auto kPromptly = std::chrono::seconds(5);

constexpr int kAdapterBaud = 921600;

// A pseudo-terminal pair: the port under test opens the slave by name, the test plays the
// device on the master.
class PtyPair
{
public:
    PtyPair()
    {
        char name[128] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0)
        {
            m_slaveName = QString::fromLocal8Bit(name);
            ::fcntl(m_master, F_SETFL, O_NONBLOCK);
        }
    }
    ~PtyPair()
    {
        CloseSlave();
        CloseMaster();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Valid() const { return m_master >= 0 && m_slave >= 0; }
    const QString& SlaveName() const { return m_slaveName; }

    // The line settings, as seen through the test's own slave descriptor.
    termios Settings() const
    {
        termios tio{};
        ::tcgetattr(m_slave, &tio);
        return tio;
    }

    void CloseSlave()
    {
        if (m_slave >= 0)
        {
            ::close(m_slave);
            m_slave = -1;
        }
    }
    void CloseMaster()
    {
        if (m_master >= 0)
        {
            ::close(m_master);
            m_master = -1;
        }
    }

    bool Send(const QByteArray& bytes) const
    {
        return ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size())) ==
               bytes.size();
    }

    // Reads from the master until [in] count bytes came or a long time passed.
    QByteArray Receive(qsizetype count) const
    {
        QByteArray got;
        const Clock::time_point deadline = Clock::now() + kPromptly;
        while (got.size() < count && Clock::now() < deadline)
        {
            pollfd fds = {m_master, POLLIN, 0};
            if (::poll(&fds, 1, 100) <= 0)
            {
                continue;
            }
            char buffer[512];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
            {
                got.append(buffer, n);
            }
        }
        return got;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slaveName;
};

// Reads from the port until [in] count bytes came or a long time passed.
QByteArray ReadFromPort(SerialPort& port, qsizetype count)
{
    QByteArray got;
    const Clock::time_point deadline = Clock::now() + kPromptly;
    while (got.size() < count && Clock::now() < deadline)
    {
        if (port.Wait(100) == WaitResult::Closed)
        {
            break;
        }
        got += port.Read(count - got.size());
    }
    return got;
}

QByteArray EveryByteValue()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
    {
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

class SerialPortTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_pty.Valid()) << "openpty failed: " << errno; }

    bool OpenAdapterLine()
    {
        return m_port.Open(m_pty.SlaveName(), kAdapterBaud, 8, SerialPort::StopBits::One,
                           SerialPort::Parity::None);
    }

    PtyPair m_pty;
    PosixSerialPort m_port;
};

} // namespace

// Raw mode must carry every byte value unchanged: CR, LF, XON/XOFF, ^C and 0xFF included, which
// a cooked terminal would translate, swallow or turn into a signal.
TEST_F(SerialPortTest, CarriesEveryByteValueBothWaysAt921600)
{
    ASSERT_TRUE(OpenAdapterLine()) << m_port.LastError().toStdString();
    EXPECT_TRUE(m_port.IsOpen());
    EXPECT_TRUE(m_port.LastError().isEmpty());
    const termios tio = m_pty.Settings();
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B921600));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);

    const QByteArray bytes = EveryByteValue();
    ASSERT_TRUE(m_pty.Send(bytes));
    EXPECT_EQ(ReadFromPort(m_port, bytes.size()), bytes);

    ASSERT_TRUE(m_port.Write(bytes)) << m_port.LastError().toStdString();
    EXPECT_EQ(m_pty.Receive(bytes.size()), bytes);
}

// A pseudo-terminal forces 8 data bits without parity, so the flags are checked on the settings
// the port composes, starting from a cooked line with every option that must go switched on;
// the pseudo-terminal still shows that the speed reaches the device.
TEST_F(SerialPortTest, AppliesTheLineSettings)
{
    struct Case
    {
        int baud;
        int dataBits;
        SerialPort::StopBits stopBits;
        SerialPort::Parity parity;
        speed_t speed;
        tcflag_t size;
        tcflag_t parityFlags;
        tcflag_t stopFlag;
    };
    const Case cases[] = {
        {921600, 8, SerialPort::StopBits::One, SerialPort::Parity::None, B921600, CS8, 0, 0},
        {115200, 7, SerialPort::StopBits::Two, SerialPort::Parity::Even, B115200, CS7, PARENB,
         CSTOPB},
        {9600, 5, SerialPort::StopBits::One, SerialPort::Parity::Odd, B9600, CS5, PARENB | PARODD,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.baud);
        termios tio = m_pty.Settings();
        tio.c_iflag |= IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP;
        tio.c_oflag |= OPOST;
        tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        tio.c_cflag |= CRTSCTS | CSIZE | PARENB | PARODD | CSTOPB;
        tio.c_cc[VMIN] = 1;
        ASSERT_TRUE(
            PosixSerialPort::ApplyLineSettings(&tio, c.baud, c.dataBits, c.stopBits, c.parity)
                .isEmpty());
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), c.parityFlags);
        EXPECT_EQ(tio.c_cflag & CSTOPB, c.stopFlag);
        EXPECT_EQ(tio.c_cflag & (CRTSCTS | CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_cc[VMIN], 0);

        ASSERT_TRUE(m_port.Open(m_pty.SlaveName(), c.baud, c.dataBits, c.stopBits, c.parity))
            << m_port.LastError().toStdString();
        const termios applied = m_pty.Settings();
        EXPECT_EQ(cfgetospeed(&applied), c.speed);
        EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG), 0u);
        m_port.Close();
        EXPECT_FALSE(m_port.IsOpen());
    }
}

TEST_F(SerialPortTest, WaitTimesOutWithoutDataAndWakesWhenDataArrives)
{
    ASSERT_TRUE(OpenAdapterLine());
    EXPECT_EQ(m_port.Wait(30), WaitResult::TimedOut);
    EXPECT_EQ(m_port.BytesAvailable(), 0);
    EXPECT_TRUE(m_port.Read(17).isEmpty());
    EXPECT_TRUE(m_port.IsOpen());

    std::atomic<WaitResult> result{WaitResult::TimedOut};
    Clock::duration waited{};
    std::thread waiter([&] {
        const Clock::time_point start = Clock::now();
        result = m_port.Wait(kLongWaitMs);
        waited = Clock::now() - start;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(m_pty.Send("AT"));
    waiter.join();
    EXPECT_EQ(result, WaitResult::DataReady);
    EXPECT_LT(waited, kPromptly);
    EXPECT_EQ(ReadFromPort(m_port, 2), QByteArray("AT"));
}

// A short read request leaves the rest waiting: the receive loop reads whole frames only.
TEST_F(SerialPortTest, ReadTakesAtMostWhatIsAskedAndDiscardDropsTheRest)
{
    ASSERT_TRUE(OpenAdapterLine());
    const QByteArray bytes(40, 'x');
    ASSERT_TRUE(m_pty.Send(bytes));
    const Clock::time_point deadline = Clock::now() + kPromptly;
    while (m_port.BytesAvailable() < bytes.size() && Clock::now() < deadline)
    {
        m_port.Wait(10);
    }
    ASSERT_EQ(m_port.BytesAvailable(), 40);
    EXPECT_EQ(m_port.Read(34).size(), 34);
    EXPECT_EQ(m_port.BytesAvailable(), 6);

    EXPECT_TRUE(m_port.DiscardInput());
    EXPECT_EQ(m_port.BytesAvailable(), 0);
    EXPECT_EQ(m_port.Wait(30), WaitResult::TimedOut);

    ASSERT_TRUE(m_pty.Send("new"));
    EXPECT_EQ(ReadFromPort(m_port, 3), QByteArray("new"));
}

// The adapter's answer to the framing switch is read up to its LF; what follows stays unread.
TEST_F(SerialPortTest, ReadUntilStopsAfterTheDelimiter)
{
    ASSERT_TRUE(OpenAdapterLine());
    ASSERT_TRUE(m_pty.Send("OK\r\nAT"));
    EXPECT_EQ(m_port.ReadUntil('\n', kLongWaitMs), QByteArray("OK\r\n"));
    EXPECT_EQ(ReadFromPort(m_port, 2), QByteArray("AT"));

    // Without a delimiter it returns what came once the time is up.
    ASSERT_TRUE(m_pty.Send("AT"));
    EXPECT_EQ(m_port.ReadUntil('\n', 50), QByteArray("AT"));
}

// Unplugging the adapter (here: the peer closing the pseudo-terminal) must read as a closed
// port. Were it "ready" with nothing to read, the receive loop would spin at full load.
TEST_F(SerialPortTest, PeerClosingClosesThePortAndWaitNeverSpins)
{
    ASSERT_TRUE(OpenAdapterLine());
    m_pty.CloseSlave();

    std::atomic<WaitResult> result{WaitResult::DataReady};
    Clock::duration waited{};
    std::thread waiter([&] {
        const Clock::time_point start = Clock::now();
        result = m_port.Wait(kLongWaitMs);
        waited = Clock::now() - start;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_pty.CloseMaster();
    waiter.join();
    EXPECT_EQ(result, WaitResult::Closed);
    EXPECT_LT(waited, kPromptly);
    EXPECT_FALSE(m_port.IsOpen());
    EXPECT_FALSE(m_port.LastError().isEmpty());
    EXPECT_TRUE(m_port.LastError().contains(m_pty.SlaveName())) << m_port.LastError().toStdString();

    // Every later call fails at once instead of reporting data or success.
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(m_port.Wait(kLongWaitMs), WaitResult::Closed);
    }
    EXPECT_TRUE(m_port.Read(17).isEmpty());
    EXPECT_FALSE(m_port.Write("AT+AT\r\n"));
    EXPECT_FALSE(m_port.IsOpen());

    // The lost port closes and the same object opens a new line.
    m_port.Close();
    PtyPair next;
    ASSERT_TRUE(next.Valid());
    ASSERT_TRUE(m_port.Open(next.SlaveName(), kAdapterBaud, 8, SerialPort::StopBits::One,
                            SerialPort::Parity::None));
    EXPECT_TRUE(m_port.IsOpen());
    EXPECT_TRUE(m_port.LastError().isEmpty());
    ASSERT_TRUE(m_port.Write("AT+AT\r\n"));
    EXPECT_EQ(next.Receive(7), QByteArray("AT+AT\r\n"));
}

// Close from another thread must wake a waiting receive thread and a send thread stuck on a
// full buffer, and release the descriptor only after both have left it.
TEST_F(SerialPortTest, CloseWakesAWaiterAndABlockedWriter)
{
    ASSERT_TRUE(OpenAdapterLine());
    std::atomic<WaitResult> result{WaitResult::DataReady};
    std::atomic_bool writerEnded{false};
    Clock::time_point closedAt{};
    Clock::time_point waiterEnded{};
    std::thread waiter([&] {
        result = m_port.Wait(kLongWaitMs);
        waiterEnded = Clock::now();
    });
    // Nobody reads the master, so the writer soon blocks on a full buffer.
    std::thread writer([&] {
        const QByteArray block(4096, 'w');
        while (m_port.Write(block))
        {}
        writerEnded = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    closedAt = Clock::now();
    m_port.Close();
    waiter.join();
    writer.join();
    EXPECT_EQ(result, WaitResult::Closed);
    EXPECT_LT(waiterEnded - closedAt, kPromptly);
    EXPECT_TRUE(writerEnded);
    // The writer ended by the Close, not by running out of time.
    EXPECT_FALSE(m_port.LastError().contains("timed out")) << m_port.LastError().toStdString();
    EXPECT_FALSE(m_port.IsOpen());
}

// A device that takes nothing must not hang the send thread: Write fails with a time-out.
TEST_F(SerialPortTest, WriteToAPeerThatNeverReadsTimesOut)
{
    ASSERT_TRUE(OpenAdapterLine());
    const QByteArray block(1 << 20, 'w');
    EXPECT_FALSE(m_port.Write(block));
    EXPECT_TRUE(m_port.LastError().contains("timed out")) << m_port.LastError().toStdString();
    EXPECT_TRUE(m_port.IsOpen());
}

// Repeated opening and closing while a receive and a send thread run: clean under the
// sanitizers, and every thread ends when the port closes.
TEST_F(SerialPortTest, OpenCloseCyclesWhileThreadsUseThePort)
{
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(OpenAdapterLine()) << m_port.LastError().toStdString();
        std::atomic_bool stop{false};
        std::thread receiver([&] {
            while (!stop && m_port.Wait(6) != WaitResult::Closed)
            {
                m_port.Read(17 * 4);
            }
        });
        std::thread sender([&] {
            while (!stop && m_port.Write(QByteArray(17, 's')))
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        m_pty.Send(QByteArray(17 * 3, 'r'));
        m_pty.Receive(17);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (cycle % 2 == 0)
        {
            stop = true; // the engine's way: stop flag, join, then close
            receiver.join();
            sender.join();
            m_port.Close();
        }
        else
        {
            m_port.Close(); // the port closes under both threads
            stop = true;
            receiver.join();
            sender.join();
        }
        EXPECT_FALSE(m_port.IsOpen());
    }
}

TEST(SerialPortOpenTest, FailsWithAClearErrorAndStaysClosed)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    QTemporaryFile plainFile;
    ASSERT_TRUE(plainFile.open());

    struct Case
    {
        QString name;
        int baud;
        int dataBits;
        const char* expected; // part of the error text
    };
    const Case cases[] = {
        {QStringLiteral("/dev/does-not-exist-ttyUSB9"), kAdapterBaud, 8,
         "/dev/does-not-exist-ttyUSB9"},
        {plainFile.fileName(), kAdapterBaud, 8, "not a serial port"},
        {pty.SlaveName(), 12345, 8, "baud rate 12345"},
        {pty.SlaveName(), kAdapterBaud, 9, "9 data bits"},
        {QString(), kAdapterBaud, 8, "no port name"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        PosixSerialPort port;
        EXPECT_FALSE(port.Open(c.name, c.baud, c.dataBits, SerialPort::StopBits::One,
                               SerialPort::Parity::None));
        EXPECT_FALSE(port.IsOpen());
        EXPECT_TRUE(port.LastError().contains(QString::fromUtf8(c.expected)))
            << port.LastError().toStdString();
        EXPECT_TRUE(port.LastError().contains(c.name)) << port.LastError().toStdString();

        // Nothing pretends to work on the port that did not open.
        EXPECT_EQ(port.Wait(kLongWaitMs), WaitResult::Closed);
        EXPECT_FALSE(port.Write("AT"));
        EXPECT_TRUE(port.Read(17).isEmpty());
        EXPECT_EQ(port.BytesAvailable(), -1);
        EXPECT_FALSE(port.DiscardInput());
        port.Close();
    }
}

TEST(SerialPortFactoryTest, CreatesAClosedPort)
{
    const std::unique_ptr<SerialPort> port = CreateSerialPort();
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->IsOpen());
}

TEST(SerialPortNamesTest, MergesTheExtraPortsWithoutDuplicatesInOrder)
{
    struct Case
    {
        QStringList system;
        QString extra;
        QStringList expected;
    };
    const Case cases[] = {
        {{"/dev/ttyUSB0"}, "", {"/dev/ttyUSB0"}},
        {{}, "/dev/pts/3", {"/dev/pts/3"}},
        {{"/dev/ttyUSB0", "/dev/ttyS0"},
         "/dev/pts/3:/dev/pts/4",
         {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/pts/3", "/dev/pts/4"}},
        {{"/dev/ttyUSB0"}, "::/dev/pts/3::", {"/dev/ttyUSB0", "/dev/pts/3"}},
        {{"/dev/ttyUSB0"}, "/dev/pts/3:/dev/ttyUSB0:/dev/pts/3", {"/dev/ttyUSB0", "/dev/pts/3"}},
        {{"/dev/ttyUSB0", "/dev/ttyUSB0"}, " /dev/pts/3 \n", {"/dev/ttyUSB0", "/dev/pts/3"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extra.toStdString());
        EXPECT_EQ(MergePortNames(c.system, c.extra), c.expected);
    }
}

TEST(SerialPortNamesTest, RecognisesCh340ByUsbIdOrName)
{
    struct Case
    {
        quint16 vendorId;
        quint16 productId;
        const char* description;
        bool expected;
    };
    const Case cases[] = {
        {0x1A86, 0x7523, "USB Serial", true},
        {0, 0, "USB-SERIAL CH340", true},
        {0, 0, "usb-serial ch340 (COM3)", true},
        {0x1A86, 0x5523, "USB Serial", false}, // another product of the same vendor
        {0x0403, 0x6001, "FT232R USB UART", false},
        {0, 0, "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(IsCh340(c.vendorId, c.productId, QString::fromUtf8(c.description)), c.expected);
    }
}

// The simulated drive's pseudo-terminal is offered through the environment variable, both
// among all ports and among the adapters, once.
TEST(SerialPortNamesTest, OffersTheExtraPortsFromTheEnvironment)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    const QByteArray previous = qgetenv(kExtraPortsVariable);
    const bool hadPrevious = qEnvironmentVariableIsSet(kExtraPortsVariable);
    qputenv(kExtraPortsVariable, (pty.SlaveName() + ":" + pty.SlaveName()).toLocal8Bit());

    const QStringList all = SerialPortNames();
    const QStringList adapters = Ch340PortNames();
    EXPECT_EQ(all.count(pty.SlaveName()), 1) << all.join(' ').toStdString();
    EXPECT_EQ(adapters.count(pty.SlaveName()), 1) << adapters.join(' ').toStdString();
    EXPECT_EQ(all.back(), pty.SlaveName());

    if (hadPrevious)
    {
        qputenv(kExtraPortsVariable, previous);
    }
    else
    {
        qunsetenv(kExtraPortsVariable);
    }
}
