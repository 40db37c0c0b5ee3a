#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../unit/EthercatTestSupport.h"
#include "DriveSimPage.h"
#include "ToolButtons.h"
#include "bus/EthLockGuard.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "core/TickMs.h"
#include "device/engine/CspTestRun.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/StepTestRun.h"
#include "drive/DriveSim.h"
#include "records/StepTest.h"
#include "ui/device/UcDevControl.h"
#include "ui/device/UcTestStep.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PageFactory.h"
#include "ui/motioncontrol/MotionControl.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/Toast.h"
#include "ui/tools/WinPrompt.h"

// The emergency stop of the main window against the simulated master library (EtherCAT) and the
// simulated drive (CAN): its button, Escape in every window, and what closing a tool window and
// quitting the tool stop.

namespace {

using namespace std::chrono_literals;
using drivesim::DriveSim;
using drivesim::Received;

// Generous: these bounds tell "happened" from "hung", never measure speed.
constexpr int kLongWaitMs = 15000;

// The SDO writes the simulated master library was asked for, in order.
std::vector<std::string> SdoWrites(const SimControl& sim)
{
    std::vector<std::string> out;
    for (const std::string& line : sim.Calls())
    {
        if (line.rfind("sdo_iWrite", 0) == 0)
        {
            out.push_back(line);
        }
    }
    return out;
}

const std::vector<std::string> kEthStopWrites = {"sdo_iWrite 1 0x60FF:00 0 -> 1",
                                                 "sdo_iWrite 1 0x6071:00 0 -> 1",
                                                 "sdo_iWrite 1 0x6040:00 6 -> 1"};

class StopTestBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousFile = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(m_dir.filePath(QStringLiteral("settings.ini")));
        // A notice must not expire while a loaded machine is still on its way to the next one.
        ToastHost::SetExpiryMsForTest(4 * kLongWaitMs);
    }
    void TearDown() override
    {
        ToastHost::SetExpiryMsForTest(0);
        m_window.reset();
        m_driver.Close();
        Global::SetSettingsFileForTest(m_previousFile);
    }

    MainWindow& Make()
    {
        m_window = std::make_unique<MainWindow>(m_driver, &m_factory);
        return *m_window;
    }

    // Presses the emergency stop and waits until its link work has ended.
    void PressStop()
    {
        QSignalSpy done(m_window.get(), &MainWindow::EmergencyStopDone);
        m_window->findChild<QAbstractButton*>(QStringLiteral("btnEStop"))->click();
        if (done.count() == 0)
        {
            ASSERT_TRUE(done.wait(kLongWaitMs));
        }
        EXPECT_EQ(m_window->EmergencyStopsRunning(), 0);
    }

    QStringList ToastTexts() const
    {
        QStringList out;
        for (Toast* toast : ToastHost::For(m_window.get())->Toasts())
        {
            QStringList parts;
            for (QLabel* label : toast->findChildren<QLabel*>())
            {
                parts << label->text();
            }
            out << parts.join(QLatin1Char(' '));
        }
        return out;
    }

    QTemporaryDir m_dir;
    QString m_previousFile;
    Motor_Driver m_driver;
    PageFactory m_factory;
    std::unique_ptr<MainWindow> m_window;
};

// ---- EtherCAT ----

class EthStopTest : public StopTestBase
{
protected:
    void SetUp() override
    {
        StopTestBase::SetUp();
        ASSERT_TRUE(m_sim.Open(VANTRIQ_SIM_ETHERCAT_LIBRARY)) << dlerror();
        Ethercat::SetLibraryPath(QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_LIBRARY));
        m_sim.reset();
        m_sim.set_slave_count(1);
        {
            EthLockGuard guard(m_driver.EthLock);
            int count = 0;
            QStringList names;
            ASSERT_GT(Ethercat::inits(guard, QStringLiteral("sim-eth0"), count, names), 0);
        }
        m_sim.set_object(1, 0x60FF, 0, 4000);
        m_sim.clear_calls();
        m_driver.EthConnected.store(true);
        Make();
    }
    void TearDown() override
    {
        StopTestBase::TearDown();
        m_sim.reset();
        Ethercat::SetLibraryPath({});
        if (m_sim.handle != nullptr)
        {
            dlclose(m_sim.handle);
        }
    }

    std::vector<std::string> Writes() const { return SdoWrites(m_sim); }

    SimControl m_sim;
};

TEST_F(EthStopTest, WritesTheStopToSlaveOneAndReleasesTheBus)
{
    m_window->StepModel()->set_Start(true);
    PressStop();
    EXPECT_FALSE(m_window->StepModel()->Start());
    EXPECT_EQ(Writes(), (std::vector<std::string>{"sdo_iWrite 1 0x60FF:00 0 -> 1",
                                                  "sdo_iWrite 1 0x6071:00 0 -> 1",
                                                  "sdo_iWrite 1 0x6040:00 6 -> 1"}));
    EXPECT_EQ(m_driver.EthLock.available(), 1);
    EXPECT_TRUE(ToastTexts().isEmpty());
}

// Whatever ConnectType says: the connection page sets CAN or EtherCAT, the bus stays connected.
TEST_F(EthStopTest, StopsTheBusAlsoWhileTheLayoutIsCan)
{
    m_driver.set_ConnectType(1);
    m_driver.OnCommunicate.Raise(1);
    PressStop();
    EXPECT_EQ(Writes().size(), 3u);
}

TEST_F(EthStopTest, AFailedWriteIsNotifiedAndLogged)
{
    m_sim.fail_object(1, 0x6071, 0, 0, 1);
    PressStop();
    EXPECT_EQ(Writes().size(), 3u);
    EXPECT_EQ(m_driver.EthLock.available(), 1);
    const QStringList toasts = ToastTexts();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_TRUE(toasts[0].contains(QStringLiteral("0x6071"))) << toasts[0].toStdString();
    EXPECT_FALSE(toasts[0].contains(QStringLiteral("0x60FF")));
    EXPECT_TRUE(Global::LogLines().Lines().last().contains(QStringLiteral("急停写入失败")));
}

// A holder that does not yield (a download, a bulk write that never looks at the request)
// keeps the bus: the user hears at once that the stop is pending, nothing is written while the
// holder has the bus, and the stop goes out the moment it lets go, with a notice that it did.
TEST_F(EthStopTest, ABusyBusDelaysTheStopButNeverDropsIt)
{
    auto holder = std::make_unique<EthLockGuard>(m_driver.EthLock);
    QSignalSpy done(m_window.get(), &MainWindow::EmergencyStopDone);
    m_window->findChild<QAbstractButton*>(QStringLiteral("btnEStop"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(ToastTexts().size(), 1, kLongWaitMs);
    EXPECT_TRUE(ToastTexts()[0].contains(QStringLiteral("急停等待中")))
        << ToastTexts()[0].toStdString();
    // Well past the notice the stop still waits, with its request up for the holder to see.
    QTest::qWait(200);
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(m_window->EmergencyStopsRunning(), 1);
    EXPECT_EQ(m_driver.EthAbortRequests.load(), 1);
    EXPECT_TRUE(Writes().empty());

    holder.reset();
    ASSERT_TRUE(done.wait(kLongWaitMs));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"sdo_iWrite 1 0x60FF:00 0 -> 1",
                                                  "sdo_iWrite 1 0x6071:00 0 -> 1",
                                                  "sdo_iWrite 1 0x6040:00 6 -> 1"}));
    QTRY_COMPARE_WITH_TIMEOUT(ToastTexts().size(), 2, kLongWaitMs);
    const QStringList toasts = ToastTexts();
    EXPECT_TRUE(toasts[0].contains(QStringLiteral("急停等待中")));
    EXPECT_TRUE(toasts[1].contains(QStringLiteral("急停已发出"))) << toasts[1].toStdString();
    EXPECT_EQ(m_driver.EthAbortRequests.load(), 0);
    EXPECT_EQ(m_driver.EthLock.available(), 1);
}

// A stop that waited and then found a write refused says so, not that it was sent.
TEST_F(EthStopTest, AFailedWriteAfterTheWaitIsNotifiedAsAFailure)
{
    m_sim.fail_object(1, 0x6040, 0, 0, 1);
    auto holder = std::make_unique<EthLockGuard>(m_driver.EthLock);
    QSignalSpy done(m_window.get(), &MainWindow::EmergencyStopDone);
    m_window->findChild<QAbstractButton*>(QStringLiteral("btnEStop"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(ToastTexts().size(), 1, kLongWaitMs);
    holder.reset();
    ASSERT_TRUE(done.wait(kLongWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(ToastTexts().size(), 2, kLongWaitMs);
    const QString last = ToastTexts()[1];
    EXPECT_TRUE(last.contains(QStringLiteral("急停写入失败"))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("0x6040")));
    EXPECT_FALSE(last.contains(QStringLiteral("急停已发出")));
}

// ---- CAN ----

class CanStopTest : public StopTestBase
{
protected:
    void SetUp() override
    {
        StopTestBase::SetUp();
        // The debug switch keeps the link from being dropped and initialised again (with its own
        // resets) while the test counts the stop's resets.
        Global::SetIsDebug(true);
        const std::string path = m_sim.Start();
        ASSERT_FALSE(path.empty()) << m_sim.LastError();
        ASSERT_TRUE(m_driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                  SerialPort::StopBits::One, SerialPort::Parity::None));
        ASSERT_TRUE(WaitUntil([this] { return m_driver.CommOK(); }));
        // The link initialisation resets the drive too: the stop's resets are counted after it.
        ASSERT_TRUE(WaitUntil([this] {
            const Motor_Init& init = m_driver.Data.InitState;
            return !init.IsInit() && init.Step() >= INIT_STEP::初始化失败;
        }));
        Make();
        m_sim.ClearReceived();
        // The communication log stamps each request as it is queued: the stop's pacing is
        // read there, free of when the send thread and the simulator got to run.
        m_driver.set_LogCmdPack(true);
        m_driver.LogClear();
    }

    static bool WaitUntil(const std::function<bool()>& pred)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
        while (!pred())
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return false;
            }
            QTest::qWait(2);
        }
        return true;
    }

    std::vector<Received> FramesOf(CANCOM_MODE type) const
    {
        std::vector<Received> out;
        for (const Received& r : m_sim.ReceivedLog())
        {
            if (r.What == Received::Kind::Frame && r.Type == static_cast<int>(type))
            {
                out.push_back(r);
            }
        }
        return out;
    }

    // The stop's five resets of the current drive reached the drive, queued 20 ms and more
    // apart (a lower bound: sleeps only ever last longer).
    void ExpectResetSequence()
    {
        ASSERT_TRUE(WaitUntil([this] { return FramesOf(CANCOM_MODE::RESET).size() >= 5; }));
        QTest::qWait(100);
        const std::vector<Received> resets = FramesOf(CANCOM_MODE::RESET);
        ASSERT_EQ(resets.size(), 5u);
        for (const Received& r : resets)
        {
            EXPECT_EQ(r.DeviceId, m_driver.DevID.load());
            ASSERT_FALSE(r.Data.empty());
            EXPECT_EQ(r.Data[0], 0); // no fault clearing: a plain stop
        }
        const QString reset = QString::fromStdString(
            Motor_CanFrame(m_driver.DevID.load(), m_driver.HostID.load(), CANCOM_MODE::RESET)
                .ToString());
        std::vector<double> queuedAt; // ms since the first line of the log
        double at = 0.0;
        for (int i = 0; i < m_driver.LogList().Count(); ++i)
        {
            const XString& line = m_driver.LogList().At(i);
            at += i == 0 ? 0.0 : line.DeltaTime;
            if (line.Desc == QStringLiteral(">>") && line.Text == reset)
            {
                queuedAt.push_back(at);
            }
        }
        ASSERT_EQ(queuedAt.size(), 5u);
        EXPECT_GE(queuedAt.back() - queuedAt.front(), 4 * 20.0 - 1e-6);
    }

    void TearDown() override
    {
        StopTestBase::TearDown();
        Global::SetIsDebug(false);
    }

    DriveSim m_sim;
};

// Closing while the link's threads run and tool windows are open: the tool windows close, the
// link closes with every engine thread joined, and the window reports that the run may end.
TEST_F(CanStopTest, ClosingWithTheLinkUpAndToolWindowsOpenEndsCleanly)
{
    m_window->show();
    for (const char* name : {"btnComm", "btnMotorParamEth", "btnOsc", "btnMoveCon", "otaButton"})
    {
        m_window->findChild<QAbstractButton*>(QString::fromLatin1(name))->click();
    }
    ASSERT_NE(m_window->ToolWindow(ToolPage::Communication), nullptr);
    m_window->StepModel()->set_Start(true);
    QSignalSpy closed(m_window.get(), &MainWindow::Closed);
    EXPECT_TRUE(m_window->close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(m_window->ToolWindow(ToolPage::Communication), nullptr);
    EXPECT_EQ(m_window->ToolWindow(ToolPage::UcOscView), nullptr);
    EXPECT_FALSE(m_window->StepModel()->Start());
    EXPECT_FALSE(m_driver.IsOpen());
    EXPECT_EQ(m_driver.ThreadsRunning(), 0);
}

TEST_F(CanStopTest, SendsTheResetSequence)
{
    PressStop();
    ExpectResetSequence();
}

// The curve-following stream holds the send thread while it runs: the stop switches it off, so
// the resets go out long before 5 000 positions would have.
TEST_F(CanStopTest, ResetsReachTheDriveDuringAFastStream)
{
    constexpr int kPositions = 5000;
    const std::uint8_t position[4] = {0, 0, 0x80, 0x3F};
    for (int i = 0; i < kPositions; ++i)
    {
        m_driver.WriteSdoParameter(m_driver.DevID.load(), 0x7016, 0, position, false, true);
    }
    m_driver.FastPeriodMs.store(2);
    m_driver.FastMode.store(true);
    ASSERT_TRUE(WaitUntil([this] { return FramesOf(CANCOM_MODE::SDO_WRITE).size() >= 20; }));
    PressStop();
    EXPECT_FALSE(m_driver.FastMode.load());
    ExpectResetSequence();
    EXPECT_LT(FramesOf(CANCOM_MODE::SDO_WRITE).size(), static_cast<size_t>(kPositions));
}

// A rebuilt connection page puts the layout back to EtherCAT while the CAN port stays open: the
// stop still reaches the CAN drive.
TEST_F(CanStopTest, StopsTheDriveAfterTheConnectionPageWasRebuilt)
{
    m_driver.set_ConnectType(2);
    m_driver.OnCommunicate.Raise(2);
    PressStop();
    ExpectResetSequence();
}

// Quitting with the close button while a curve streams: the stream ends, the run is joined, and
// the emergency stop's resets and the run's own final one reach the drive before the port closes,
// with no position of the curve after them.
TEST_F(CanStopTest, QuittingDuringACurveStreamResetsTheDriveBeforeThePortCloses)
{
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    constexpr int kPositions = 3000;
    std::vector<double> positions;
    for (int i = 0; i < kPositions; ++i)
    {
        positions.push_back(i * 1e-4);
    }
    CspTestRun run(m_driver);
    CspTraceSetup trace;
    ASSERT_TRUE(run.Begin(positions, 10, trace, {}, {}));
    ASSERT_TRUE(WaitUntil([this] { return m_driver.FastMode.load(); }));
    ASSERT_TRUE(WaitUntil([this] { return FramesOf(CANCOM_MODE::SDO_WRITE).size() >= 20; }));
    m_sim.ClearReceived();

    QSignalSpy closed(m_window.get(), &MainWindow::Closed);
    QTest::mouseClick(m_window->findChild<QAbstractButton*>(QStringLiteral("btnWinClose")),
                      Qt::LeftButton);
    ASSERT_EQ(closed.count(), 1);
    EXPECT_FALSE(run.Running()) << "the run was joined before the port closed";
    EXPECT_FALSE(m_driver.FastMode.load());
    EXPECT_FALSE(m_driver.IsOpen());
    ASSERT_TRUE(WaitUntil([this] { return FramesOf(CANCOM_MODE::RESET).size() >= 5; }));
    QTest::qWait(100);
    // The emergency stop's five, and the run's own as it ended (unless its stop already held it).
    EXPECT_GE(FramesOf(CANCOM_MODE::RESET).size(), 5u);
    EXPECT_LE(FramesOf(CANCOM_MODE::RESET).size(), 6u);
    EXPECT_LT(FramesOf(CANCOM_MODE::SDO_WRITE).size(), static_cast<size_t>(kPositions));
    // No position of the curve reached the drive after the first reset.
    bool reset = false;
    for (const Received& r : m_sim.ReceivedLog())
    {
        if (r.What != Received::Kind::Frame)
        {
            continue;
        }
        reset = reset || r.Type == static_cast<int>(CANCOM_MODE::RESET);
        EXPECT_FALSE(reset && r.Type == static_cast<int>(CANCOM_MODE::SDO_WRITE))
            << "a curve position after the reset";
    }
}

// ---- Both links ----

// A CAN drive on the simulated drive and an EtherCAT slave on the simulated master library, both
// up, with the real pages in the tool windows.
class BothLinksStopTest : public CanStopTest
{
protected:
    void SetUp() override
    {
        CanStopTest::SetUp();
        ASSERT_TRUE(m_eth.Open(VANTRIQ_SIM_ETHERCAT_LIBRARY)) << dlerror();
        Ethercat::SetLibraryPath(QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_LIBRARY));
        m_eth.reset();
        m_eth.set_slave_count(1);
        {
            EthLockGuard guard(m_driver.EthLock);
            int count = 0;
            QStringList names;
            ASSERT_GT(Ethercat::inits(guard, QStringLiteral("sim-eth0"), count, names), 0);
        }
        m_eth.clear_calls();
        m_driver.EthConnected.store(true);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void TearDown() override
    {
        CanStopTest::TearDown();
        m_eth.reset();
        Ethercat::SetLibraryPath({});
        if (m_eth.handle != nullptr)
        {
            dlclose(m_eth.handle);
        }
    }

    // Opens the page's window with its tool-bar button and makes it the active window.
    WinTemplate* OpenActive(ToolPage page, const char* button)
    {
        m_window->findChild<QAbstractButton*>(QString::fromLatin1(button))->click();
        WinTemplate* tool = m_window->ToolWindow(page);
        EXPECT_NE(tool, nullptr);
        if (tool != nullptr)
        {
            tool->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(tool));
        }
        return tool;
    }

    // Where a key typed into [in] window goes: its focused widget, else the window.
    static QWidget* FocusIn(QWidget* window)
    {
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr && focus->window() == window ? focus : window;
    }

    void ForgetTraffic()
    {
        m_sim.ClearReceived();
        m_driver.LogClear();
        m_eth.clear_calls();
    }

    SimControl m_eth;
};

// Escape typed into the focused widget of the main window and of every tool window opened
// through its button is the emergency stop on both links; no tool window closes on it.
TEST_F(BothLinksStopTest, EscapeInEveryWindowStopsBothLinks)
{
    // The button says so.
    const QString tip =
        m_window->findChild<QAbstractButton*>(QStringLiteral("btnEStop"))->toolTip();
    EXPECT_TRUE(tip.contains(QStringLiteral("Esc"))) << tip.toStdString();
    std::vector<std::pair<const char*, QWidget*>> windows = {{"main window", m_window.get()}};
    for (const auto& [page, button] : kToolButtons)
    {
        SCOPED_TRACE(button);
        WinTemplate* tool = OpenActive(page, button);
        ASSERT_NE(tool, nullptr);
        windows.emplace_back(button, tool);
    }
    for (const auto& [name, window] : windows)
    {
        SCOPED_TRACE(name);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        // Whatever the page asked for while it opened is on the wire before the stop is counted.
        QTest::qWait(200);
        ForgetTraffic();
        QSignalSpy done(m_window.get(), &MainWindow::EmergencyStopDone);
        QTest::keyClick(FocusIn(window), Qt::Key_Escape);
        ASSERT_TRUE(done.count() > 0 || done.wait(kLongWaitMs));
        ExpectResetSequence();
        EXPECT_EQ(SdoWrites(m_eth), kEthStopWrites);
        EXPECT_TRUE(window->isVisible()) << "Escape closed the window";
    }
}

// Escape in what opens over a tool window keeps its own meaning and stops nothing: a message
// box and the tool's own message box answer their cancel button, a file dialog is cancelled, an
// open drop-down list closes.
TEST_F(BothLinksStopTest, EscapeInAMessageBoxADialogOrADropDownIsNoStop)
{
    WinTemplate* tool = OpenActive(ToolPage::MotionControl, "btnMoveCon");
    ASSERT_NE(tool, nullptr);
    // The drop-down list: the page's run mode.
    QComboBox* combo = nullptr;
    for (QComboBox* c : tool->Panel()->findChildren<QComboBox*>())
    {
        if (combo == nullptr && c->isVisible() && c->isEnabled() && c->count() > 0)
        {
            combo = c;
        }
    }
    ASSERT_NE(combo, nullptr);
    QTest::qWait(200);
    ForgetTraffic();
    QSignalSpy done(m_window.get(), &MainWindow::EmergencyStopDone);

    // Shows the dialog [in] make builds modal, presses Escape in it once it is active and gives
    // its result.
    const auto escapeIn = [&](const std::function<QDialog*()>& make) {
        QDialog* dialog = make();
        QTimer::singleShot(0, dialog, [dialog] {
            if (!QTest::qWaitForWindowActive(dialog))
            {
                ADD_FAILURE() << "the dialog did not become active";
                dialog->done(-1);
                return;
            }
            QTest::keyClick(FocusIn(dialog), Qt::Key_Escape);
            if (dialog->isVisible())
            {
                ADD_FAILURE() << "Escape did not close the dialog";
                dialog->done(-1);
            }
        });
        const int result = dialog->exec();
        delete dialog;
        return result;
    };
    EXPECT_EQ(escapeIn([tool] {
                  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("确认"),
                                              QStringLiteral("要恢复默认参数吗?"),
                                              QMessageBox::Ok | QMessageBox::Cancel, tool);
                  return box;
              }),
              QMessageBox::Cancel);
    EXPECT_EQ(escapeIn([tool] {
                  return new WinPrompt(QStringLiteral("确认"), QStringLiteral("要恢复默认参数吗?"),
                                       QString(), WinPrompt::Buttons::YesNo,
                                       WinPrompt::ShowIcon::Query, tool);
              }),
              static_cast<int>(WinPrompt::Result::No));
    EXPECT_EQ(escapeIn([tool] {
                  auto* files = new QFileDialog(tool, QStringLiteral("Open CSP Parameter file"));
                  files->setOption(QFileDialog::DontUseNativeDialog);
                  return files;
              }),
              QDialog::Rejected);

    tool->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(tool));
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    ASSERT_TRUE(QTest::qWaitFor([popup] { return popup->isVisible(); }, kLongWaitMs));
    QTest::keyClick(combo->view(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([popup] { return !popup->isVisible(); }, kLongWaitMs));

    QTest::qWait(300);
    EXPECT_EQ(done.count(), 0);
    EXPECT_TRUE(FramesOf(CANCOM_MODE::RESET).empty());
    EXPECT_TRUE(SdoWrites(m_eth).empty());
    EXPECT_TRUE(tool->isVisible());
    // And back in the tool window itself, Escape stops.
    QTest::keyClick(FocusIn(tool), Qt::Key_Escape);
    ASSERT_TRUE(done.count() > 0 || done.wait(kLongWaitMs));
    ExpectResetSequence();
}

// ---- Closing a tool window ----

// The main window over a drive linked with the shipped parameter definitions, on the engine's
// real clock, so the run-data poll follows the drive's position as at a machine.
class ToolWindowCloseTest : public DriveSimPage
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousFile = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(m_dir.filePath(QStringLiteral("settings.ini")));
        engineClock = [] { return TickMs(); };
        Connect();
        sim->UpdateMotor(kDrive, [](drivesim::SimMotor& m) { m.RunMode = 1; });
    }
    void TearDown() override
    {
        window.reset();
        DriveSimPage::TearDown();
        Global::SetSettingsFileForTest(m_previousFile);
    }

    // The position targets the drive received (SDO writes of 0x7013).
    int Targets() const
    {
        int n = 0;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            n += r.What == drivesim::Received::Kind::Frame && r.Type == 18 && r.Data[0] == 0x13 &&
                         r.Data[1] == 0x70
                     ? 1
                     : 0;
        }
        return n;
    }

    PageFactory factory;
    std::unique_ptr<MainWindow> window;
    QTemporaryDir m_dir;
    QString m_previousFile;
};

// Closing the CAN motion window while its step test holds a target for 30 s ends the hold at
// once: the drive gets its reset long before the hold would have ended, and no further target.
TEST_F(ToolWindowCloseTest, ClosingTheMotionWindowEndsItsStepHoldAtOnce)
{
    constexpr float kTarget = 0.6f;
    StepTest seed;
    seed.TryParse(QStringLiteral("0.6,30\r\n-0.6,0\r\n"));
    seed.set_Repeat(true);
    seed.Save();
    window = std::make_unique<MainWindow>(driver, &factory);
    window->show();
    window->findChild<QAbstractButton*>(QStringLiteral("btnMoveCon"))->click();
    WinTemplate* tool = window->ToolWindow(ToolPage::MotionControl);
    ASSERT_NE(tool, nullptr);
    auto* page = qobject_cast<MotionControl*>(tool->Panel());
    ASSERT_NE(page, nullptr);
    UcTestStep& step = page->Control().StepPanel();
    step.findChild<QAbstractButton*>(QStringLiteral("btnGo"))->click();
    ASSERT_TRUE(step.TestRunning());
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            const auto row = driver.Data.MotorStatus.MechPosRow.Get();
            return row && std::fabs(row->ValueF() - kTarget) < 0.001;
        },
        kLongWaitMs));
    // The test looks once a pass: by now it holds.
    QTest::qWait(3 * StepTestRun::kPassMs);
    sim->ClearReceived();

    tool->close();
    // Well inside the 30 s hold, yet a bound that a loaded machine keeps.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !Received(CANCOM_MODE::RESET).empty(); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&step] { return !step.TestRunning(); }, 10000));
    EXPECT_FALSE(page->StepModel().Start());
    QTest::qWait(3 * StepTestRun::kPassMs);
    EXPECT_EQ(Targets(), 0) << "a target after the close";
}

} // namespace
