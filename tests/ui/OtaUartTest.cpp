#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "OtaTestImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "device/engine/Motor_Driver.h"
#include "ui/ota/OtaUart.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/DropDownComboBox.h"

// The UART firmware page over a pseudo-terminal pair: the page opens the slave side as its
// serial port, the test plays the device on the master side.
namespace {

constexpr int kLongWaitMs = 30000;

// The device's side of the line.
class PtyPair
{
public:
    PtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
        {
            m_slaveName = QString::fromLocal8Bit(::ptsname(m_master));
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PtyPair() { CloseMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const QString& SlaveName() const { return m_slaveName; }
    // Takes what the page sent so far.
    QByteArray Read()
    {
        QByteArray out;
        char buffer[4096];
        for (;;)
        {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
            {
                return out;
            }
            out.append(buffer, n);
        }
    }
    bool Write(const QByteArray& bytes)
    {
        return ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size())) ==
               bytes.size();
    }
    // The device goes away.
    void CloseMaster()
    {
        if (m_master >= 0)
        {
            ::close(m_master);
            m_master = -1;
        }
    }

private:
    int m_master = -1;
    QString m_slaveName;
};

// Records every Qt warning about threads (a QObject used from a thread it does not live in).
class ThreadWarnings
{
public:
    ThreadWarnings() { m_previous = qInstallMessageHandler(&ThreadWarnings::Handle); }
    ~ThreadWarnings() { qInstallMessageHandler(m_previous); }
    static int Count() { return s_count.load(); }

private:
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        if (text.contains(QStringLiteral("thread"), Qt::CaseInsensitive))
        {
            s_count.fetch_add(1);
        }
    }
    static inline std::atomic<int> s_count{0};
    QtMessageHandler m_previous = nullptr;
};

class OtaUartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.SlaveName().isEmpty()) << "no pseudo-terminal";
        ports = {QStringLiteral("/dev/does-not-exist-ttyX"), pty.SlaveName()};
        Build();
    }
    // A new page in a new tool window, as the main window builds one; [in] drain: the wait for
    // the line (null: the system's).
    void Build(OtaUart::Drainer drain = {})
    {
        page = new OtaUart(
            driver, [this](QWidget*, const QString&, const QString&) { return chosen; },
            [this] { return ports; }, std::move(drain));
        window = std::make_unique<WinTemplate>(page, QStringLiteral("固件升级"), 520, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Closes the tool window as its title bar does; the page stays alive, hidden, as in the
    // main window.
    void CloseWindow()
    {
        window->close();
        QApplication::processEvents();
        closed.push_back(std::move(window));
    }

    template <class T>
    T* Find(const char* name) const
    {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    QString Info() const { return Find<QLabel>("txbInfo")->text(); }
    QString Caption() const { return Find<QPushButton>("btnOpenSerial")->text(); }
    // Opens the list (which refills it) and picks [in] index.
    void Select(int index)
    {
        auto* box = Find<DropDownComboBox>("cboPort");
        page->ComboBoxPort_DropDownOpened2();
        box->setCurrentIndex(index);
    }
    void ClickOpen()
    {
        Find<QPushButton>("btnOpenSerial")->click();
        QApplication::processEvents();
    }
    void Load(const QByteArray& bytes)
    {
        chosen = dir.filePath(QStringLiteral("fw.bin"));
        QFile file(chosen);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        Find<QPushButton>("btnBrowse")->click();
        QApplication::processEvents();
    }
    bool Run()
    {
        Find<QPushButton>("btnStart")->click();
        return QTest::qWaitFor([this] { return !page->Running(); }, kLongWaitMs);
    }

    PtyPair pty;
    QTemporaryDir dir;
    QString chosen;
    QStringList ports;
    Motor_Driver driver;
    OtaUart* page = nullptr;
    std::unique_ptr<WinTemplate> window;
    std::vector<std::unique_ptr<WinTemplate>> closed;
};

// A drain the test lets go: it blocks until Release, then tells [in] Result.
class HeldDrain
{
public:
    OtaUart::Drainer Drainer()
    {
        return [this](qintptr handle) {
            handles.push_back(handle);
            return std::function<bool()>([this] {
                std::unique_lock lock(m_mutex);
                m_entered = true;
                m_cv.wait(lock, [this] { return m_released; });
                return m_result;
            });
        };
    }
    bool Entered()
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    void Release(bool result)
    {
        std::lock_guard lock(m_mutex);
        m_result = result;
        m_released = true;
        m_cv.notify_all();
    }
    ~HeldDrain() { Release(false); }

    std::vector<qintptr> handles; // UI thread

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_entered = false;
    bool m_released = false;
    bool m_result = false;
};

TEST_F(OtaUartTest, TheImageArrivesWholeInOneWriteOnThePagesThread)
{
    ThreadWarnings warnings;
    std::mutex mutex;
    std::set<QThread*> portThreads; // guarded by mutex
    const auto note = [&] {
        std::lock_guard lock(mutex);
        portThreads.insert(QThread::currentThread());
    };
    QObject::connect(&page->Port(), &QSerialPort::bytesWritten, page, note, Qt::DirectConnection);
    QObject::connect(&page->Port(), &QSerialPort::readyRead, page, note, Qt::DirectConnection);

    Select(1);
    ClickOpen();
    ASSERT_TRUE(page->PortOpened()) << Info().toStdString();
    EXPECT_EQ(page->Port().baudRate(), OtaUart::kBaud);
    EXPECT_EQ(page->Port().dataBits(), QSerialPort::Data8);
    EXPECT_EQ(page->Port().parity(), QSerialPort::NoParity);
    EXPECT_EQ(page->Port().stopBits(), QSerialPort::OneStop);
    EXPECT_EQ(page->Port().flowControl(), QSerialPort::NoFlowControl);

    const QByteArray image = OtaTestImage(3000);
    Load(image);
    EXPECT_EQ(Find<QProgressBar>("progress")->maximum(), 375);
    Find<QPushButton>("btnStart")->click();
    QApplication::processEvents();
    EXPECT_EQ(Info(), OtaUart::kRunningText);
    // Busy while sending.
    EXPECT_EQ(Find<QProgressBar>("progress")->maximum(), 0);
    EXPECT_FALSE(Find<QPushButton>("btnStart")->isEnabled());

    QByteArray received;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            received += pty.Read();
            return !page->Running() && received.size() >= image.size();
        },
        kLongWaitMs));
    QTest::qWait(50);
    received += pty.Read();
    EXPECT_EQ(received, image);
    EXPECT_EQ(page->LastResult(), 1);
    EXPECT_EQ(Info(), OtaUart::kSuccessText);
    EXPECT_EQ(page->BarLook().Background, OtaBarLook::kGreen);
    EXPECT_EQ(page->BarLook().Foreground, OtaBarLook::kGreen);
    EXPECT_EQ(Find<QProgressBar>("progress")->maximum(), 375);
    EXPECT_TRUE(Find<QPushButton>("btnStart")->isEnabled());

    // Only the page's own thread touched the port.
    ASSERT_TRUE(pty.Write("OK"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return Info() != OtaUart::kSuccessText; }, kLongWaitMs));
    std::lock_guard lock(mutex);
    EXPECT_EQ(portThreads, std::set<QThread*>{page->thread()});
    EXPECT_EQ(page->Port().thread(), page->thread());
    EXPECT_EQ(ThreadWarnings::Count(), 0);
}

TEST_F(OtaUartTest, ReceivedBytesShowAsAsciiTextReplacingTheStatusLine)
{
    Select(1);
    ClickOpen();
    ASSERT_TRUE(page->PortOpened());
    struct Case
    {
        QByteArray sent;
        const char* shown;
    };
    const Case cases[] = {
        {"OK", "串口接收: OK"},
        {QByteArray("A\xC8\x7F"
                    "B",
                    4),
         "串口接收: A?\x7F"
         "B"},
    };
    for (const Case& c : cases)
    {
        const QString expected = QString::fromUtf8(c.shown);
        ASSERT_TRUE(pty.Write(c.sent));
        EXPECT_TRUE(QTest::qWaitFor([&] { return Info() == expected; }, kLongWaitMs))
            << Info().toStdString();
    }
    EXPECT_EQ(OtaUart::AsciiText(QByteArray("\x80\xFF\x00z", 4)),
              QStringLiteral("??") + QChar(0) + QStringLiteral("z"));
}

TEST_F(OtaUartTest, OpenAndCloseShowTheirTextsAndCaptions)
{
    // No port chosen: said at once, without waiting for queued changes.
    Find<QPushButton>("btnOpenSerial")->click();
    EXPECT_EQ(Info(), OtaUart::kNoPortText);

    // A port that cannot be opened says why and stays closed.
    Select(0);
    ClickOpen();
    EXPECT_TRUE(Info().startsWith(OtaUart::kOpenFailedText)) << Info().toStdString();
    EXPECT_GT(Info().size(), OtaUart::kOpenFailedText.size());
    EXPECT_FALSE(page->PortOpened());
    EXPECT_EQ(Caption(), OtaUart::kOpenCaption);

    Select(1);
    ClickOpen();
    EXPECT_EQ(Info(), OtaUart::kOpenedText);
    EXPECT_EQ(Caption(), OtaUart::kCloseCaption);
    EXPECT_TRUE(page->Port().isOpen());
    // Another name chosen while open does not move the open port.
    const QString opened = page->Port().portName();
    Select(0);
    EXPECT_EQ(page->Port().portName(), opened);
    EXPECT_TRUE(page->Port().isOpen());

    ClickOpen();
    EXPECT_EQ(Info(), OtaUart::kClosedText);
    EXPECT_EQ(Caption(), OtaUart::kOpenCaption);
    EXPECT_FALSE(page->Port().isOpen());
    EXPECT_FALSE(page->PortOpened());

    // The list is refilled every time it opens.
    ports.push_back(QStringLiteral("/dev/ttyNEW"));
    Select(2);
    EXPECT_EQ(Find<DropDownComboBox>("cboPort")->count(), 3);
    EXPECT_EQ(Find<DropDownComboBox>("cboPort")->currentText(), QStringLiteral("/dev/ttyNEW"));
}

TEST_F(OtaUartTest, FailedRunsShowFailureInRed)
{
    Load(OtaTestImage(64));
    struct Case
    {
        const char* name;
        int index; // the chosen port, -1 for none
        int result;
    };
    const Case cases[] = {
        {"no port chosen", -1, -1},
        {"a port chosen but never opened", 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Select(c.index);
        ASSERT_TRUE(Run());
        EXPECT_EQ(page->LastResult(), c.result);
        EXPECT_EQ(Info(), OtaUart::kFailureText);
        EXPECT_EQ(page->BarLook().Foreground, OtaBarLook::kRed);
        EXPECT_EQ(page->BarLook().Background, OtaBarLook::kRed);
        EXPECT_TRUE(Find<QPushButton>("btnStart")->isEnabled());
    }
    EXPECT_TRUE(pty.Read().isEmpty());
}

TEST_F(OtaUartTest, ALostDeviceFreesTheOpenButton)
{
    Select(1);
    ClickOpen();
    ASSERT_TRUE(page->PortOpened());
    // The line hangs up: reads fail from now on.
    pty.CloseMaster();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page->PortOpened(); }, kLongWaitMs));
    QApplication::processEvents();
    EXPECT_EQ(Caption(), OtaUart::kOpenCaption);
    EXPECT_FALSE(page->Port().isOpen());
}

TEST_F(OtaUartTest, TheBarFollowsACanUpdateRunElsewhere)
{
    Load(OtaTestImage(80)); // 10 packets
    std::thread updater([this] {
        driver.Data.OtaState.set_OtaProgress(7);
        driver.OnOtaProgress.Raise(&driver.Data.OtaState);
    });
    updater.join();
    EXPECT_TRUE(QTest::qWaitFor([this] { return Find<QProgressBar>("progress")->value() == 7; },
                                kLongWaitMs));
    EXPECT_EQ(Find<QProgressBar>("progress")->maximum(), 10);
}

// The verdict follows the last byte leaving the line, not the system taking it: while the drain
// waits the page still says "升级中..."; a drain that fails is a failed run.
TEST_F(OtaUartTest, TheVerdictWaitsUntilTheLineHasSentTheLastByte)
{
    for (const bool drained : {true, false})
    {
        SCOPED_TRACE(drained ? "drained" : "the drain fails");
        HeldDrain held;
        CloseWindow();
        Build(held.Drainer());
        Select(1);
        ClickOpen();
        ASSERT_TRUE(page->PortOpened()) << Info().toStdString();
        const QByteArray image = OtaTestImage(2000);
        Load(image);
        QTest::mouseClick(Find<QPushButton>("btnStart"), Qt::LeftButton);

        QByteArray received;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                received += pty.Read();
                return held.Entered() && received.size() >= image.size();
            },
            kLongWaitMs));
        QApplication::processEvents();
        EXPECT_EQ(received, image);
        // The drain waits on the port the page opened.
        EXPECT_EQ(held.handles, std::vector<qintptr>{static_cast<qintptr>(page->Port().handle())});
        EXPECT_TRUE(page->Running());
        EXPECT_EQ(Info(), OtaUart::kRunningText);
        EXPECT_FALSE(Find<QPushButton>("btnStart")->isEnabled());

        held.Release(drained);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page->Running(); }, kLongWaitMs));
        QApplication::processEvents();
        EXPECT_EQ(page->LastResult(), drained ? 1 : 0);
        EXPECT_EQ(Info(), drained ? OtaUart::kSuccessText : OtaUart::kFailureText);
        EXPECT_EQ(page->BarLook().Foreground, drained ? OtaBarLook::kGreen : OtaBarLook::kRed);
    }
}

// The main window keeps a closed tool window's page alive and builds a new one for the reopened
// window: the closed page lets its port go, so the new page opens it again. A window closed
// while a write drains lets the port go once the verdict is in.
TEST_F(OtaUartTest, AClosedWindowReleasesItsPortSoTheReopenedWindowOpensItAgain)
{
    Select(1);
    ClickOpen();
    ASSERT_TRUE(page->PortOpened()) << Info().toStdString();
    OtaUart* first = page;
    CloseWindow();
    EXPECT_FALSE(first->Port().isOpen());
    EXPECT_FALSE(first->PortOpened());

    HeldDrain held;
    Build(held.Drainer());
    Select(1);
    ClickOpen();
    ASSERT_TRUE(page->PortOpened()) << Info().toStdString();
    EXPECT_EQ(Info(), OtaUart::kOpenedText);
    EXPECT_EQ(Caption(), OtaUart::kCloseCaption);

    // Closed while its image drains: the write ends whole, then the port goes.
    const QByteArray image = OtaTestImage(800);
    Load(image);
    QTest::mouseClick(Find<QPushButton>("btnStart"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.Entered(); }, kLongWaitMs));
    OtaUart* second = page;
    CloseWindow();
    EXPECT_TRUE(second->Port().isOpen());
    held.Release(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second->Port().isOpen(); }, kLongWaitMs));
    EXPECT_EQ(second->LastResult(), 1);
    QApplication::processEvents();
    EXPECT_EQ(second->InfoText(), OtaUart::kClosedText);
    QByteArray received;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            received += pty.Read();
            return received.size() >= image.size();
        },
        kLongWaitMs));
    EXPECT_EQ(received, image);

    // And the third window opens it as well, and sends through it.
    Build();
    Select(1);
    ClickOpen();
    ASSERT_TRUE(page->PortOpened()) << Info().toStdString();
    Load(OtaTestImage(64));
    Find<QPushButton>("btnStart")->click();
    received.clear();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            received += pty.Read();
            return !page->Running();
        },
        kLongWaitMs));
    EXPECT_EQ(page->LastResult(), 1);
    QTest::qWait(50);
    received += pty.Read();
    EXPECT_EQ(received, OtaTestImage(64));
}

} // namespace
