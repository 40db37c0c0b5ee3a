/*
 * Runs a Motor_Driver against a DriveSim on a pseudo-terminal and checks each request in up to
 * three places: the returned bool, the parameter row held by the driver, and the simulator's own
 * copy of the value. The fixture loads the parameter definitions into the driver; a test then
 * starts the simulator, opens the driver on the path it reports and sends requests through rows
 * looked up by code. Until the simulator has been created there is no drive to inspect or change.
 * The driver's threads and the test share the fixture's atomic clock and link-up counter, so time
 * moves only when a test advances it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../EngineWait.h"
#include "core/ExFunc.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveReplies.h"
#include "drive/DriveSim.h"
#include "stores/Motor_ParamManager.h"

// The engine's parameter and SDO requests against the simulated drive over a pseudo-terminal:
// the rows the drive's replies fill, the results the requests return, and what replies from a
// drive that was not asked, or malformed ones, do not do.

namespace {

using drivesim::DriveSim;
using drivesim::Options;
using drivesim::SimMotor;
using drivesim::SimParam;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Generous: these bounds only tell "happened" from "hung", never measure speed.
constexpr auto kLongWait = 15s;

constexpr int kPolePairs = 0x2001;   // u8, 1..50, read-write
constexpr int kLimitTorque = 0x200A; // f32, 0..17, read-write
constexpr int kVBus = 0x3003;        // f32, read-only
constexpr int kSerialNo = 0x1002;    // string, read-only in the definitions

// Polls the shared log until some line contains the text, and gives false if none turns up within
// WaitUntil's limit. The lines are fetched anew on each poll, and lines logged before the call
// count too.
bool Logged(const QString& part)
{
    return WaitUntil([&] {
        const QStringList lines = Global::LogLines().Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString& line) { return line.contains(part); });
    });
}

class Motor_DriverProtocolSimTest : public ::testing::Test
{
protected:
    Motor_DriverProtocolSimTest()
    {
        // A clock that stands still: no run-data poll and no link loss interfere.
        driver.SetClockForTest([this] { return now.load(); });
        // Only a COMMSTA event carrying true is counted, so a link loss leaves the counter alone.
        // The counter is atomic because the event is raised on a driver thread while the test
        // polls it.
        driver.OnStateChanged.Add([this](EVMODE mode, const QVariant& data) {
            if (mode == EVMODE::COMMSTA && data.toBool())
            {
                linkUps.fetch_add(1);
            }
        });
        // The engine's store holds the shipped definitions, as the main window loads them.
        Motor_ParamManager store(QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
        // This store is local to the constructor; Row() and SdoRow() later search the lists handed
        // to the driver's own parameter manager.
        store.OpenSQLite();
        driver.ParamManager().set_Items(store.Items());
        driver.ParamManager().set_SDOs(store.SDOs());
    }
    // The destructor body runs before any member is destroyed, so the driver is closed while the
    // simulator, the clock and the counter its callbacks use still exist.
    ~Motor_DriverProtocolSimTest() override { driver.Close(); }

    // Starts the simulator and opens the engine on it; returns once the link is up and its
    // initialisation is over.
    void Connect(Options options = {})
    {
        sim = std::make_unique<DriveSim>(std::move(options));
        const std::string path = sim->Start();
        // An ASSERT macro returns without a value, so it can only stand in a void function; that
        // is why the failures here are reported this way and not through a returned bool.
        ASSERT_FALSE(path.empty()) << sim->LastError();
        ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None));
        ASSERT_TRUE(WaitUntil([this] { return linkUps.load() >= 1; }));
    }

    // Returns the shared row itself, so a ValSet put on it is what the driver's request sends and
    // a later reply shows up through the same pointer.
    Motor_ParameterPtr Row(int code)
    {
        const Motor_ParameterSnapshot items = driver.ParamManager().Items();
        for (const Motor_ParameterPtr& row : *items)
        {
            if (row->Code() == code)
            {
                return row;
            }
        }
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
        // an empty row handed back, which the caller can still dereference.
        ADD_FAILURE() << "no row " << code;
        return std::make_shared<Motor_Parameter>();
    }

    Motor_ParameterPtr SdoRow(int index, int sub)
    {
        const Motor_ParameterSnapshot sdos = driver.ParamManager().SDOs();
        for (const Motor_ParameterPtr& row : *sdos)
        {
            // Both parts must match, since one object index can have several sub-indexes.
            if (row->Code() == index && row->SubIndex() == sub)
            {
                return row;
            }
        }
        ADD_FAILURE() << "no SDO row " << index;
        return std::make_shared<Motor_Parameter>();
    }

    // The drive's own parameter [in] code on drive [in] dev.
    SimParam DriveParam(int dev, int code) const
    {
        const std::optional<SimMotor> motor = sim->Motor(dev);
        EXPECT_TRUE(motor.has_value());
        // The pointer leads into the local copy of the motor, which ends with this function; hence
        // the parameter is returned by value. An unknown code gives a default SimParam.
        const SimParam* param = motor ? motor->Params.FindServo(code) : nullptr;
        return param ? *param : SimParam{};
    }

    // Changes the value inside the simulator without any request from the driver, so the row keeps
    // its old value until the next read. The code must exist on the drive, as the result of
    // FindServo is dereferenced unchecked.
    void SetOnDrive(int dev, int code, const char* type, const char* text)
    {
        const Bytes value = ExFunc::MakeData(type, std::string_view(text)).value();
        ASSERT_TRUE(sim->UpdateMotor(dev, [&](SimMotor& motor) {
            drivesim::SimParamTable::SetValue(*motor.Params.FindServo(code), value);
        }));
    }

    // Declared before the driver, and so destroyed after it, because the driver's clock callback
    // reads it.
    std::atomic<std::uint64_t> now{1000};
    std::atomic<int> linkUps{0};
    Motor_Driver driver;
    std::unique_ptr<DriveSim> sim;
};

TEST_F(Motor_DriverProtocolSimTest, AWriteWithReadBackShowsTheValueInTheRow)
{
    Connect();
    struct Case
    {
        int code;
        const char* set;
        QString shown;
    };
    // The values are picked to show a wrong width or sign: 65537 cut to 16 bits would come back as
    // 1, and -1234 read as unsigned would be 64302. A float is shown with six decimals, so 7.5
    // becomes 7.500000.
    const Case cases[] = {
        {kLimitTorque, "7.5", QStringLiteral("7.500000")},
        {kPolePairs, "21", QStringLiteral("21")},
        {0x201A, "-1234", QStringLiteral("-1234")}, // s16
        {0x2005, "65537", QStringLiteral("65537")}, // u32
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        const Motor_ParameterPtr row = Row(c.code);
        row->set_ValSet(QString::fromLatin1(c.set));
        // A stale text is planted first, so the empty status after the write proves that a success
        // clears it.
        row->set_Status(QStringLiteral("an earlier failure"));
        ASSERT_TRUE(driver.WriteParameter(row, false, true));
        EXPECT_EQ(row->Status(), QString());
        ASSERT_TRUE(driver.ReadParameter(row, true));
        EXPECT_EQ(row->Value(), c.shown);
        // Checks the drive's stored number as well: a driver that merely copied ValSet into the
        // row would pass the line above but not this one.
        EXPECT_EQ(NumberText::Format(DriveParam(drivesim::kDefaultDeviceId, c.code).Number(), "G"),
                  NumberText::Format(row->ValueF(), "G"));
    }

    // A text goes out in pieces and comes back in four; the row shows it once it is whole.
    ASSERT_TRUE(sim->UpdateMotor(drivesim::kDefaultDeviceId, [](SimMotor& motor) {
        // Opens the parameter for writing on the simulated drive only; the row's definition stays
        // as loaded.
        motor.Params.FindServo(kSerialNo)->Access = drivesim::SimAccess::ReadWrite;
    }));
    const Motor_ParameterPtr serial = Row(kSerialNo);
    // Twelve characters, more than the eight data bytes one CAN frame can carry.
    serial->set_ValSet(QStringLiteral("SN-2026-0042"));
    ASSERT_TRUE(driver.WriteParameter(serial, false, true));
    EXPECT_EQ(DriveParam(drivesim::kDefaultDeviceId, kSerialNo).Text(), "SN-2026-0042");
    ASSERT_TRUE(driver.ReadParameter(serial, true));
    EXPECT_EQ(serial->Value(), QStringLiteral("SN-2026-0042"));

    // "Save all" answers with its own operation and sets the save event.
    driver.Data.Param.Set.SaveEvent.Reset();
    const std::array<std::uint8_t, 4> zeros{};
    ASSERT_TRUE(
        driver.WriteParameter(driver.DevID.load(), 0, DATA_TYPE::U8, zeros, PARAM_OPER::SAVE_ALL));
    // The event was reset before the request, so a signal left over from earlier cannot satisfy
    // this wait.
    EXPECT_TRUE(driver.Data.Param.Set.SaveEvent.WaitFor(5000));
    EXPECT_EQ(driver.Data.Param.Set.Oper.load(), static_cast<int>(PARAM_OPER::SAVE_ALL));
    // Exactly one save also shows that the ordinary writes above did not trigger any.
    EXPECT_EQ(sim->Motor(drivesim::kDefaultDeviceId)->Params.SaveCount(), 1);

    // The SDO row write reads its object back.
    const Motor_ParameterPtr velocity = SdoRow(0x6081, 0);
    velocity->set_ValSet(QStringLiteral("200000"));
    ASSERT_TRUE(driver.WriteSdoParameter(velocity, true));
    ASSERT_TRUE(driver.ReadSdoParameter(velocity, true));
    EXPECT_EQ(velocity->Value(), QStringLiteral("200000"));
    // An SDO row reports success as "OK", whereas a parameter row has its status emptied.
    EXPECT_EQ(velocity->Status(), QStringLiteral("OK"));
}

TEST_F(Motor_DriverProtocolSimTest, ARefusedWriteShowsTheDrivesResultText)
{
    Connect();
    // Built by hand and absent from the driver's list, so the request carries a code the drive
    // does not know.
    const auto missing = std::make_shared<Motor_Parameter>();
    missing->set_Code(0x2999);
    missing->set_Type(DATA_TYPE::U8);
    missing->set_DataType(QStringLiteral("u8"));
    struct Case
    {
        const char* name;
        Motor_ParameterPtr row;
        const char* set;
        bool refuseWrites;
        QString status;
    };
    // The expected texts all begin "change failed" and go on, in order: not changeable, value out
    // of range, no such number, not changeable in the current mode. The value 20 lies within
    // 1..50, so the last case can fail only because of the RefuseWrites flag.
    const Case cases[] = {
        {"read-only", Row(kVBus), "24", false, QStringLiteral("修改失败-不可更改")},
        {"out of range", Row(kPolePairs), "99", false, QStringLiteral("修改失败-设置数据超范围")},
        {"unknown code", missing, "1", false, QStringLiteral("修改失败-无此编号")},
        {"a drive that takes no writes", Row(kPolePairs), "20", true,
         QStringLiteral("修改失败-当前模式下不可修")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim->UpdateMotor(drivesim::kDefaultDeviceId, [&](SimMotor& motor) {
            motor.RefuseWrites = c.refuseWrites;
        }));
        // The pole pairs are compared in every case, even where another row is written, so a
        // refused write that spilled into this parameter would show.
        const Bytes before = DriveParam(drivesim::kDefaultDeviceId, kPolePairs).Value;
        c.row->set_ValSet(QString::fromLatin1(c.set));
        EXPECT_FALSE(driver.WriteParameter(c.row, false, true));
        EXPECT_EQ(c.row->Status(), c.status);
        EXPECT_EQ(DriveParam(drivesim::kDefaultDeviceId, kPolePairs).Value, before);
    }
    // SDO: a read-only object.
    ASSERT_TRUE(sim->UpdateMotor(drivesim::kDefaultDeviceId,
                                 [](SimMotor& motor) { motor.RefuseWrites = false; }));
    // RefuseWrites is off again by now, so the refusal comes from the object's own access and not
    // from the flag.
    const Motor_ParameterPtr status = SdoRow(0x6041, 0);
    status->set_ValSet(QStringLiteral("1"));
    EXPECT_FALSE(driver.WriteSdoParameter(status, true));
    // An SDO refusal appears as the bare result number, not as a text.
    EXPECT_EQ(status->Status(), QStringLiteral("2"));
}

TEST_F(Motor_DriverProtocolSimTest, ASilentDriveMakesTheWriteFalseNotThePreviousResult)
{
    Connect();
    const Motor_ParameterPtr row = Row(kLimitTorque);
    row->set_ValSet(QStringLiteral("5"));
    ASSERT_TRUE(driver.WriteParameter(row, false, true));
    ASSERT_TRUE(driver.ReadParameter(row, true));
    // A zero left here is the trap: a write that timed out and then looked at this field would
    // report success.
    ASSERT_EQ(driver.Data.Param.Set.Result.load(), 0); // the previous reply was a success

    sim->SetSilent(true);
    row->set_ValSet(QStringLiteral("6"));
    EXPECT_FALSE(driver.WriteParameter(row, false, true));
    EXPECT_FALSE(driver.ReadParameter(row, true));
    const Motor_ParameterPtr sdo = SdoRow(0x6040, 0);
    sdo->set_ValSet(QStringLiteral("15"));
    EXPECT_FALSE(driver.WriteSdoParameter(sdo, true));
    EXPECT_FALSE(driver.ReadSdoParameter(sdo, true));
    // The row still shows 5 although 6 was requested, because Value follows the drive's replies
    // and not ValSet.
    EXPECT_EQ(row->Value(), QStringLiteral("5.000000")); // still the last value read
}

TEST_F(Motor_DriverProtocolSimTest, ALateReplyToAnEarlierWriteDoesNotEndTheNextWrite)
{
    // Replies come after the engine's wait is over.
    Options options;
    // With a timeout T, the first write gives up at T and its reply comes at 1.5 T, in the middle
    // of the second write's wait from T to 2 T. The second reply comes at about 2.5 T, after that
    // wait has ended.
    options.ReplyDelay = std::chrono::milliseconds(Motor_Driver::kReplyTimeoutMs * 3 / 2);
    Connect(options);
    const Motor_ParameterPtr first = Row(kLimitTorque);
    const Motor_ParameterPtr second = Row(kPolePairs);
    first->set_ValSet(QStringLiteral("4"));
    // The two writes have opposite outcomes on purpose: taking the first one's success for the
    // answer would make the second return true.
    second->set_ValSet(QStringLiteral("99")); // out of range: the drive refuses it
    EXPECT_FALSE(driver.WriteParameter(first, false, true));
    // The first write's success arrives while the second waits; it is not the second's answer.
    EXPECT_FALSE(driver.WriteParameter(second, false, true));
    EXPECT_TRUE(sim->WaitOutputDrained(kLongWait));
    // The drive still holds the 14 it had before, so the 99 was refused there and not just
    // reported as failed.
    EXPECT_EQ(DriveParam(drivesim::kDefaultDeviceId, kPolePairs).Value, Bytes{14});
}

TEST_F(Motor_DriverProtocolSimTest, ASingleReadAfterABulkReadComparesItsOwnReply)
{
    Options options;
    options.ReplyDelay = 20ms; // the bulk replies arrive while the single read waits
    Connect(options);
    const Motor_ParameterSnapshot items = driver.ParamManager().Items();
    const Motor_ParameterSnapshot sdos = driver.ParamManager().SDOs();
    const Motor_ParameterPtr row = Row(kLimitTorque);
    const Motor_ParameterPtr accel = SdoRow(0x6083, 0);
    // A wait that timed out on a machine under load is tried again, with a new value each time:
    // a read that returns on another reply shows an earlier value, whatever the attempt.
    constexpr int kAttempts = 5;
    bool read = false;
    bool sdoRead = false;
    // Both flags are assigned afresh in each round, so the loop stops early only when both reads
    // succeed in the same attempt.
    for (int attempt = 1; attempt <= kAttempts && !(read && sdoRead); ++attempt)
    {
        SCOPED_TRACE(attempt);
        const std::string value = std::to_string(attempt) + ".25";
        SetOnDrive(drivesim::kDefaultDeviceId, kLimitTorque, "f32", value.c_str());
        const Bytes sdoValue{1, 2, static_cast<std::uint8_t>(attempt), 0};
        ASSERT_TRUE(sim->UpdateMotor(drivesim::kDefaultDeviceId, [&](SimMotor& motor) {
            drivesim::SimParamTable::SetValue(*motor.Params.FindSdo(0x6083, 0), sdoValue);
        }));
        for (const Motor_ParameterPtr& other : *items)
        {
            // The row under test is left out of the bulk requests, so its only reply in this round
            // belongs to the single read below.
            if (other != row)
            {
                driver.ReadParameter(driver.DevID.load(), other->Code()); // fire and forget
            }
        }
        read = driver.ReadParameter(row, true);
        // Only a read that claims success is compared; a timed-out one leaves the row at an older
        // value and is repeated.
        if (read)
        {
            // Attempt 1 sets "1.25" and expects "1.250000". A quarter is exact in binary floating
            // point, so no rounding disturbs the text.
            EXPECT_EQ(row->Value(), QString::fromStdString(value + "0000"));
        }
        for (const Motor_ParameterPtr& other : *sdos)
        {
            if (other != accel)
            {
                driver.ReadSdoParameter(driver.DevID.load(), other->Code(), other->SubIndex());
            }
        }
        sdoRead = driver.ReadSdoParameter(accel, true);
        if (sdoRead)
        {
            // The four bytes are little-endian: attempt 1 writes 1, 2, 1, 0, which reads as
            // 0x00010201, or 66049.
            EXPECT_EQ(accel->ValueI(), 0x0201 + attempt * 0x10000);
        }
        // Replies still queued from this round must be out before the next one sets new values.
        ASSERT_TRUE(sim->WaitOutputDrained(kLongWait));
    }
    EXPECT_TRUE(read);
    EXPECT_TRUE(sdoRead);
}

TEST_F(Motor_DriverProtocolSimTest, AnotherDrivesRepliesAreNeverFiledNorEndWaitsButKeepTheLink)
{
    Options options;
    options.Drives = {{1, 0}, {2, 0}};
    Connect(options);
    ASSERT_TRUE(WaitUntil([this] { return driver.DevList().size() == 2; }));
    ASSERT_EQ(driver.DevID.load(), 1);
    EXPECT_EQ(driver.Data.DevInfo.DeviceID(), 1);
    EXPECT_EQ(driver.Data.DevInfo.McuUID(), drivesim::DefaultUid(1));
    // Drive 2 gets a value of its own, so a write that reached it by mistake would turn this 3
    // into 7.5.
    SetOnDrive(2, kLimitTorque, "f32", "3");

    // Both drives answer: the engine talks to drive 1 only.
    const Motor_ParameterPtr row = Row(kLimitTorque);
    row->set_ValSet(QStringLiteral("7.5"));
    ASSERT_TRUE(driver.WriteParameter(row, false, true));
    ASSERT_TRUE(driver.ReadParameter(row, true));
    EXPECT_EQ(row->Value(), QStringLiteral("7.500000"));
    EXPECT_EQ(DriveParam(2, kLimitTorque).Number(), 3.0);

    // Drive 1 falls silent while drive 2 keeps sending replies and feedback to our host.
    ASSERT_TRUE(sim->UpdateMotor(1, [](SimMotor& motor) { motor.Silent = true; }));
    // This is a copy, so the fault flags set below appear only in the frames built from it and not
    // in the simulated drive 2 itself.
    std::optional<SimMotor> other = sim->Motor(2);
    ASSERT_TRUE(other);
    other->FaultFlags = 0x3F;
    const auto reply = [&](CANCOM_MODE type, int status, Bytes data) {
        // Pads to a full eight bytes, so that these frames are well formed and differ from an
        // expected answer by their sender, not by their length.
        data.resize(8, 0);
        return drivesim::MakeReply(*other, drivesim::kEngineHostId, type, status, data);
    };
    // The frames name the same parameter and the same object 0x6040 as the requests below, with
    // status 0. The read reply ends in 0, 0, 0x40, 0x40, the little-endian float 3.0, which would
    // replace the row's 7.5 if it were filed.
    const std::vector<drivesim::Reply> chatter = {
        reply(CANCOM_MODE::PARAM_READ, 0,
              {kLimitTorque & 0xFF, kLimitTorque >> 8, 6, 0, 0, 0, 0x40, 0x40}),
        reply(CANCOM_MODE::PARAM_WRITE, 0, {kLimitTorque & 0xFF, kLimitTorque >> 8, 6, 0}),
        reply(CANCOM_MODE::SDO_READ, 0, {0x40, 0x60, 0, 0, 9}),
        reply(CANCOM_MODE::SDO_WRITE, 0, {0x40, 0x60, 0, 0, 9}),
        reply(CANCOM_MODE::DEVICE_ID, 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}),
        drivesim::FeedbackFrame(*other, drivesim::kEngineHostId),
    };
    std::atomic_bool talking{true};
    std::thread injector([&] {
        while (talking.load())
        {
            for (const drivesim::Reply& frame : chatter)
            {
                sim->SendRaw(frame);
            }
            std::this_thread::sleep_for(3ms);
        }
    });
    // Moves the clock past every earlier reply, so LastReplyTick can equal it only if a frame
    // received from here on was stamped.
    now.fetch_add(1000);
    const Motor_ParameterPtr sdo = SdoRow(0x6040, 0);
    const std::optional<QString> sdoBefore = sdo->Value();
    sdo->set_ValSet(QStringLiteral("15"));
    row->set_ValSet(QStringLiteral("8"));
    // Results are kept in variables and checked after the join. An ASSERT that returned while the
    // injector was still joinable would destroy the std::thread and terminate the whole program.
    const bool wrote = driver.WriteParameter(row, false, true);
    const bool read = driver.ReadParameter(row, true);
    const bool sdoWrote = driver.WriteSdoParameter(sdo, true);
    const bool sdoRead = driver.ReadSdoParameter(sdo, true);
    talking.store(false);
    injector.join();
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(read);
    EXPECT_FALSE(sdoWrote);
    EXPECT_FALSE(sdoRead);
    EXPECT_EQ(row->Value(), QStringLiteral("7.500000"));
    EXPECT_EQ(sdo->Value(), sdoBefore);
    // The injected feedback carried 0x3F, so zero means that it was not filed.
    EXPECT_EQ(driver.Data.FeedBack.FaultFlag(), 0);
    EXPECT_EQ(driver.Data.DevInfo.DeviceID(), 1);
    EXPECT_EQ(driver.Data.DevInfo.McuUID(), drivesim::DefaultUid(1));
    EXPECT_EQ(driver.DevID.load(), 1);
    // Still link activity: stamped with the clock as it stands now.
    EXPECT_EQ(driver.LastReplyTick.load(), now.load());
    EXPECT_TRUE(driver.CommOK());
}

TEST_F(Motor_DriverProtocolSimTest, MalformedRepliesAreLoggedSetNoEventAndNothingCrashes)
{
    Connect();
    const SimMotor drive = *sim->Motor(drivesim::kDefaultDeviceId);
    struct Case
    {
        CANCOM_MODE type;
        AutoResetEvent* event;
    };
    // Each reply type is paired with the event that a waiting request of that type depends on.
    const Case cases[] = {
        {CANCOM_MODE::PARAM_WRITE, &driver.Data.Param.Set.Event},
        {CANCOM_MODE::PARAM_READ, &driver.Data.Param.Get.Event},
        {CANCOM_MODE::SDO_READ, &driver.Data.ParamSDO.Get.Event},
        {CANCOM_MODE::SDO_WRITE, &driver.Data.ParamSDO.Set.Event},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.type));
        c.event->Reset();
        // Three bytes hold the code 0x2012 in little-endian order and one more byte, but no value.
        const std::array<std::uint8_t, 3> shortData{0x12, 0x20, 6};
        sim->SendRaw(drivesim::MakeReply(drive, drivesim::kEngineHostId, c.type, 0, shortData));
        // The log line is awaited first because it shows that the frame has been through the
        // driver; checking the event earlier could pass merely because nothing had arrived yet.
        EXPECT_TRUE(Logged(QStringLiteral(" Mode:%1").arg(static_cast<int>(c.type))));
        EXPECT_FALSE(c.event->WaitFor(0));
    }
}

TEST_F(Motor_DriverProtocolSimTest, EveryRequestSurvivesAGarblingLine)
{
    Options options;
    // Damages frames at random, mixes in garbage and cuts writes apart; the fixed seed gives the
    // simulator's random choices the same starting point in each run.
    options.GarbleRate = 0.3;
    options.GarbageRate = 0.05;
    options.SplitWrites = true;
    options.Seed = 7;
    // Starts the simulator directly instead of through Connect(), whose wait for the link-up
    // depends on replies that this line may garble.
    sim = std::make_unique<DriveSim>(options);
    const std::string path = sim->Start();
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                            SerialPort::StopBits::One, SerialPort::Parity::None));
    driver.set_LogCmdPack(true);
    const int dev = drivesim::kDefaultDeviceId;
    const Motor_ParameterSnapshot items = driver.ParamManager().Items();
    const Motor_ParameterSnapshot sdos = driver.ParamManager().SDOs();
    const std::array<std::uint8_t, 4> zeros{};
    for (int round = 0; round < 10; ++round)
    {
        for (const Motor_ParameterPtr& row : *items)
        {
            // Writes back whatever the row shows at the moment, which changes as replies arrive.
            row->set_ValSet(row->Value());
            // The last flag alternates: even rounds pass true to the write and false to the read,
            // odd rounds the reverse. Results are ignored, as any single request may fail on this
            // line.
            driver.WriteParameter(row, false, round % 2 == 0);
            driver.ReadParameter(row, round % 2 == 1);
        }
        for (const Motor_ParameterPtr& sdo : *sdos)
        {
            driver.ReadSdoParameter(sdo, false);
            driver.WriteSdoParameter(dev, sdo->Code(), sdo->SubIndex(), zeros, false, false);
        }
        driver.GetDeviceInfo(false, dev);
        driver.Run(dev);
        driver.Control(dev, 1.0, 2.0, 3.0, 4.0, 0.5);
        driver.EncoderCalibation(dev, 5.0);
        driver.SetZero(dev, true, false, 0);
        driver.Reset(dev, true, 0);
        driver.WriteParameter(dev, 0, DATA_TYPE::U8, zeros, PARAM_OPER::SAVE_ALL);
    }
    ASSERT_TRUE(sim->WaitOutputDrained(kLongWait));
    // Without at least one garbled frame the test would have proved nothing.
    EXPECT_GT(sim->GetCounters().FramesGarbled, 0u);
    // The engine is still there and still hears the drive.
    EXPECT_EQ(driver.ThreadsRunning(), 3);
    // The clock never moves in this test, so the link cannot time out, and this holds once a
    // readable reply has brought it up.
    EXPECT_TRUE(driver.CommOK());
}

} // namespace
