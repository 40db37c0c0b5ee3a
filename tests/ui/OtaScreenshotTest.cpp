/*
 * Drives the CAN and UART firmware pages through one full update each and saves a picture of each
 * finished page. A page factory handed to the main window replaces the file dialog and the port
 * list with fixed answers, so button clicks alone carry each run. The CAN page talks to a
 * simulated drive through the shared driver, while the UART page writes to a pseudo-terminal whose
 * master end the test reads and answers.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "ShotDir.h"
#include "ShotWindow.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PageFactory.h"
#include "ui/ota/Ota.h"
#include "ui/ota/OtaUart.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"

// Review pictures of the firmware pages at work, opened from the main window's buttons, as PNG,
// into the folder VANTRIQ_SCREENSHOT_DIR names (take them under xvfb-run for review), else into
// screenshots/ under the working directory: the CAN page after an update of the simulated drive,
// the UART page after writing an image to a pseudo-terminal that answered.
namespace {

constexpr int kLongWaitMs = 60000;

// The real pages, with a file dialog that answers with [in] path.
class ShotFactory : public PageFactory
{
public:
    ShotFactory(QString path, QString port) : m_path(std::move(path)), m_port(std::move(port)) {}
    QWidget* MakePage(ToolPage page, Motor_Driver& driver) override
    {
        // Both pages keep this picker, which reads m_path through this, so the factory must
        // outlive them.
        const FilePicker picker = [this](QWidget*, const QString&, const QString&) {
            return m_path;
        };
        if (page == ToolPage::Ota)
        {
            return new Ota(driver, picker);
        }
        if (page == ToolPage::OtaUart)
        {
            return new OtaUart(driver, picker, [this] { return QStringList{m_port}; });
        }
        return PageFactory::MakePage(page, driver);
    }

private:
    QString m_path;
    QString m_port;
};

void Click(QWidget* parent, const char* name)
{
    auto* button = parent->findChild<QAbstractButton*>(QString::fromLatin1(name));
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_NE(button, nullptr) << name;
    button->click();
    QApplication::processEvents();
}

TEST(OtaScreenshotTest, TheFirmwarePagesAtWork)
{
    Theme::Apply();
    QTemporaryDir dir;
    const QString previous = Global::SettingsFileForTest();
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    const QString image = dir.filePath(QStringLiteral("servo_fw_v2.3.1.bin"));
    {
        // The inner block destroys the QFile, which flushes and closes it before a page reads the
        // image. At 8 bytes a packet, 20000 bytes make 2500 packets.
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(20000, '\x5A'));
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The slave side can be opened only after both grantpt and unlockpt have succeeded.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));

    drivesim::DriveSim sim;
    const std::string path = sim.Start();
    ASSERT_FALSE(path.empty()) << sim.LastError();
    {
        Motor_Driver driver;
        // With the clock frozen at 1000, no engine timeout can run out while the pages work.
        driver.SetClockForTest([] { return std::uint64_t{1000}; });
        // Declared after the driver and before the window, so the window, which uses both, is
        // destroyed first.
        ShotFactory factory(image, slave);
        MainWindow window(driver, &factory);
        ASSERT_TRUE(ShowLinkedOverCan(driver, window, path, kLongWaitMs));

        Click(&window, "otaButton");
        WinTemplate* can = window.ToolWindow(ToolPage::Ota);
        ASSERT_NE(can, nullptr);
        auto* ota = qobject_cast<Ota*>(can->Panel());
        ASSERT_NE(ota, nullptr);
        // Browse comes first, since Start without a loaded image is refused.
        Click(ota, "btnBrowse");
        Click(ota, "btnStart");
        ASSERT_TRUE(QTest::qWaitFor([ota] { return !ota->Running(); }, kLongWaitMs));
        QTest::qWait(100);
        EXPECT_EQ(ota->InfoText(), Ota::kSuccessText);
        EXPECT_TRUE(SaveShot(*can, QStringLiteral("ota-can.png")));

        Click(&window, "btnOtaUart");
        WinTemplate* uartWindow = window.ToolWindow(ToolPage::OtaUart);
        ASSERT_NE(uartWindow, nullptr);
        auto* uart = qobject_cast<OtaUart*>(uartWindow->Panel());
        ASSERT_NE(uart, nullptr);
        // Refills the list from the factory's single port, so index 0 is the slave side.
        uart->ComboBoxPort_DropDownOpened2();
        uart->findChild<QComboBox*>(QStringLiteral("cboPort"))->setCurrentIndex(0);
        Click(uart, "btnOpenSerial");
        Click(uart, "btnBrowse");
        Click(uart, "btnStart");
        // The device takes the image and answers.
        qint64 taken = 0;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                char buffer[4096];
                // The master is non-blocking: read returns -1 once nothing is waiting, which ends
                // the loop and lets the page's events run. Reading has to go on during the run,
                // because a full terminal buffer would stall the page's write.
                for (ssize_t n = 0; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                {
                    taken += n;
                }
                return !uart->Running();
            },
            kLongWaitMs));
        EXPECT_EQ(uart->LastResult(), 1);
        // Sent only after the run has ended, because received text replaces the status line.
        ASSERT_EQ(::write(master, "OK\r\n", 4), 4);
        ASSERT_TRUE(QTest::qWaitFor(
            [uart] { return uart->InfoText().startsWith(OtaUart::kReceivedText); }, kLongWaitMs));
        QTest::qWait(100);
        EXPECT_TRUE(SaveShot(*uartWindow, QStringLiteral("ota-uart.png")));
        // The page gives up its port while the master is still open, so it sees no hang-up.
        window.close();
        driver.Close();
    }
    ::close(master);
    Global::SetSettingsFileForTest(previous);
}

} // namespace
