#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EthercatPageFixture.h"
#include "ui/demarcate/Demarcate.h"
#include "ui/demarcate/DemarcateEth.h"
#include "ui/demarcate/DemarcateEth2.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PageFactory.h"
#include "ui/ota/OtaEth.h"
#include "ui/tools/Toast.h"

// The main window's "急停" against the EtherCAT calibration-mode, zero-value and firmware pages
// on three simulated slaves, for each place an operation can stand when it is pressed: queued
// behind another press, waiting for the bus, in a pause, between two slaves. The library's call
// log must hold the stop's writes and nothing the operation asked for after them, and the page
// must say it was stopped.
namespace {

// The emergency stop's writes to slave 1, as the call log shows them.
const std::vector<std::string> kStopWrites = {"sdo_iWrite 1 0x60FF:00 0 -> 1",
                                              "sdo_iWrite 1 0x6071:00 0 -> 1",
                                              "sdo_iWrite 1 0x6040:00 6 -> 1"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class EthPageStopTest : public EthercatPageTest
{
protected:
    void SetUp() override
    {
        EthercatPageTest::SetUp();
        RecordToasts();
        Global::LogLines().Clear();
        // A notice must not expire while a loaded machine is still on its way to the next one.
        ToastHost::SetExpiryMsForTest(600000);
        main = std::make_unique<MainWindow>(driver, &factory);
    }

    void TearDown() override
    {
        OpenGate();
        if (m_held)
        {
            m_held.reset();
        }
        window.reset();
        main.reset();
        ToastHost::SetExpiryMsForTest(0);
        EthercatPageTest::TearDown();
    }

    // Opens [in] which as the tool bar does; returns its page.
    template <class Page>
    Page* OpenTool(ToolPage which)
    {
        main->show();
        switch (which)
        {
        case ToolPage::DemarcateEth:
            main->ButtonZeroEth_Click();
            break;
        case ToolPage::DemarcateEth2:
            main->ButtonZeroEth2_Click();
            break;
        default:
            ADD_FAILURE() << "not a page of this test";
            return nullptr;
        }
        WinTemplate* host = main->ToolWindow(which);
        EXPECT_NE(host, nullptr);
        if (host == nullptr)
        {
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host));
        return qobject_cast<Page*>(host->Panel());
    }

    // Clicks the main window's "急停"; the spy sees its link work end.
    std::unique_ptr<QSignalSpy> ClickStop()
    {
        auto done = std::make_unique<QSignalSpy>(main.get(), &MainWindow::EmergencyStopDone);
        main->findChild<QAbstractButton*>(QStringLiteral("btnEStop"))->click();
        return done;
    }

    static ::testing::AssertionResult StopEnds(QSignalSpy& done)
    {
        if (!WaitUntil([&done] { return done.count() > 0; }))
        {
            return ::testing::AssertionFailure() << "the emergency stop did not end";
        }
        return ::testing::AssertionSuccess();
    }

    // Holds the library's writes of [in] value to slave 1's [in] index until OpenGate; true
    // once one is held (a write under way, its bus held).
    void GateWrite(int index, long long value)
    {
        m_gateValue = m_sim.gate_write_value;
        m_gateIndex = index;
        m_gated = value;
        m_gateValue(1, index, value, 1);
    }
    ::testing::AssertionResult GateHolds()
    {
        return m_sim.gate_wait_held(60000) == 1
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "no write came to the gate";
    }
    void OpenGate()
    {
        if (m_gateValue != nullptr)
        {
            m_gateValue(1, m_gateIndex, m_gated, 0);
        }
    }

    // Holds the bus as another page's long exchange would, until ReleaseBus.
    void HoldBus() { m_held.emplace(driver.EthLock); }
    void ReleaseBus() { m_held.reset(); }

    // Waits until the call log holds [in] line.
    ::testing::AssertionResult Logged(const std::string& line)
    {
        if (!WaitUntil([&] {
                for (const std::string& l : m_sim.Calls())
                {
                    if (l == line)
                    {
                        return true;
                    }
                }
                return false;
            }))
        {
            return ::testing::AssertionFailure() << "never sent: " << line;
        }
        return ::testing::AssertionSuccess();
    }

    std::vector<std::string> Writes() const
    {
        std::vector<std::string> out;
        for (const std::string& line : m_sim.Calls())
        {
            if (line.rfind("sdo_", 0) == 0 && line.find("Write") != std::string::npos)
            {
                out.push_back(line);
            }
        }
        return out;
    }

    bool Toasted(const QString& text) const
    {
        for (const ToastSeen& t : toasts)
        {
            if (t.Title == text || t.Message == text)
            {
                return true;
            }
        }
        return false;
    }

    PageFactory factory;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<WinTemplate> window;
    std::optional<EthLockGuard> m_held;
    void (*m_gateValue)(int, int, long long, int) = nullptr;
    int m_gateIndex = 0;
    long long m_gated = 0;
};

// The calibration-mode page's enable: each press takes the stop when it is made, so a press
// queued behind another, or waiting for the bus, writes nothing once "急停" came, and a running
// one stops in its pause; slave 1 ends shut down, not enabled.
TEST_F(EthPageStopTest, CalibrationEnableWritesNothingAfterTheStop)
{
    Connect();
    auto* page = OpenTool<DemarcateEth2>(ToolPage::DemarcateEth2);
    ASSERT_NE(page, nullptr);
    auto* enable = page->findChild<QPushButton*>(QStringLiteral("btnZeroEncoder"));
    struct Case
    {
        const char* Moment;
        bool BusHeld;
        int Presses;
        // The controlword write under way when the stop comes (held in the library until the
        // stop waits for the bus); 0: none, the stop is pressed at once.
        int UnderWay;
        std::vector<std::string> Before;
    };
    const std::vector<Case> cases = {
        {"waiting for the bus", true, 1, 0, {}},
        {"two presses waiting for the bus", true, 2, 0, {}},
        {"switching on (then its pause), a second press queued",
         false,
         2,
         7,
         {"sdo_iWrite 1 0x6071:00 0 -> 1", "sdo_iWrite 1 0x60FF:00 0 -> 1",
          "sdo_iWrite 1 0x6040:00 6 -> 1", "sdo_iWrite 1 0x6040:00 7 -> 1"}},
        {"enabling (then the settling pause)",
         false,
         1,
         15,
         {"sdo_iWrite 1 0x6071:00 0 -> 1", "sdo_iWrite 1 0x60FF:00 0 -> 1",
          "sdo_iWrite 1 0x6040:00 6 -> 1", "sdo_iWrite 1 0x6040:00 7 -> 1",
          "sdo_iWrite 1 0x6040:00 15 -> 1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Moment);
        m_sim.clear_calls();
        toasts.clear();
        if (c.BusHeld)
        {
            HoldBus();
        }
        if (c.UnderWay != 0)
        {
            GateWrite(0x6040, c.UnderWay);
        }
        for (int i = 0; i < c.Presses; ++i)
        {
            QTest::mouseClick(enable, Qt::LeftButton);
        }
        if (c.UnderWay != 0)
        {
            ASSERT_TRUE(GateHolds());
        }
        const auto done = ClickStop();
        // The stop waits for the bus; then the bus frees, or the write under way ends.
        ASSERT_TRUE(WaitUntil([this] { return driver.EthAbortRequested(); }));
        OpenGate();
        ReleaseBus();
        ASSERT_TRUE(StopEnds(*done));
        ASSERT_TRUE(WaitUntil([page] { return page->EnablesRunning() == 0; }));
        // Anything still on its way would show by now.
        QTest::qWait(150);
        EXPECT_EQ(Writes(), Concat(c.Before, kStopWrites));
        EXPECT_EQ(m_sim.Object(1, 0x6040, 0), 6);
        EXPECT_EQ(page->LastEnable().Ended, DemarcateEth2::EnableOutcome::Kind::Aborted);
        EXPECT_TRUE(Toasted(DemarcateEth2::kEnableAbortedText));
        EXPECT_FALSE(driver.IsCalibration());
        EXPECT_EQ(driver.EthLock.available(), 1);
    }
}

// "写入": a 0x00E0 write whose 1 s pause is under way, or a write that waits for the bus, writes
// no mode word after the stop and says so in its result box.
TEST_F(EthPageStopTest, CalibrationModeWriteWritesNothingAfterTheStop)
{
    Connect();
    auto* page = OpenTool<DemarcateEth2>(ToolPage::DemarcateEth2);
    ASSERT_NE(page, nullptr);
    struct Case
    {
        const char* Moment;
        int Position;
        bool BusHeld;
        std::string StopAfter;
        std::vector<std::string> Before;
    };
    const std::vector<Case> cases = {
        {"in the pause after the shutdown",
         0,
         false,
         "sdo_iWrite 1 0x6040:00 6 -> 1",
         {"sdo_iWrite 1 0x6040:00 6 -> 1"}},
        {"0x00E0 waiting for the bus", 0, true, {}, {}},
        {"0x00F0 waiting for the bus", 1, true, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Moment);
        m_sim.clear_calls();
        toasts.clear();
        page->findChild<QComboBox*>(QStringLiteral("cboTest"))->setCurrentIndex(c.Position);
        if (c.BusHeld)
        {
            HoldBus();
        }
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("btnCliEncoder")),
                          Qt::LeftButton);
        // On a free bus the shutdown went out within the click: the 1 s pause has just begun.
        if (!c.StopAfter.empty())
        {
            ASSERT_TRUE(Logged(c.StopAfter));
        }
        const auto done = ClickStop();
        ReleaseBus();
        ASSERT_TRUE(StopEnds(*done));
        ASSERT_TRUE(WaitUntil([page] { return !page->Writing(); }));
        QTest::qWait(150);
        EXPECT_EQ(Writes(), Concat(c.Before, kStopWrites));
        EXPECT_EQ(m_sim.Object(1, 0x2000, 0), 0xF0);
        EXPECT_EQ(page->findChild<QLineEdit*>(QStringLiteral("txbCalRet"))->text(),
                  DemarcateEth2::kWriteStoppedText);
        EXPECT_EQ(page->ResultColour(), DemarcateEth2::kFailColour);
        EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("btnCliEncoder"))->isEnabled());
    }
}

// "设零位" waiting for the bus when "急停" comes writes no zero point and says it was stopped,
// never "零点记录完成!".
TEST_F(EthPageStopTest, ZeroValueWriteWritesNothingAfterTheStop)
{
    Connect();
    auto* page = OpenTool<DemarcateEth>(ToolPage::DemarcateEth);
    ASSERT_NE(page, nullptr);
    TickSlave(page, 2, true);
    TickSlave(page, 1, true);
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("btnCliEncoder")),
                      Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([page] { return !page->Reading(); }));
    ASSERT_EQ(page->ZeroValues().size(), 2);
    m_sim.clear_calls();
    HoldBus();
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("btnZeroEncoder")),
                      Qt::LeftButton);
    const auto done = ClickStop();
    ReleaseBus();
    ASSERT_TRUE(StopEnds(*done));
    ASSERT_TRUE(WaitUntil([this] { return Toasted(DemarcateEth::kStoppedTitle); }));
    QTest::qWait(150);
    EXPECT_EQ(Writes(), kStopWrites);
    EXPECT_FALSE(Toasted(DemarcateEth::kDoneTitle));
    EXPECT_TRUE(Toasted(DemarcateEth::kStoppedText));

    // Without a stop the same write goes out to both slaves (the stop is not left standing).
    m_sim.clear_calls();
    toasts.clear();
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("btnZeroEncoder")),
                      Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return Toasted(DemarcateEth::kDoneTitle); }));
    EXPECT_EQ(CallsOf("sdo_iWrite").size(), 2u);
}

// A firmware run over three slaves with slow downloads: "急停" during the first download goes
// out right after it, no later download starts, and the run ends as failed, naming the slaves
// left on their old firmware.
TEST_F(EthPageStopTest, FirmwareRunStopsAfterTheDownloadUnderWay)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString image = files.filePath(QStringLiteral("fw.efw"));
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("EFW");
    }
    m_sim.set_foe_dir(files.filePath(QStringLiteral("foe")).toLocal8Bit().constData());
    Connect();
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    // A slow download: it starts, then waits until the test lets it finish.
    const OtaEth::Download download = [&](const EthLockGuard& lock, const QString& adapter,
                                          int slave, const QString& path, int password,
                                          const QString& name) {
        started.fetch_add(1);
        while (!release.load())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Ethercat::firmware_update(lock, adapter, slave, path, password, name);
    };
    auto* page = new OtaEth(
        driver, [&](QWidget*, const QString&, const QString&) { return image; },
        [](QWidget*, const PromptRequest&, std::function<void(WinPrompt::Result)> done) {
            done(WinPrompt::Result::OK);
        },
        {5, 5}, download);
    window = std::make_unique<WinTemplate>(page, QStringLiteral("固件升级"), 500, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    main->show();
    page->findChild<QPushButton*>(QStringLiteral("btnBrowse"))->click();
    QTest::qWait(1);
    QCoreApplication::processEvents();
    for (int slave = 1; slave <= kSlaves; ++slave)
    {
        TickSlave(page, slave, true);
    }
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("btnStart")), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 1; }));

    const auto done = ClickStop();
    // The stop waits for the download under way.
    QTest::qWait(100);
    EXPECT_EQ(done->count(), 0);
    EXPECT_TRUE(Writes().empty());
    release.store(true);
    ASSERT_TRUE(StopEnds(*done));
    ASSERT_TRUE(WaitUntil([page] { return !page->Running(); }));
    QTest::qWait(150);

    EXPECT_EQ(started.load(), 1);
    std::vector<std::string> calls;
    for (const std::string& line : m_sim.Calls())
    {
        if (line.rfind("firmware_update", 0) == 0 || line.rfind("sdo_iWrite", 0) == 0)
        {
            calls.push_back(
                line.substr(0, line.rfind("firmware_update", 0) == 0 ? 17 : line.size()));
        }
    }
    EXPECT_EQ(calls, Concat({"firmware_update 1"}, kStopWrites));
    const QString info = page->findChild<QLabel*>(QStringLiteral("txbInfo"))->text();
    EXPECT_TRUE(info.contains(QStringLiteral("slave1升级成功！code:1"))) << info.toStdString();
    EXPECT_TRUE(info.contains(OtaEth::kStoppedText + OtaEth::kNotUpdatedText +
                              QStringLiteral("slave2, slave3")))
        << info.toStdString();
    EXPECT_TRUE(info.endsWith(OtaPage::kFailureText)) << info.toStdString();
    EXPECT_FALSE(info.contains(QStringLiteral("slave2升级中")));
    EXPECT_FALSE(info.endsWith(OtaPage::kSuccessText));
    EXPECT_FALSE(driver.EthFirmwareDownload.load());
    EXPECT_EQ(driver.EthLock.available(), 1);
}

// Quitting during a firmware run: StopAndJoinAll returns once the download under way has
// finished, and no download starts after it.
TEST_F(EthPageStopTest, QuittingDuringAFirmwareRunStartsNoFurtherDownload)
{
    Connect();
    std::atomic<int> started{0};
    std::atomic<OtaEth*> running{nullptr};
    // A slow download: it ends only once the quit has stopped the run, as a download under way
    // at the quit does.
    const OtaEth::Download download = [&](const EthLockGuard&, const QString&, int, const QString&,
                                          int, const QString&) {
        started.fetch_add(1);
        while (running.load() == nullptr || !running.load()->StopAsked())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 1;
    };
    auto* page = new OtaEth(
        driver, {},
        [](QWidget*, const PromptRequest&, std::function<void(WinPrompt::Result)> done) {
            done(WinPrompt::Result::OK);
        },
        {5, 5}, download);
    running.store(page);
    window = std::make_unique<WinTemplate>(page, QStringLiteral("固件升级"), 500, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (int slave = 1; slave <= kSlaves; ++slave)
    {
        TickSlave(page, slave, true);
    }
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("btnStart")), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 1; }));
    OtaEth::StopAndJoinAll();
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(driver.EthLock.available(), 1);
    EXPECT_FALSE(driver.EthFirmwareDownload.load());
    QTest::qWait(300);
    EXPECT_EQ(started.load(), 1);
    // A click after it starts nothing.
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("btnStart")), Qt::LeftButton);
    QTest::qWait(100);
    EXPECT_EQ(started.load(), 1);
}

// One calibration at a time across pages: while the calibration-mode page's enable runs, the
// CAN calibration page refuses to start and sends nothing; while another page's calibration
// runs, the enable is refused and sends nothing.
TEST_F(EthPageStopTest, OneCalibrationAtATimeAcrossPages)
{
    Connect();
    auto* eth = OpenTool<DemarcateEth2>(ToolPage::DemarcateEth2);
    ASSERT_NE(eth, nullptr);
    auto* can = new Demarcate(driver);
    window = std::make_unique<WinTemplate>(can, QStringLiteral("电角度标定"), 360, 400);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    QTest::mouseClick(eth->findChild<QPushButton*>(QStringLiteral("btnZeroEncoder")),
                      Qt::LeftButton);
    EXPECT_TRUE(driver.IsCalibration());
    toasts.clear();
    QTest::mouseClick(can->findChild<QPushButton*>(QStringLiteral("btnCliEncoder")),
                      Qt::LeftButton);
    EXPECT_FALSE(can->Calibrating());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Message, Demarcate::kBusyText);
    EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);
    EXPECT_TRUE(driver.IsCalibration());
    ASSERT_TRUE(WaitUntil([eth] { return eth->EnablesRunning() == 0; }));
    EXPECT_FALSE(driver.IsCalibration());

    // Another page's calibration holds the flag: the enable is refused.
    driver.set_IsCalibration(true);
    m_sim.clear_calls();
    toasts.clear();
    QTest::mouseClick(eth->findChild<QPushButton*>(QStringLiteral("btnZeroEncoder")),
                      Qt::LeftButton);
    EXPECT_EQ(eth->EnablesRunning(), 0);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Message, DemarcateEth2::kCalibrationBusyText);
    QTest::qWait(100);
    // Nothing written: the link's own reads may go on meanwhile.
    for (const std::string& call : m_sim.Calls())
    {
        EXPECT_EQ(call.find("rite"), std::string::npos) << call;
    }
    EXPECT_TRUE(driver.IsCalibration());
    driver.set_IsCalibration(false);
}

} // namespace
