#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "DevicePageFixture.h"
#include "records/Motor_Parameter.h"
#include "ui/device/LampCheckBox.h"
#include "ui/device/UcDevInfo.h"
#include "ui/device/UcDevStatus.h"

// The device status panel (its state derivation, formats and row copies) and the device
// information panel (identity, the link state and the device-id change against the simulated
// drive).
namespace {

template <class T = QWidget>
T* Child(QWidget* panel, const char* name)
{
    T* child = panel->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

std::shared_ptr<Motor_Parameter> RowWithValue(std::int64_t valueI, double valueF, bool changed)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_ValueI(valueI);
    row->set_ValueF(valueF);
    row->set_IsChanged(changed);
    return row;
}

using UcDevStatusTest = DevicePageTest;

// (device mode, fault word, warning word) ticks -> the state after each tick. The pair starts
// at (停止, 0); only a change of the pair re-derives, the first matching rule wins.
TEST_F(UcDevStatusTest, DevStaFollowsTheModeAndFaultPairOnly)
{
    struct Tick
    {
        DEV_MODE mode;
        int fault;
        std::optional<std::int64_t> warn; // nothing: no "warnsta" row
        DEV_STA expected;
    };
    struct Case
    {
        const char* what;
        std::vector<Tick> ticks;
    };
    const Case cases[] = {
        {"running wins over fault and warning",
         {{DEV_MODE::运行, 5, 1, DEV_STA::运行}, {DEV_MODE::停止, 0, 0, DEV_STA::停止}}},
        {"a fault, then cleared",
         {{DEV_MODE::停止, 3, 0, DEV_STA::故障}, {DEV_MODE::停止, 0, 0, DEV_STA::停止}}},
        {"a warning shows with the next change of the pair",
         {{DEV_MODE::标定, 0, 1, DEV_STA::告警}, {DEV_MODE::停止, 0, 1, DEV_STA::告警}}},
        {"only the warning changes: no change",
         {{DEV_MODE::标定, 0, 0, DEV_STA::停止},
          {DEV_MODE::标定, 0, 1, DEV_STA::停止},
          {DEV_MODE::刹车, 0, 1, DEV_STA::告警}}},
        {"no warning row counts as no warning", {{DEV_MODE::刹车, 0, std::nullopt, DEV_STA::停止}}},
        {"the starting pair derives nothing", {{DEV_MODE::停止, 0, 1, DEV_STA::右转}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Motor_Driver own;
        own.Data.MotorStatus.set_DevSta(DEV_STA::右转); // a value the panel never sets
        UcDevStatus panel(own);
        for (const Tick& t : c.ticks)
        {
            own.Data.FeedBack.set_DevMode(t.mode);
            own.Data.FeedBack.set_FaultFlag(t.fault);
            own.Data.MotorStatus.WarnRow.Set(t.warn ? RowWithValue(*t.warn, 0.0, false) : nullptr);
            panel.Timer_Tick();
            EXPECT_EQ(own.Data.MotorStatus.DevSta(), t.expected);
        }
    }
}

// Feedback written on another thread -> the texts, as the panel shows them.
TEST_F(UcDevStatusTest, ShowsTheFeedbackInItsFormats)
{
    struct Case
    {
        double position, velocity, torque, temp;
        int runMode, devMode;
        const char *angleText, *speedText, *torqueText, *tempText, *modeText, *stateText;
    };
    const Case cases[] = {
        {1.5, -2.25, 0.0, 36.27, 1, 2, "1.500", "-2.250", "0.000", "36.3", "位置模式", "运行"},
        {-0.0004, 12.3456, -199.9999, 36.0, 7, 0, "0.000", "12.346", "-200.000", "36", "JOG测试",
         "停止"},
        {3.14159, 0.0005, 1.0, -5.04, 6, 3, "3.142", "0.001", "1.000", "-5", "6", "刹车"},
    };
    UcDevStatus panel(driver);
    panel.show();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.angleText);
        Motor_CmdFeedBack& fb = driver.Data.FeedBack;
        std::thread writer([&] {
            fb.set_Position(c.position);
            fb.set_Velocity(c.velocity);
            fb.set_Torque(c.torque);
            fb.set_Temp(c.temp);
            fb.set_RunMode(static_cast<TRYRUN_MODE>(c.runMode));
            fb.set_DevMode(static_cast<DEV_MODE>(c.devMode));
        });
        writer.join();
        EXPECT_TRUE(WaitUntil([&] {
            return Child<QLineEdit>(&panel, "txbState")->text() == QString::fromUtf8(c.stateText) &&
                   Child<QLineEdit>(&panel, "txbAngle")->text() == QLatin1String(c.angleText);
        }));
        EXPECT_EQ(Child<QLineEdit>(&panel, "txbSpeed")->text(), QLatin1String(c.speedText));
        EXPECT_EQ(Child<QLineEdit>(&panel, "txbTorque")->text(), QLatin1String(c.torqueText));
        EXPECT_EQ(Child<QLineEdit>(&panel, "txbTemp")->text(), QLatin1String(c.tempText));
        EXPECT_EQ(Child<QLineEdit>(&panel, "txbMode")->text(), QString::fromUtf8(c.modeText));
    }
}

// The position and velocity rows reach the feedback only when their value text changed, and
// each change once.
TEST_F(UcDevStatusTest, CopiesChangedRowsOnceAndLeavesUnchangedOnesAlone)
{
    UcDevStatus panel(driver);
    Motor_Status& status = driver.Data.MotorStatus;
    panel.Timer_Tick(); // no rows yet: nothing happens
    driver.Data.FeedBack.set_Position(9.0);
    driver.Data.FeedBack.set_Velocity(8.0);
    const auto pos = RowWithValue(0, 1.25, false);
    const auto vel = RowWithValue(0, -3.5, true);
    status.MechPosRow.Set(pos);
    status.MechVelRow.Set(vel);
    panel.Timer_Tick();
    EXPECT_EQ(driver.Data.FeedBack.Position(), 9.0) << "an unchanged row leaves Position alone";
    EXPECT_EQ(driver.Data.FeedBack.Velocity(), -3.5);
    EXPECT_FALSE(vel->IsChanged());
    driver.Data.FeedBack.set_Velocity(7.0); // a feedback frame meanwhile
    panel.Timer_Tick();
    EXPECT_EQ(driver.Data.FeedBack.Velocity(), 7.0) << "copied once per change";
    pos->set_IsChanged(true);
    panel.Timer_Tick();
    EXPECT_EQ(driver.Data.FeedBack.Position(), 1.25);
    status.MechPosRow.Set(nullptr);
    status.MechVelRow.Set(nullptr);
}

// The flags follow the link switches (CAN shows, EtherCAT hides, others change nothing) and
// light with the fault bits; a lamp takes no click.
TEST_F(UcDevStatusTest, FlagsFollowTheLinkAndTheFaultBits)
{
    UcDevStatus panel(driver);
    panel.show();
    QWidget* flags = Child(&panel, "spnFlag");
    EXPECT_TRUE(flags->isVisible()) << "visible until the first switch";
    for (const auto& [type, shown] :
         {std::pair{2, false}, std::pair{3, false}, std::pair{1, true}, std::pair{0, true}})
    {
        driver.OnCommunicate.Raise(type);
        EXPECT_EQ(flags->isVisible(), shown) << type;
    }
    driver.Data.FeedBack.set_Fault_EncoderHall(true);
    QCoreApplication::processEvents();
    auto* hall = Child<LampCheckBox>(&panel, "chkEncoderHall");
    EXPECT_TRUE(hall->isChecked());
    EXPECT_FALSE(Child<LampCheckBox>(&panel, "chkCalibration")->isChecked());
    QTest::mouseClick(hall, Qt::LeftButton);
    EXPECT_TRUE(hall->isChecked());
    EXPECT_EQ(hall->focusPolicy(), Qt::NoFocus);
    driver.Data.FeedBack.set_Fault_EncoderHall(false);
}

using UcDevInfoTest = DevicePageTest;

// (unique id, device id) -> the texts shown.
TEST_F(UcDevInfoTest, ShowsTheIdentityAndAnEmptyBoxForNoValidId)
{
    struct Case
    {
        std::uint64_t uid;
        int devId;
        const char* uidText;
        const char* devIdText;
    };
    const Case cases[] = {
        {0x1234, 0, "0x0000000000001234", ""},
        {0xFEDCBA9876543210ULL, 127, "0xFEDCBA9876543210", "127"},
        {0, 1, "0x0000000000000000", "1"},
        {1, 128, "0x0000000000000001", ""},
    };
    UcDevInfo info(driver);
    info.show();
    driver.Data.DevInfo.set_ProdModel(QStringLiteral("RS-04"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uidText);
        driver.Data.DevInfo.set_McuUID(c.uid);
        driver.Data.DevInfo.set_DeviceID(c.devId);
        QCoreApplication::processEvents();
        EXPECT_EQ(Child<QLineEdit>(&info, "txbMcuId")->text(), QLatin1String(c.uidText));
        EXPECT_EQ(Child<QLineEdit>(&info, "numDevId")->text(), QLatin1String(c.devIdText));
        EXPECT_EQ(Child<QLineEdit>(&info, "txbModel")->text(), QStringLiteral("RS-04"));
    }
    // The link state follows CommOK; hidden, the panel waits until it is shown again.
    EXPECT_TRUE(Child(&info, "lblDisconnected")->isVisible());
    driver.set_CommOK(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Child(&info, "lblConnected")->isVisible());
    EXPECT_FALSE(Child(&info, "lblDisconnected")->isVisible());
    info.hide();
    driver.set_CommOK(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Child(&info, "lblConnected")->isHidden());
    info.show();
    EXPECT_TRUE(Child(&info, "lblConnected")->isHidden());
}

// (keys typed) -> what the box shows, and the DeviceID once the user is done with the box
// (Enter, leaving it, "修改"); nothing is written while the id is typed.
TEST_F(UcDevInfoTest, TheIdBoxTakesOnlyWholeIdsFromOneTo127)
{
    struct Case
    {
        const char* typed;
        const char* shown;
        int written; // 9: the id before, left alone
    };
    const Case cases[] = {
        {"5", "5", 5},     {"127", "127", 127},  {"120", "120", 120}, {"200", "20", 20},
        {"128", "12", 12}, {"1270", "127", 127}, {"0", "", 9},        {"07", "7", 7},
        {"", "", 9},       {"-5", "5", 5},       {"4a2", "42", 42},   {"1 2", "12", 12},
    };
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* info = new UcDevInfo(driver);
    auto* other = new QLineEdit;
    layout->addWidget(info);
    layout->addWidget(other);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    auto* box = Child<QLineEdit>(info, "numDevId");
    auto* button = Child<QPushButton>(info, "btnChangeId");
    const std::pair<const char*, std::function<void()>> finishes[] = {
        {"Enter", [box] { QTest::keyClick(box, Qt::Key_Return); }},
        {"leaving the box", [other] { QTest::mouseClick(other, Qt::LeftButton); }},
        {"修改", [button] { QTest::mouseClick(button, Qt::LeftButton); }},
    };
    for (const auto& [finishName, finish] : finishes)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(finishName) + " after \"" + c.typed + "\"");
            driver.Data.DevInfo.set_DeviceID(9);
            QCoreApplication::processEvents();
            box->setFocus();
            box->selectAll();
            QTest::keyClick(box, Qt::Key_Backspace);
            QTest::keyClicks(box, QString::fromLatin1(c.typed));
            EXPECT_EQ(box->text(), QLatin1String(c.shown));
            EXPECT_EQ(driver.Data.DevInfo.DeviceID(), 9) << "while typing";
            finish();
            QCoreApplication::processEvents();
            EXPECT_EQ(driver.Data.DevInfo.DeviceID(), c.written);
        }
    }
    // "修改" on an empty box frames it red until the user types again.
    box->setFocus();
    box->clear();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(box->property("bindingError").toBool());
    EXPECT_FALSE(box->toolTip().isEmpty());
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("3"));
    EXPECT_FALSE(box->property("bindingError").toBool());
}

// "修改" against the simulated drive: one type-7 frame to the current id with the new id and
// the unique id; an empty box sends none.
TEST_F(UcDevInfoTest, ChangeIdSendsOneCorrectFrameAndAnEmptyBoxNone)
{
    constexpr int kSetDeviceId = 7;
    constexpr int kDeviceInfo = 0;
    const QString path = StartSim();
    UcDevInfo info(driver);
    info.show();
    ASSERT_TRUE(driver.Open(path, drivesim::kLineBaud, 8, SerialPort::StopBits::One,
                            SerialPort::Parity::None));
    const std::uint64_t uid = drivesim::DefaultUid(drivesim::kDefaultDeviceId);
    ASSERT_TRUE(WaitUntil([&] { return driver.Data.DevInfo.McuUID() == uid; }));
    auto* box = Child<QLineEdit>(&info, "numDevId");
    auto* button = Child<QPushButton>(&info, "btnChangeId");
    ASSERT_TRUE(WaitUntil([&] { return box->text() == QStringLiteral("127"); }));

    // An empty box: nothing. A request queued after the click shows that nothing came before.
    box->clear();
    const std::size_t before = FramesOf(kDeviceInfo).size();
    button->click();
    driver.GetDeviceInfo(false, drivesim::kDefaultDeviceId);
    ASSERT_TRUE(WaitUntil([&] { return FramesOf(kDeviceInfo).size() > before; }));
    EXPECT_TRUE(FramesOf(kSetDeviceId).empty());
    // Its reply (the drive's id, 127) taken in before the new id is set, so it cannot overwrite
    // it below.
    ASSERT_TRUE(WaitUntil([&] {
        const drivesim::Counters c = sim->GetCounters();
        return c.FramesWritten >= c.RepliesQueued + c.StreamFramesQueued;
    }));
    QTest::qWait(200);

    QTest::keyClicks(box, QStringLiteral("42"));
    button->click();
    EXPECT_EQ(driver.Data.DevInfo.DeviceID(), 42);
    // The page leaves the engine's id alone. Read at once: once the drive has taken its new id,
    // the engine may learn it from the drive's next replies, as a re-identification would.
    const int idAfterClick = driver.DevID.load();
    ASSERT_TRUE(WaitUntil([&] { return !FramesOf(kSetDeviceId).empty(); }));
    // Counted before the request: its frame may be in before the next line runs.
    const std::size_t infos = FramesOf(kDeviceInfo).size();
    driver.GetDeviceInfo(false, drivesim::kDefaultDeviceId);
    ASSERT_TRUE(WaitUntil([&] { return FramesOf(kDeviceInfo).size() > infos; }));
    const std::vector<drivesim::Received> frames = FramesOf(kSetDeviceId);
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].DeviceId, drivesim::kDefaultDeviceId) << "to the current id";
    EXPECT_EQ(frames[0].Aux, 42);
    EXPECT_EQ(frames[0].HostId, drivesim::kEngineHostId);
    std::vector<std::uint8_t> uidBytes;
    for (int i = 0; i < 8; ++i)
    {
        uidBytes.push_back(static_cast<std::uint8_t>(uid >> (8 * i)));
    }
    EXPECT_EQ(frames[0].Data, uidBytes);
    EXPECT_EQ(idAfterClick, drivesim::kDefaultDeviceId) << "the engine's id stays";
}

} // namespace
