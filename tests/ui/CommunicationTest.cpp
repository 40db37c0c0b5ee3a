#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "DevicePageFixture.h"
#include "ui/communication/Communication.h"
#include "ui/device/LampCheckBox.h"
#include "ui/device/UcDevInfo.h"
#include "ui/device/UcDevStatus.h"

// The connection page: the link buttons, the port list, the preselection and the CAN connect
// and disconnect against the simulated drive, with the device panels showing what the link
// brings.
namespace {

using drivesim::Options;

template <class T = QWidget>
T* Child(QWidget* page, const char* name)
{
    T* child = page->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QStringList Items(QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
    {
        items.append(box->itemText(i));
    }
    return items;
}

// The initialisation steps the data thread sets, in order (the page's reset to 0 included).
class StepRecorder
{
public:
    explicit StepRecorder(Motor_Init& init)
    {
        QObject::connect(
            &init, &ViewModelBase::PropertyChanged, &init,
            [this](const QString& name, const QVariant& value) {
                if (name == QLatin1String("Step"))
                {
                    std::lock_guard lock(m_mutex);
                    m_steps.push_back(value.toInt());
                }
            },
            Qt::DirectConnection);
    }
    std::vector<int> Steps() const
    {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_steps; // guarded by m_mutex
};

class CommunicationTest : public DevicePageTest
{
protected:
    std::unique_ptr<Communication> MakePage()
    {
        auto page = std::make_unique<Communication>(driver, Enumerator());
        page->resize(340, 460);
        return page;
    }

    // Clicks the connect button and waits until the step has ended.
    static void ConnectClick(Communication& page)
    {
        auto* button = Child<QPushButton>(&page, "btnConn");
        button->click();
        EXPECT_TRUE(WaitUntil([&] { return !page.StepRunning(); }));
        EXPECT_TRUE(button->isEnabled());
    }

    std::vector<int> raised;
    void RecordRaises()
    {
        driver.OnCommunicate.Add([this](int type) { raised.push_back(type); });
    }
};

// The wait after an open, on a fake clock: (step over time, a stop) -> how many polls it makes.
TEST(CommunicationWaitTest, EndsAtTheEndOfTheInitialisationOrAtItsTimeLimit)
{
    struct Case
    {
        const char* what;
        // The step at [in] ms since the start.
        std::function<int(std::uint64_t)> step;
        int stopAtPoll; // the sleep that reports a stop; 0 for none
        int polls;
    };
    const Case cases[] = {
        {"silent drive: step 0 throughout, 1 s", [](std::uint64_t) { return 0; }, 0, 11},
        {"stuck at the reset: 1 s", [](std::uint64_t ms) { return ms < 200 ? 1 : 2; }, 0, 11},
        {"past the reset and stuck: 30 s", [](std::uint64_t ms) { return ms < 300 ? 2 : 4; }, 0,
         301},
        {"past the reset once, then back: still 30 s",
         [](std::uint64_t ms) { return ms < 300 ? 2 : (ms < 500 ? 3 : 1); }, 0, 301},
        {"succeeds at 2 s", [](std::uint64_t ms) { return ms < 2000 ? 4 : 7; }, 0, 20},
        {"fails at 1.5 s (past the short limit: step 3 seen)",
         [](std::uint64_t ms) { return ms < 900 ? 3 : (ms < 1500 ? 4 : 6); }, 0, 15},
        {"ended before the wait", [](std::uint64_t) { return 8; }, 0, 0},
        {"stopped at the third poll", [](std::uint64_t) { return 3; }, 3, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::uint64_t now = 5000;
        const std::uint64_t start = now;
        int polls = 0;
        const Communication::WaitClock clock{[&] { return now; },
                                             [&](int ms) {
                                                 ++polls;
                                                 now += static_cast<std::uint64_t>(ms);
                                                 return polls != c.stopAtPoll;
                                             }};
        Communication::WaitForInit([&] { return static_cast<INIT_STEP>(c.step(now - start)); },
                                   clock);
        EXPECT_EQ(polls, c.polls);
    }
}

TEST_F(CommunicationTest, ANewPageStartsOnEthercatAndTheLinkButtonsSwitch)
{
    RecordRaises();
    const auto page = MakePage();
    page->show();
    EXPECT_EQ(raised, std::vector<int>{2});
    EXPECT_EQ(driver.ConnectType(), 2);
    EXPECT_TRUE(Child(page.get(), "ethercatParam")->isVisible());
    EXPECT_FALSE(Child(page.get(), "canParam")->isVisible());
    EXPECT_FALSE(Child(page.get(), "brdInit")->isVisible());
    EXPECT_EQ(Child<QLabel>(page.get(), "slaveCount")->text(), QStringLiteral("已扫描到0个从站"));
    EXPECT_EQ(Child<QPushButton>(page.get(), "btnConn")->text(), QStringLiteral("连接"));
    EXPECT_TRUE(Child<QPushButton>(page.get(), "btnEthercat")->styleSheet().contains("#21961F"));
    EXPECT_TRUE(Child<QPushButton>(page.get(), "btnCan")->styleSheet().contains("#898683"));
    EXPECT_TRUE(Child(page.get(), "lblEthDisconnected")->isVisible());
    EXPECT_FALSE(Child(page.get(), "lblEthConnected")->isVisible());
    auto* baud = Child<QComboBox>(page.get(), "cboBaud");
    EXPECT_EQ(Items(baud),
              (QStringList{"9600", "115200", "230400", "512000", "921600", "1000000", "2000000"}));
    EXPECT_EQ(baud->currentData().toInt(), 921600);

    Child<QPushButton>(page.get(), "btnCan")->click();
    EXPECT_EQ(raised, (std::vector<int>{2, 1}));
    EXPECT_EQ(driver.ConnectType(), 1);
    EXPECT_TRUE(Child(page.get(), "canParam")->isVisible());
    EXPECT_FALSE(Child(page.get(), "ethercatParam")->isVisible());
    EXPECT_TRUE(Child<QPushButton>(page.get(), "btnCan")->styleSheet().contains("#21961F"));
    EXPECT_TRUE(Child<QPushButton>(page.get(), "btnEthercat")->styleSheet().contains("#898683"));

    // On EtherCAT the connect button (and the link watch's call without a sender) leaves the
    // CAN port alone.
    Child<QPushButton>(page.get(), "btnEthercat")->click();
    EXPECT_EQ(raised, (std::vector<int>{2, 1, 2}));
    Child<QPushButton>(page.get(), "btnConn")->click();
    page->ButtonConn_Click2(nullptr);
    EXPECT_FALSE(page->StepRunning());
    EXPECT_FALSE(driver.IsOpen());
}

// (devices the system lists, extra ports) -> the ports offered, in order.
TEST_F(CommunicationTest, OffersCh340AdaptersAndTheExtraPortsAndListsLatePlugIns)
{
    struct Case
    {
        const char* what;
        QList<SerialPortDesc> devices;
        QString extra;
        QStringList offered;
    };
    const SerialPortDesc byId{"/dev/ttyUSB0", 0x1A86, 0x7523, "USB Serial"};
    const SerialPortDesc byName{"/dev/ttyUSB1", 0, 0, "USB-SERIAL CH340"};
    const SerialPortDesc ftdi{"/dev/ttyUSB2", 0x0403, 0x6001, "FT232R USB UART"};
    const SerialPortDesc sameVendor{"/dev/ttyUSB3", 0x1A86, 0x5523, "USB Serial"};
    const SerialPortDesc onboard{"/dev/ttyS0", 0, 0, "ttyS0"};
    const Case cases[] = {
        {"nothing plugged in", {}, "", {}},
        {"by USB id and by name, in enumeration order",
         {byName, ftdi, byId},
         "",
         {"/dev/ttyUSB1", "/dev/ttyUSB0"}},
        {"other chips never", {ftdi, sameVendor, onboard}, "", {}},
        {"extra ports after the adapters, once",
         {byId},
         "/dev/pts/7:/dev/ttyUSB0:/dev/pts/8",
         {"/dev/ttyUSB0", "/dev/pts/7", "/dev/pts/8"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ports = c.devices;
        qputenv(kExtraPortsVariable, c.extra.toUtf8());
        const auto page = MakePage();
        EXPECT_EQ(Items(Child<QComboBox>(page.get(), "cboPort")), c.offered);
    }

    // An adapter plugged in after the page was built shows when the list is opened; the choice
    // made before stays chosen.
    qunsetenv(kExtraPortsVariable);
    ports = {byName};
    const auto page = MakePage();
    page->show();
    auto* box = Child<QComboBox>(page.get(), "cboPort");
    EXPECT_EQ(Items(box), QStringList{"/dev/ttyUSB1"});
    ports = {byId, ftdi, byName};
    box->showPopup();
    box->hidePopup();
    EXPECT_EQ(Items(box), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(box->currentText(), QStringLiteral("/dev/ttyUSB1"));
}

// The first page of a run takes the saved port and baud; later pages take the run's choice.
TEST_F(CommunicationTest, TheFirstPageRestoresTheSavedChoiceAndLaterPagesTheRunsOne)
{
    ports = {{"/dev/ttyUSB0", 0x1A86, 0x7523, "USB Serial"},
             {"/dev/ttyUSB1", 0x1A86, 0x7523, "USB Serial"}};
    ASSERT_TRUE(Global::SaveAppSettings(Communication::kSettingsSection,
                                        Communication::kSettingsName,
                                        QStringLiteral("/dev/ttyUSB1,115200")));
    {
        const auto page = MakePage();
        EXPECT_EQ(Child<QComboBox>(page.get(), "cboPort")->currentText(), "/dev/ttyUSB1");
        EXPECT_EQ(Child<QComboBox>(page.get(), "cboBaud")->currentData().toInt(), 115200);
    }
    EXPECT_EQ(Global::PortIndex, 1);
    EXPECT_EQ(Global::BaudRate, 115200);

    Global::PortIndex = 0;
    Global::BaudRate = 2000000;
    const auto later = MakePage();
    EXPECT_EQ(Child<QComboBox>(later.get(), "cboPort")->currentText(), "/dev/ttyUSB0");
    EXPECT_EQ(Child<QComboBox>(later.get(), "cboBaud")->currentData().toInt(), 2000000);
}

TEST_F(CommunicationTest, SavedChoiceThatIsNotOfferedKeepsTheDefaults)
{
    ports = {{"/dev/ttyUSB0", 0x1A86, 0x7523, "USB Serial"}};
    ASSERT_TRUE(Global::SaveAppSettings(Communication::kSettingsSection,
                                        Communication::kSettingsName,
                                        QStringLiteral("COM9,12345")));
    const auto page = MakePage();
    EXPECT_EQ(Child<QComboBox>(page.get(), "cboPort")->currentText(), "/dev/ttyUSB0");
    EXPECT_EQ(Child<QComboBox>(page.get(), "cboBaud")->currentData().toInt(), 921600);
}

// Without a port nothing happens: no step, nothing stored, the run's choice unchanged.
TEST_F(CommunicationTest, WithoutAPortTheConnectButtonDoesNothing)
{
    const auto page = MakePage();
    page->ButtonCan_Click();
    Global::PortIndex = 3;
    Child<QPushButton>(page.get(), "btnConn")->click();
    EXPECT_FALSE(page->StepRunning());
    EXPECT_TRUE(Child<QPushButton>(page.get(), "btnConn")->isEnabled());
    EXPECT_EQ(SavedPort(), QString());
    EXPECT_EQ(Global::PortIndex, 3);
}

// A port that does not open: no wait, the choice saved, the button back on "连接".
TEST_F(CommunicationTest, AFailedOpenSkipsTheWaitAndSavesTheChoice)
{
    const QString missing = QStringLiteral("/dev/vantriq-no-such-port");
    OfferPort(missing);
    const auto page = MakePage();
    page->ButtonCan_Click();
    Child<QComboBox>(page.get(), "cboBaud")->setCurrentIndex(1);
    driver.Data.InitState.set_Step(INIT_STEP::初始化结束);
    ConnectClick(*page);
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(Child<QPushButton>(page.get(), "btnConn")->text(), QStringLiteral("连接"));
    EXPECT_EQ(SavedPort(), missing + QStringLiteral(",115200"));
    EXPECT_EQ(driver.Data.InitState.Step(), INIT_STEP::初始化结束) << "no wait, no reset";
    EXPECT_EQ(Global::BaudRate, 115200);
}

// A silent drive never gets the initialisation going: the wait gives up (after about 1 s) and
// the port stays open.
TEST_F(CommunicationTest, ASilentDriveEndsTheWaitWithThePortOpen)
{
    Options options;
    options.Silent = true;
    OfferPort(StartSim(options));
    const auto page = MakePage();
    page->ButtonCan_Click();
    ConnectClick(*page);
    EXPECT_TRUE(driver.IsOpen());
    EXPECT_EQ(driver.Data.InitState.Step(), static_cast<INIT_STEP>(0));
    EXPECT_EQ(Child<QPushButton>(page.get(), "btnConn")->text(), QStringLiteral("断开"));
}

// Connect walks the initialisation to its end while the window stays responsive; the panels
// show the drive's identity and feedback; a page built now shows the open link; disconnect
// closes the port even with no port in the list.
TEST_F(CommunicationTest, ConnectInitialisesTheLinkAndDisconnectClosesIt)
{
    const QString path = StartSim();
    OfferPort(path);
    StepRecorder recorder(driver.Data.InitState);
    UcDevInfo info(driver);
    info.show();
    const auto page = MakePage();
    page->show();
    page->ButtonCan_Click();
    auto* button = Child<QPushButton>(page.get(), "btnConn");
    button->click();
    EXPECT_FALSE(button->isEnabled());
    // The UI thread runs on during the wait: the progress frame shows while the driver
    // initialises, with the step's name.
    bool sawProgress = false;
    EXPECT_TRUE(WaitUntil([&] {
        sawProgress = sawProgress || (Child(page.get(), "brdInit")->isVisible() &&
                                      Child<QLabel>(page.get(), "lblStep")->text() ==
                                          QStringLiteral("读取SDO参数"));
        return !page->StepRunning();
    }));
    EXPECT_TRUE(sawProgress);
    EXPECT_GE(driver.Data.InitState.Step(), INIT_STEP::初始化失败);
    EXPECT_TRUE(WaitUntil([&] { return driver.Data.InitState.Step() == INIT_STEP::初始化结束; }));
    std::vector<int> steps = recorder.Steps();
    std::erase(steps, 0);
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 7, 8}));
    EXPECT_EQ(button->text(), QStringLiteral("断开"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(SavedPort(), path + QStringLiteral(",921600"));
    EXPECT_TRUE(WaitUntil([&] { return !Child(page.get(), "brdInit")->isVisible(); }));
    EXPECT_TRUE(Child(page.get(), "lblCanConnected")->isVisible());
    EXPECT_EQ(Child<QProgressBar>(page.get(), "pgbInit")->value(), 8);

    // The information panel: the drive's identity, the link, its feedback (the faults set after
    // the initialisation's fault reset).
    ASSERT_TRUE(sim->UpdateMotor(drivesim::kDefaultDeviceId, [](drivesim::SimMotor& motor) {
        motor.TempC = 36.27f;
        motor.FaultFlags = 0x05;
    }));
    // Streamed only now: a feedback frame before the identification would count as the link
    // being up already, and the engine would skip the initialisation.
    sim->StartStream({drivesim::StreamKind::Feedback, 0, drivesim::kEngineHostId,
                      std::chrono::milliseconds(20)});
    // Every flag of the frame: the engine stores them one after another, each with a refresh of
    // its own, so the panel can show the first ones a moment before the last.
    EXPECT_TRUE(WaitUntil([&] {
        return Child<QLineEdit>(&info, "txbTemp")->text() == QStringLiteral("36.3") &&
               Child<LampCheckBox>(&info, "chkUnderVolt")->isChecked() &&
               Child<LampCheckBox>(&info, "chkOverTemp")->isChecked();
    }));
    EXPECT_EQ(Child<QLineEdit>(&info, "txbMcuId")->text(),
              QStringLiteral("0x%1")
                  .arg(drivesim::DefaultUid(drivesim::kDefaultDeviceId), 16, 16, QLatin1Char('0'))
                  .toUpper()
                  .replace(QStringLiteral("0X"), QStringLiteral("0x")));
    EXPECT_EQ(Child<QLineEdit>(&info, "numDevId")->text(), QStringLiteral("127"));
    EXPECT_TRUE(Child(&info, "lblConnected")->isVisible());
    EXPECT_FALSE(Child(&info, "lblDisconnected")->isVisible());
    EXPECT_EQ(Child<QLineEdit>(&info, "txbState")->text(), QStringLiteral("停止"));
    EXPECT_EQ(Child<QLineEdit>(&info, "txbAngle")->text(), QStringLiteral("0.000"));
    EXPECT_TRUE(Child<LampCheckBox>(&info, "chkUnderVolt")->isChecked());
    EXPECT_FALSE(Child<LampCheckBox>(&info, "chkOverCurr")->isChecked());
    EXPECT_TRUE(Child<LampCheckBox>(&info, "chkOverTemp")->isChecked());
    EXPECT_TRUE(WaitUntil([&] { return driver.Data.MotorStatus.DevSta() == DEV_STA::故障; }));

    // A page built now starts on CAN with the open link's port, and offers to disconnect.
    raised.clear();
    RecordRaises();
    const auto second = MakePage();
    second->show();
    EXPECT_EQ(raised, std::vector<int>{1});
    EXPECT_EQ(driver.ConnectType(), 1);
    EXPECT_TRUE(Child(second.get(), "canParam")->isVisible());
    EXPECT_EQ(Child<QComboBox>(second.get(), "cboPort")->currentText(), path);
    EXPECT_EQ(Child<QPushButton>(second.get(), "btnConn")->text(), QStringLiteral("断开"));

    // The adapter vanished from the list: disconnect still closes the port.
    ports.clear();
    auto* box = Child<QComboBox>(second.get(), "cboPort");
    box->showPopup();
    box->hidePopup();
    ASSERT_EQ(box->count(), 0);
    const std::size_t stepsBefore = recorder.Steps().size();
    ConnectClick(*second);
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(Child<QPushButton>(second.get(), "btnConn")->text(), QStringLiteral("连接"));
    EXPECT_EQ(SavedPort(), path + QStringLiteral(",921600"));
    EXPECT_EQ(recorder.Steps().size(), stepsBefore) << "a close does not wait";
    EXPECT_TRUE(WaitUntil([&] { return Child(&info, "lblDisconnected")->isVisible(); }));
    EXPECT_TRUE(Child(second.get(), "lblCanDisconnected")->isVisible());
    // The first page follows the closed port too.
    EXPECT_EQ(Child<QPushButton>(page.get(), "btnConn")->text(), QStringLiteral("连接"));
}

// The simulated drive goes away mid-session (its pseudo-terminal closes as when the process is
// killed): both panels show the link lost and the page offers to connect again.
TEST_F(CommunicationTest, ADriveThatGoesAwayShowsTheLinkLost)
{
    OfferPort(StartSim());
    UcDevInfo info(driver);
    info.show();
    const auto page = MakePage();
    page->show();
    page->ButtonCan_Click();
    ConnectClick(*page);
    ASSERT_TRUE(WaitUntil([&] { return Child(page.get(), "lblCanConnected")->isVisible(); }));
    ASSERT_TRUE(Child(&info, "lblConnected")->isVisible());

    sim->Unplug();
    EXPECT_TRUE(WaitUntil([&] {
        return Child(page.get(), "lblCanDisconnected")->isVisible() &&
               Child(&info, "lblDisconnected")->isVisible();
    }));
    EXPECT_FALSE(Child(page.get(), "lblCanConnected")->isVisible());
    EXPECT_FALSE(Child(&info, "lblConnected")->isVisible());
    EXPECT_TRUE(WaitUntil([&] {
        return Child<QPushButton>(page.get(), "btnConn")->text() == QStringLiteral("连接");
    }));
}

// The link's initialisation step is shown at the page's own text size, 22, and the longest step
// fits the page's fixed width whole.
TEST_F(CommunicationTest, TheStepIsShownAtThePagesTextSize)
{
    const auto page = MakePage();
    page->show();
    auto* step = Child<QLabel>(page.get(), "lblStep");
    EXPECT_EQ(step->font().pixelSize(), 22);
    EXPECT_EQ(step->font().pixelSize(), Child<QLabel>(page.get(), "lblPort")->font().pixelSize());
    // The page's width less its margins and the frame's.
    EXPECT_LE(step->fontMetrics().horizontalAdvance(QStringLiteral("读取伺服参数属性")),
              page->width() - 2 * 15 - 2 * 10 - 2);
}

// A hidden page changes nothing on screen; shown again, it catches up once.
TEST_F(CommunicationTest, AHiddenPageDoesNoDisplayWorkAndCatchesUpWhenShown)
{
    const auto page = MakePage();
    page->show();
    auto* connected = Child(page.get(), "lblEthConnected");
    auto* step = Child<QLabel>(page.get(), "lblStep");
    page->hide();
    driver.set_CommOK(true);
    driver.Data.InitState.set_Step(INIT_STEP::读取伺服参数属性);
    QCoreApplication::processEvents();
    EXPECT_TRUE(connected->isHidden());
    EXPECT_EQ(step->text(), QStringLiteral("0"));
    page->show();
    EXPECT_FALSE(connected->isHidden());
    EXPECT_EQ(step->text(), QStringLiteral("读取伺服参数属性"));
    driver.set_CommOK(false);
}

} // namespace
