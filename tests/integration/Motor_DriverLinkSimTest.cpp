#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "../EngineWait.h"
#include "../ui/ObjectsRemoved.h"
#include "core/ExFunc.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "stores/Motor_ParamManager.h"

// The link operations of the engine against the simulated drive over a pseudo-terminal: the link
// initialisation, bulk reads and writes, write-and-verify, the data thread's polls and the
// emergency stop.

namespace {

using drivesim::DriveSim;
using drivesim::Options;
using drivesim::Received;
using drivesim::SimMotor;
using drivesim::SimParam;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Generous: these bounds only tell "happened" from "hung", never measure speed.
constexpr int kDev = drivesim::kDefaultDeviceId;

constexpr int kPolePairs = 0x2001;    // u8, 1..50, read-write
constexpr int kRatedCurrent = 0x2002; // f32, read-write
constexpr int kCanTimeout = 0x2005;   // u32, read-write
constexpr int kLimitTorque = 0x200A;  // f32, 0..17, read-write
constexpr int kSpdOffset = 0x201A;    // s16, read-write
constexpr int kVBus = 0x3003;         // f32, read-only
constexpr int kMechPos = 0x3000;      // f32, read-only
constexpr int kControlword = 0x6040;  // SDO u16, read-write
constexpr int kStatusword = 0x6041;   // SDO u16, read-only

constexpr int kReset = static_cast<int>(CANCOM_MODE::RESET);
constexpr int kParamWrite = static_cast<int>(CANCOM_MODE::PARAM_WRITE);
constexpr int kParamRead = static_cast<int>(CANCOM_MODE::PARAM_READ);
constexpr int kSdoRead = static_cast<int>(CANCOM_MODE::SDO_READ);
constexpr int kSdoWrite = static_cast<int>(CANCOM_MODE::SDO_WRITE);
constexpr int kParamInfo = static_cast<int>(CANCOM_MODE::PARAM_INFO);
// Idle time of the link watch checks, on the engine's clock.
constexpr std::uint64_t kIdleMs = 30000;

int LE16(const std::vector<std::uint8_t>& data, size_t at)
{
    return data[at] | (data[at + 1] << 8);
}

class Motor_DriverLinkSimTest : public ::testing::Test
{
protected:
    Motor_DriverLinkSimTest()
    {
        // A clock that stands still unless a test moves it: the polls run when it says so.
        driver.SetClockForTest([this] { return now.load(); });
        driver.OnStateChanged.Add([this](EVMODE mode, const QVariant& data) {
            if (mode == EVMODE::COMMSTA)
            {
                (data.toBool() ? linkUps : linkDowns).fetch_add(1);
            }
        });
        // Every change of the initialisation progress, in order, as the data thread makes it.
        QObject::connect(
            &driver.Data.InitState, &ViewModelBase::PropertyChanged, &driver.Data.InitState,
            [this](const QString& name, const QVariant& value) {
                std::lock_guard lock(progressMutex);
                progress.emplace_back(name, value.toLongLong());
            },
            Qt::DirectConnection);
        // The engine's store holds the shipped definitions, as the main window loads them.
        Motor_ParamManager store(QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
        store.OpenSQLite();
        driver.ParamManager().set_Items(store.Items());
        driver.ParamManager().set_SDOs(store.SDOs());
        driver.ParamManager().set_Dicts(store.Dicts());
    }
    ~Motor_DriverLinkSimTest() override { driver.Close(); }

    // Starts the simulator and opens the engine on it; returns once the link is up and its
    // initialisation is over.
    void Connect(Options options = {})
    {
        sim = std::make_unique<DriveSim>(std::move(options));
        const std::string path = sim->Start();
        ASSERT_FALSE(path.empty()) << sim->LastError();
        ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None));
        ASSERT_TRUE(WaitUntil([this] { return linkUps.load() >= 1; }));
    }

    // The values [in] name took, in order.
    std::vector<long long> Progress(const char* name)
    {
        std::lock_guard lock(progressMutex);
        std::vector<long long> out;
        for (const auto& [n, v] : progress)
        {
            if (n == QLatin1String(name))
            {
                out.push_back(v);
            }
        }
        return out;
    }

    Motor_ParameterPtr Row(int code)
    {
        for (const Motor_ParameterPtr& row : *driver.ParamManager().Items())
        {
            if (row->Code() == code)
            {
                return row;
            }
        }
        ADD_FAILURE() << "no row " << code;
        return std::make_shared<Motor_Parameter>();
    }

    Motor_ParameterPtr SdoRow(int index, int sub = 0)
    {
        for (const Motor_ParameterPtr& row : *driver.ParamManager().SDOs())
        {
            if (row->Code() == index && row->SubIndex() == sub)
            {
                return row;
            }
        }
        ADD_FAILURE() << "no SDO row " << index;
        return std::make_shared<Motor_Parameter>();
    }

    SimParam DriveParam(int code) const
    {
        const std::optional<SimMotor> motor = sim->Motor(kDev);
        const SimParam* param = motor ? motor->Params.FindServo(code) : nullptr;
        return param ? *param : SimParam{};
    }

    SimParam DriveParamNamed(const std::string& name) const
    {
        const std::optional<SimMotor> motor = sim->Motor(kDev);
        const SimParam* param = motor ? motor->Params.FindServoByName(name) : nullptr;
        EXPECT_NE(param, nullptr) << name;
        return param ? *param : SimParam{};
    }

    // Lets [in] ms pass on the engine's clock while the drive stays idle, a poll interval at a
    // time and never past the loss time without a reply: each step waits until the drive has
    // answered a poll within the last interval, so a drive that is not polled fails the wait.
    void IdleFor(std::uint64_t ms)
    {
        constexpr std::uint64_t kStepMs = Motor_Driver::kRunDataPollMs / 2;
        for (std::uint64_t passed = 0; passed < ms; passed += kStepMs)
        {
            now.fetch_add(kStepMs);
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return now.load() - driver.LastReplyTick.load() <=
                           static_cast<std::uint64_t>(Motor_Driver::kRunDataPollMs);
                },
                10s))
                << "no reply to the polls after " << passed << " ms";
            ASSERT_TRUE(driver.CommOK());
        }
    }

    SimParam DriveSdo(int index, int sub = 0) const
    {
        const std::optional<SimMotor> motor = sim->Motor(kDev);
        const SimParam* param = motor ? motor->Params.FindSdo(index, sub) : nullptr;
        return param ? *param : SimParam{};
    }

    void SetOnDrive(int code, const char* type, const char* text)
    {
        const Bytes value = ExFunc::MakeData(type, std::string_view(text)).value();
        ASSERT_TRUE(sim->UpdateMotor(kDev, [&](SimMotor& motor) {
            drivesim::SimParamTable::SetValue(*motor.Params.FindServo(code), value);
        }));
    }

    std::vector<Received> FramesOf(int type) const
    {
        std::vector<Received> out;
        for (const Received& r : sim->ReceivedLog())
        {
            if (r.What == Received::Kind::Frame && r.Type == type)
            {
                out.push_back(r);
            }
        }
        return out;
    }

    // The codes of the parameter reads (type 9) or writes (type 8) the drive received.
    std::vector<int> CodesOf(int type) const
    {
        std::vector<int> codes;
        for (const Received& r : FramesOf(type))
        {
            codes.push_back(LE16(r.Data, 0));
        }
        return codes;
    }

    std::atomic<std::uint64_t> now{1000};
    std::atomic<int> linkUps{0};
    std::atomic<int> linkDowns{0};
    std::mutex progressMutex;
    std::vector<std::pair<QString, long long>> progress; // guarded by progressMutex
    Motor_Driver driver;
    std::unique_ptr<DriveSim> sim;
};

// The drive's own measurements, which move between two reads (see SimMotor::Advance).
bool MovesOnItsOwn(const std::string& name)
{
    static const char* const kMeasured[] = {"VBus", "MotorTemp", "DriverTemp", "RunTime"};
    return std::find(std::begin(kMeasured), std::end(kMeasured), name) != std::end(kMeasured);
}

TEST_F(Motor_DriverLinkSimTest, TheLinkInitialisationSucceedsAgainstTheDefaultDrive)
{
    driver.ParamManager().set_AutoRead(true);
    driver.Data.InitState.set_Color(0); // so that the first colour shows as a change
    progress.clear();
    const Motor_ParameterSnapshot loaded = driver.ParamManager().Items();
    Connect();

    EXPECT_EQ(Progress("Step"), (std::vector<long long>{1, 2, 3, 4, 5, 7, 8}));
    EXPECT_EQ(Progress("Color"), (std::vector<long long>{Motor_Driver::kInitRunningColor,
                                                         Motor_Driver::kInitSucceededColor}));
    EXPECT_EQ(Progress("IsInit"), (std::vector<long long>{1, 0}));
    EXPECT_EQ(driver.Data.InitState.Color(), Motor_Driver::kInitSucceededColor);
    EXPECT_FALSE(driver.ParamManager().AutoRead());
    EXPECT_TRUE(driver.CommOK()) << "the link stays up after the initialisation";
    EXPECT_EQ(driver.Data.MotorStatus.ModelText(),
              QString::fromStdString(DriveParamNamed("AppCodeName").Text()));
    EXPECT_EQ(driver.Data.MotorStatus.ModelText(), QStringLiteral("VQ-IS60"));
    // "产品型号:" shows the same text.
    EXPECT_EQ(driver.Data.DevInfo.ProdModel(), QStringLiteral("VQ-IS60"));

    // The drive was stopped five times, then reset, and only then asked for its SDO values,
    // once for every readable object in each attempt (a loaded machine can let the first
    // attempt's wait run out, and the initialisation tries again).
    std::vector<Received> frames;
    for (const Received& r : sim->ReceivedLog())
    {
        if (r.What == Received::Kind::Frame && (r.Type == kReset || r.Type == kSdoRead))
        {
            frames.push_back(r);
        }
    }
    size_t readable = 0;
    for (const Motor_ParameterPtr& row : *driver.ParamManager().SDOs())
    {
        readable += row->IsWriteOnly() ? 0 : 1;
        EXPECT_TRUE(row->IsWriteOnly() || row->Value().has_value());
    }
    ASSERT_GT(frames.size(), 6u);
    ASSERT_GT(readable, 0u);
    const size_t reads = frames.size() - 6;
    EXPECT_EQ(reads % readable, 0u) << reads << " reads of " << readable << " objects";
    EXPECT_LE(reads / readable, 3u);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(frames[i].Type, kReset);
        EXPECT_EQ(frames[i].Data.at(0), i < 5 ? 0 : 1) << i;
    }
    for (size_t i = 6; i < frames.size(); ++i)
    {
        EXPECT_EQ(frames[i].Type, kSdoRead);
    }
    EXPECT_EQ(FramesOf(kParamInfo).size(), 1u) << "the first upload succeeded";

    // The uploaded table is the table the definitions gave before connecting, row for row, and
    // every row holds the drive's value of the parameter of its name.
    const Motor_ParameterSnapshot items = driver.ParamManager().Items();
    ASSERT_NE(items, loaded) << "the upload built the table";
    ASSERT_EQ(items->size(), loaded->size());
    for (size_t i = 0; i < items->size(); ++i)
    {
        const Motor_Parameter& row = *(*items)[i];
        const Motor_Parameter& defined = *(*loaded)[i];
        SCOPED_TRACE(defined.Name().toStdString());
        EXPECT_EQ(row.Code(), defined.Code());
        EXPECT_EQ(row.Name(), defined.Name());
        EXPECT_EQ(row.Type(), defined.Type());
        EXPECT_EQ(row.IsReadOnly(), defined.IsReadOnly());
        EXPECT_EQ(row.Desc(), defined.Desc());
        EXPECT_EQ(row.Unit(), defined.Unit());
        EXPECT_EQ(row.Group(), defined.Group());

        const SimParam param = DriveParamNamed(row.Name().toStdString());
        EXPECT_EQ(param.Code, row.Code());
        ASSERT_TRUE(row.Value().has_value());
        if (row.Type() == DATA_TYPE::STR)
        {
            EXPECT_EQ(row.Value()->toStdString(), param.Text());
        }
        else if (MovesOnItsOwn(param.Name))
        {
            EXPECT_NEAR(row.ValueF(), param.Number(), 1.0);
        }
        else
        {
            EXPECT_EQ(static_cast<float>(row.ValueF()), static_cast<float>(param.Number()));
        }
    }
    // The rows the engine wires by name.
    const Motor_Status& status = driver.Data.MotorStatus;
    const std::pair<const Guarded<Motor_ParameterPtr>*, const char*> wired[] = {
        {&status.WarnRow, "WarnSta"},          {&status.FaultRow, "FaultSta"},
        {&status.MechPosRow, "MechPos"},       {&status.MechVelRow, "MechVelF"},
        {&status.ElecOffsetRow, "ElecOffset"}, {&status.TrajVelRow, "Traj_Vel"},
        {&status.TrajAccRow, "Traj_Acc"},
    };
    for (const auto& [slot, name] : wired)
    {
        SCOPED_TRACE(name);
        ASSERT_NE(slot->Get(), nullptr);
        EXPECT_EQ(slot->Get()->Name(), QString::fromLatin1(name));
    }

    // Idle: the drive keeps answering the polls, so the link never drops and the drive is
    // neither stopped nor reset again.
    sim->ClearReceived();
    const int downs = linkDowns.load(); // the first pass finds the link down before it is up
    IdleFor(kIdleMs);
    EXPECT_EQ(linkUps.load(), 1);
    EXPECT_EQ(linkDowns.load(), downs);
    EXPECT_TRUE(FramesOf(kReset).empty());
    EXPECT_FALSE(CodesOf(kParamRead).empty());
}

TEST_F(Motor_DriverLinkSimTest, WithTheUploadSilencedTheInitialisationFailsAndTheLinkStaysUp)
{
    Options options;
    options.ParamInfoUpload = false;
    driver.Data.InitState.set_Color(0);
    progress.clear();
    const Motor_ParameterSnapshot loaded = driver.ParamManager().Items();
    sim = std::make_unique<DriveSim>(std::move(options));
    const std::string path = sim->Start();
    ASSERT_FALSE(path.empty()) << sim->LastError();
    ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                            SerialPort::StopBits::One, SerialPort::Parity::None));
    // The initialisation takes its time (three uploads of their full wait): the drive's last
    // reply is long past when it ends.
    ASSERT_TRUE(WaitUntil([&] { return !FramesOf(kParamInfo).empty(); }));
    now.fetch_add(4 * Motor_Driver::kLinkLossMs);
    ASSERT_TRUE(WaitUntil([this] { return linkUps.load() >= 1; }));

    EXPECT_EQ(Progress("Step"), (std::vector<long long>{1, 2, 3, 4, 6, 8}));
    EXPECT_EQ(Progress("Color"), (std::vector<long long>{Motor_Driver::kInitRunningColor,
                                                         Motor_Driver::kInitFailedColor}));
    EXPECT_EQ(FramesOf(kParamInfo).size(), static_cast<size_t>(Motor_Driver::kInitTries));
    EXPECT_EQ(driver.ParamManager().Items(), loaded) << "the definitions' table stays";
    EXPECT_EQ(driver.Data.MotorStatus.MechPosRow.Get(), nullptr) << "no run-data row is known";

    sim->ClearReceived();
    const int downs = linkDowns.load();
    IdleFor(kIdleMs);
    EXPECT_EQ(linkUps.load(), 1) << "no second initialisation";
    EXPECT_EQ(linkDowns.load(), downs);
    EXPECT_TRUE(FramesOf(kReset).empty());
    EXPECT_TRUE(FramesOf(kParamInfo).empty());
}

TEST_F(Motor_DriverLinkSimTest, WritingAWritableRowChangesThatParameterAndNoOther)
{
    Connect();
    ASSERT_EQ(driver.Data.InitState.Color(), Motor_Driver::kInitSucceededColor);
    const Motor_ParameterSnapshot items = driver.ParamManager().Items();
    int written = 0;
    for (const Motor_ParameterPtr& row : *items)
    {
        if (row->IsReadOnly() || row->Type() == DATA_TYPE::STR)
        {
            continue;
        }
        const std::string name = row->Name().toStdString();
        SCOPED_TRACE(name);
        const SimParam before = DriveParamNamed(name);
        // A value inside the range, other than the present one, exact in the row's type.
        const bool whole = row->Type() != DATA_TYPE::F32 && row->Type() != DATA_TYPE::F64;
        const double step = whole ? 1.0 : 0.25;
        double value =
            std::round((before.Minimum + 0.25 * (before.Maximum - before.Minimum)) / step) * step;
        if (value == before.Number())
        {
            value += step;
        }
        ASSERT_LE(value, before.Maximum);
        const std::optional<SimMotor> drive = sim->Motor(kDev);
        ASSERT_TRUE(drive);
        const std::span<const SimParam> params = drive->Params.ServoParams();
        const std::vector<SimParam> others(params.begin(), params.end());

        row->set_ValSet(QString::number(value, 'g', 12));
        EXPECT_TRUE(driver.WriteReadSvrParameter(row, true));
        EXPECT_EQ(DriveParamNamed(name).Number(), value);
        const std::optional<SimMotor> motor = sim->Motor(kDev);
        for (const SimParam& p : others)
        {
            if (p.Name != name && !MovesOnItsOwn(p.Name))
            {
                EXPECT_EQ(motor->Params.FindServo(p.Code)->Value, p.Value) << p.Name;
            }
        }
        ++written;
    }
    EXPECT_EQ(written, 27);
}

TEST_F(Motor_DriverLinkSimTest, ABulkReadFillsEveryRowAtTheDrivesPace)
{
    Options options;
    options.PaceLineRate = true;
    options.SplitWrites = true;
    Connect(options);
    // Values the rows do not hold yet.
    SetOnDrive(kLimitTorque, "f32", "9.25");
    SetOnDrive(kPolePairs, "u8", "21");
    SetOnDrive(kSpdOffset, "s16", "-77");
    const Motor_ParameterSnapshot items = driver.ParamManager().Items();
    for (const Motor_ParameterPtr& row : *items)
    {
        row->set_Value(std::nullopt);
    }
    sim->ClearReceived();

    ASSERT_TRUE(driver.ReadAllParamValue(true, 2.0));
    EXPECT_EQ(FramesOf(kParamRead).size(), items->size());
    for (const Motor_ParameterPtr& row : *items)
    {
        SCOPED_TRACE(row->Code());
        ASSERT_TRUE(row->Value().has_value());
        const SimParam param = DriveParam(row->Code());
        if (row->Type() == DATA_TYPE::STR)
        {
            EXPECT_EQ(row->Value()->toStdString(), param.Text());
        }
        else if (MovesOnItsOwn(param.Name))
        {
            EXPECT_NEAR(row->ValueF(), param.Number(), 1.0);
        }
        else
        {
            EXPECT_EQ(row->ValueF(), param.Number());
        }
    }
    EXPECT_EQ(Row(kLimitTorque)->Value(), QStringLiteral("9.250000"));

    // Only the rows marked for reading.
    for (const Motor_ParameterPtr& row : *items)
    {
        row->set_IsRead(row->Code() == kPolePairs || row->Code() == kVBus);
    }
    sim->ClearReceived();
    ASSERT_TRUE(driver.ReadAllParamValue(false, 2.0));
    EXPECT_EQ(CodesOf(kParamRead), (std::vector<int>{kPolePairs, kVBus}));

    // The SDO objects, and the event the encoder and motor pages fill their controls from.
    std::vector<std::pair<bool, bool>> updates;
    driver.OnParamUpdate.Add([&](bool svr, bool sdo) { updates.emplace_back(svr, sdo); });
    const Motor_ParameterSnapshot sdos = driver.ParamManager().SDOs();
    for (const Motor_ParameterPtr& row : *sdos)
    {
        row->set_Value(std::nullopt);
    }
    ASSERT_TRUE(driver.ReadAllSdoValue(true, 2.0));
    for (const Motor_ParameterPtr& row : *sdos)
    {
        SCOPED_TRACE(row->Code());
        EXPECT_TRUE(row->IsWriteOnly() || row->Value().has_value());
    }
    EXPECT_EQ(updates, (std::vector<std::pair<bool, bool>>{{false, true}}));
}

// A drive of an older firmware that lacks objects the tool's table lists: every refusal is
// counted as a refusal, by the bulk read, the motor read and a single read, and the refused rows
// show the drive's text; the objects it has still read as values.
TEST_F(Motor_DriverLinkSimTest, RefusedReadsCountAsRefusalsAndShowOnTheirRows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Options options;
    options.ParamSource = DefinitionsWithout(dir, {0x7016, 0x7017, 0x7018});
    ASSERT_FALSE(options.ParamSource.empty());
    Connect(std::move(options));
    // The link came up: the drive answered every object, refusals included.
    EXPECT_EQ(driver.Data.InitState.Color(), Motor_Driver::kInitSucceededColor);

    std::vector<std::pair<bool, bool>> updates;
    driver.OnParamUpdate.Add([&](bool svr, bool sdo) { updates.emplace_back(svr, sdo); });
    EXPECT_FALSE(driver.ReadAllSdoValue(true, 2.0)) << "three objects refused";
    EXPECT_EQ(driver.Data.ParamSDO.Get.Refused.load(), 3);
    // The rows hold this drive's answers: the pages are told so and judge row by row.
    EXPECT_EQ(updates, (std::vector<std::pair<bool, bool>>{{false, true}}));
    for (const int index : {0x7016, 0x7017, 0x7018})
    {
        SCOPED_TRACE(index);
        EXPECT_TRUE(SdoRow(index)->Invalid());
        EXPECT_TRUE(SdoRow(index)->Status().value_or(QString()).startsWith(
            QStringLiteral("失败-无此参数!")));
    }
    EXPECT_FALSE(SdoRow(0x7019)->Invalid());
    EXPECT_EQ(SdoRow(0x7019)->Status(), QStringLiteral("OK"));
    // Only the objects the drive has: a clean read.
    EXPECT_TRUE(driver.ReadAllSdoValue(Motor_ParameterList{SdoRow(0x7019), SdoRow(0x7020)}, 2.0));
    EXPECT_EQ(driver.Data.ParamSDO.Get.Refused.load(), 0);

    // The motor read asks all seven objects and fails on the two refused.
    sim->ClearReceived();
    EXPECT_FALSE(driver.SDO_GetMotorParam());
    // A value is confirmed by a second read; a refusal is taken at once.
    EXPECT_EQ(CodesOf(kSdoRead),
              (std::vector<int>{0x7017, 0x7018, 0x7019, 0x7019, 0x7020, 0x7020, 0x7021, 0x7021,
                                0x7022, 0x7022, 0x7024, 0x7024}));

    // A single waited read of an object or parameter no row of the table lists: refused, not a
    // value.
    struct Case
    {
        const char* name;
        std::function<bool(const Motor_ParameterPtr&)> read;
        bool sdo;
    };
    const Case cases[] = {
        {"SDO", [this](const Motor_ParameterPtr& r) { return driver.ReadSdoParameter(r, true); },
         true},
        {"servo", [this](const Motor_ParameterPtr& r) { return driver.ReadParameter(r, true); },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto unlisted = std::make_shared<Motor_Parameter>();
        unlisted->set_Code(c.sdo ? 0x7016 : 0x3FF0);
        unlisted->set_Type(DATA_TYPE::U32);
        unlisted->set_DataSize(4);
        if (c.sdo)
        {
            // The table's own row goes, so the reply finds none.
            Motor_ParameterList rows;
            for (const Motor_ParameterPtr& row : *driver.ParamManager().SDOs())
            {
                if (row->Code() != 0x7016)
                {
                    rows.push_back(row);
                }
            }
            driver.ParamManager().set_SDOs(std::make_shared<const Motor_ParameterList>(rows));
        }
        EXPECT_FALSE(c.read(unlisted));
    }
}

// With every object present the motor read succeeds.
TEST_F(Motor_DriverLinkSimTest, TheMotorReadSucceedsWhenTheDriveHasEveryObject)
{
    Connect();
    EXPECT_TRUE(driver.SDO_GetMotorParam());
}

TEST_F(Motor_DriverLinkSimTest, WriteAllWritesOnlyTheSetRowsWithAValueAndSaves)
{
    Connect();
    // The drive's own parameter list marks its settable rows "设定".
    struct Pick
    {
        int code;
        const char* prop;
        std::optional<QString> set;
    };
    const Pick picks[] = {
        {kPolePairs, "设定", QStringLiteral("21")},
        {kLimitTorque, "设定", QStringLiteral("7.50")},
        {kSpdOffset, "设定", QStringLiteral("-1234")},
        {kRatedCurrent, "设定", QString()},             // no set value
        {kCanTimeout, "读写", QStringLiteral("65537")}, // not a "设定" row
    };
    for (const Pick& p : picks)
    {
        Row(p.code)->set_Prop(QString::fromUtf8(p.prop));
        Row(p.code)->set_ValSet(p.set);
    }
    const SimParam timeoutBefore = DriveParam(kCanTimeout);
    sim->ClearReceived();

    const Motor_Driver::WriteAllResult result = driver.WriteAllParamValue(true, 0);
    EXPECT_TRUE(result.Ok);
    EXPECT_EQ(result.Count, 3);
    EXPECT_EQ(result.Succeeded, 3);
    EXPECT_EQ(CodesOf(kParamWrite), (std::vector<int>{kPolePairs, kLimitTorque, kSpdOffset, 0}));
    EXPECT_EQ(FramesOf(kParamWrite).back().Aux, static_cast<int>(PARAM_OPER::SAVE_ALL));
    EXPECT_EQ(DriveParam(kPolePairs).Number(), 21.0);
    EXPECT_EQ(DriveParam(kLimitTorque).Number(), 7.5);
    EXPECT_EQ(DriveParam(kSpdOffset).Number(), -1234.0);
    EXPECT_EQ(DriveParam(kCanTimeout).Value, timeoutBefore.Value);
    EXPECT_EQ(sim->Motor(kDev)->Params.SaveCount(), 1);
    for (const int code : {kPolePairs, kLimitTorque, kSpdOffset})
    {
        SCOPED_TRACE(code);
        EXPECT_EQ(Row(code)->SetColor(), Motor_Parameter::kColorVerified);
        EXPECT_EQ(Row(code)->ValSet(), QString()) << "verified set values are cleared";
    }

    // One row the drive refuses: counted, red, its set value kept; the save still goes out.
    Row(kPolePairs)->set_ValSet(QStringLiteral("99")); // out of range
    Row(kLimitTorque)->set_ValSet(QStringLiteral("3"));
    const Motor_Driver::WriteAllResult partly = driver.WriteAllParamValue(false, 0);
    EXPECT_FALSE(partly.Ok);
    EXPECT_EQ(partly.Count, 2);
    EXPECT_EQ(partly.Succeeded, 1);
    EXPECT_EQ(Row(kPolePairs)->SetColor(), Motor_Parameter::kColorFailed);
    EXPECT_EQ(Row(kPolePairs)->ValSet(), QStringLiteral("99"));
    EXPECT_EQ(Row(kLimitTorque)->ValSet(), QStringLiteral("3")) << "kept without clearSet";
    EXPECT_EQ(DriveParam(kPolePairs).Number(), 21.0);
    EXPECT_EQ(DriveParam(kLimitTorque).Number(), 3.0);
    EXPECT_EQ(sim->Motor(kDev)->Params.SaveCount(), 2);

    // SDO rows: every valid row with a set value, always cleared once verified, no save.
    SdoRow(kControlword)->set_ValSet(QStringLiteral("0x0F"));
    const Motor_Driver::WriteAllResult sdo = driver.WriteAllSdoValue(false, 0);
    EXPECT_TRUE(sdo.Ok);
    EXPECT_EQ(sdo.Count, 1);
    EXPECT_EQ(DriveSdo(kControlword).Number(), 15.0);
    EXPECT_EQ(SdoRow(kControlword)->ValSet(), QString());
    EXPECT_EQ(sim->Motor(kDev)->Params.SaveCount(), 2);
}

TEST_F(Motor_DriverLinkSimTest, VerifyColoursGreenYellowOnEqualAndRedOnARefusedOrSilentWrite)
{
    Connect();
    struct Case
    {
        const char* name;
        bool sdo;
        int code;
        const char* set;
        bool silent;
        bool verified;
    };
    const Case cases[] = {
        {"float with a trailing zero", false, kLimitTorque, "7.50", false, true},
        {"integer", false, kSpdOffset, "-5", false, true},
        {"out of range", false, kPolePairs, "99", false, false},
        {"read-only", false, kVBus, "24", false, false},
        {"silent drive", false, kLimitTorque, "8", true, false},
        {"SDO in hexadecimal", true, kControlword, "0x1F", false, true},
        {"read-only SDO", true, kStatusword, "1", false, false},
        {"silent drive, SDO", true, kControlword, "6", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim->SetSilent(c.silent);
        const Motor_ParameterPtr row = c.sdo ? SdoRow(c.code) : Row(c.code);
        row->set_ValSet(QString::fromLatin1(c.set));
        row->set_SetColor(Motor_Parameter::kColorUnchanged);
        sim->ClearReceived();
        const bool verified = c.sdo ? driver.WriteReadSdoParameter(row, true)
                                    : driver.WriteReadSvrParameter(row, true);
        EXPECT_EQ(verified, c.verified);
        EXPECT_EQ(row->SetColor(),
                  c.verified ? Motor_Parameter::kColorVerified : Motor_Parameter::kColorFailed);
        EXPECT_EQ(row->ValSet(), c.verified ? QString() : QString::fromLatin1(c.set));
        if (!c.silent && !c.verified)
        {
            // A refused write is not read back.
            EXPECT_TRUE(FramesOf(c.sdo ? kSdoRead : kParamRead).empty());
        }
    }
    sim->SetSilent(false);
}

TEST_F(Motor_DriverLinkSimTest, TheDataThreadPollsRunDataAndReadsAutomatically)
{
    Connect();
    driver.Data.MotorStatus.MechPosRow.Set(Row(kMechPos));
    driver.Data.MotorStatus.MechVelRow.Set(Row(kVBus));
    // The drive reports its motor's position as MechPos.
    ASSERT_TRUE(sim->UpdateMotor(kDev, [](SimMotor& motor) { motor.Position = 1.25f; }));
    sim->ClearReceived();

    now.fetch_add(Motor_Driver::kRunDataPollMs + 100);
    ASSERT_TRUE(WaitUntil([&] { return CodesOf(kParamRead).size() >= 2; }));
    EXPECT_TRUE(WaitUntil([&] { return Row(kMechPos)->Value() == QStringLiteral("1.250000"); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(CodesOf(kParamRead), (std::vector<int>{kMechPos, kVBus})) << "one poll per 600 ms";

    // Automatic reading replaces the poll: the marked rows, once per interval.
    for (const Motor_ParameterPtr& row : *driver.ParamManager().Items())
    {
        row->set_IsRead(row->Code() == kPolePairs || row->Code() == kLimitTorque);
    }
    sim->ClearReceived();
    // The clock has moved on since the data thread started, so the first read is due at once;
    // the next would be due only once the clock moves again.
    driver.ParamManager().set_ReadInvMs(QStringLiteral("200"));
    driver.ParamManager().set_AutoRead(true);
    ASSERT_TRUE(WaitUntil([&] { return CodesOf(kParamRead).size() >= 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(CodesOf(kParamRead), (std::vector<int>{kPolePairs, kLimitTorque}));
    driver.ParamManager().set_AutoRead(false);
}

TEST_F(Motor_DriverLinkSimTest, EmergencyStopReachesTheDriveFirstWhileTheFastQueueStreams)
{
    Connect();
    ASSERT_TRUE(driver.Run(kDev));
    ASSERT_TRUE(WaitUntil([&] { return sim->Motor(kDev)->Mode == DEV_MODE::运行; }));
    // Three seconds of curve, one position every millisecond.
    driver.FastPeriodMs.store(1);
    constexpr int kCurve = 3000;
    for (int i = 0; i < kCurve; ++i)
    {
        driver.SDO_SetPositionFast(i * 0.001);
    }
    sim->ClearReceived();
    driver.FastMode.store(true);
    ASSERT_TRUE(WaitUntil([&] { return FramesOf(kSdoWrite).size() >= 20; }));

    driver.EmergencyStop();
    ASSERT_TRUE(WaitUntil([&] { return FramesOf(kReset).size() >= 5; }));
    EXPECT_TRUE(WaitUntil([&] { return sim->Motor(kDev)->Mode == DEV_MODE::停止; }));
    EXPECT_EQ(driver.FastQueueCount(), 0);
    std::this_thread::sleep_for(50ms);
    bool stopped = false;
    int positions = 0;
    for (const Received& r : sim->ReceivedLog())
    {
        stopped = stopped || r.Type == kReset;
        if (r.Type == kSdoWrite)
        {
            ++positions;
            EXPECT_FALSE(stopped) << "a position reached the drive after the stop";
        }
    }
    EXPECT_LT(positions, kCurve / 2);
}

} // namespace
