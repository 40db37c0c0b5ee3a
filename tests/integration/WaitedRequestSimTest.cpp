#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../EngineWait.h"
#include "core/ExFunc.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveReplies.h"
#include "drive/DriveSim.h"
#include "stores/Motor_ParamManager.h"

// Waited requests against the simulated drive while other requests of their kind are on the
// line: a write and its read-back while the data thread reads automatically, and waited reads of
// values in pieces over a line that alters frames. Rows are found by name, so the tests hold
// whatever codes the definitions give them.

namespace {

using drivesim::DriveSim;
using drivesim::Options;
using drivesim::SimMotor;
using drivesim::SimParam;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr int kDev = drivesim::kDefaultDeviceId;
constexpr int kParamRead = static_cast<int>(CANCOM_MODE::PARAM_READ);

class WaitedRequestSimTest : public ::testing::Test
{
protected:
    WaitedRequestSimTest()
    {
        driver.OnStateChanged.Add([this](EVMODE mode, const QVariant& data) {
            if (mode == EVMODE::COMMSTA && data.toBool())
            {
                linkUps.fetch_add(1);
            }
        });
        // The engine's store holds the shipped definitions, as the main window loads them.
        Motor_ParamManager store(QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
        store.OpenSQLite();
        driver.ParamManager().set_Items(store.Items());
        driver.ParamManager().set_SDOs(store.SDOs());
    }
    ~WaitedRequestSimTest() override { driver.Close(); }

    // Starts the simulator and opens the engine on it; returns once the link is up and its
    // initialisation is over.
    void Connect(Options options)
    {
        sim = std::make_unique<DriveSim>(std::move(options));
        const std::string path = sim->Start();
        ASSERT_FALSE(path.empty()) << sim->LastError();
        ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None));
        ASSERT_TRUE(WaitUntil([this] { return linkUps.load() >= 1; }));
    }

    Motor_ParameterPtr Row(const char* name)
    {
        for (const Motor_ParameterPtr& row : *driver.ParamManager().Items())
        {
            if (row->Name() == QLatin1String(name))
            {
                return row;
            }
        }
        ADD_FAILURE() << "no row " << name;
        return std::make_shared<Motor_Parameter>();
    }

    // The drive's own parameter of [in] row.
    SimParam OnDrive(const Motor_ParameterPtr& row) const
    {
        const std::optional<SimMotor> motor = sim->Motor(kDev);
        const SimParam* param = motor ? motor->Params.FindServo(row->Code()) : nullptr;
        EXPECT_NE(param, nullptr) << row->Name().toStdString();
        return param ? *param : SimParam{};
    }

    // Puts [in] text as the row's type on the drive, permissions aside.
    void SetOnDrive(const Motor_ParameterPtr& row, const char* text)
    {
        const Bytes value =
            ExFunc::MakeData(row->DataType().toStdString(), std::string_view(text)).value();
        ASSERT_TRUE(sim->UpdateMotor(kDev, [&](SimMotor& motor) {
            ASSERT_TRUE(
                drivesim::SimParamTable::SetValue(*motor.Params.FindServo(row->Code()), value));
        }));
    }

    std::atomic<int> linkUps{0};
    Motor_Driver driver;
    std::unique_ptr<DriveSim> sim;
};

// ---- Write and verify while the data thread reads automatically ----

class WriteVerifyWhileAutoReadTest : public WaitedRequestSimTest,
                                     public ::testing::WithParamInterface<int>
{};

// The automatic read once shared one reply record and one expectation with the waited read-back
// and held its reply back with its extra quiet time: writes the drive had taken were shown red.
// A loaded machine can also let an exchange outlast the reply time-out now and then; such a cycle
// is shown red rightly (nothing confirmed it in time) and is told apart by having lasted the
// time-out. Only a few of those are allowed: a reply held back on every bulk read would make
// them many.
TEST_P(WriteVerifyWhileAutoReadTest, NoAcceptedWriteIsShownRed)
{
    Connect(Options{});
    // Every row is marked for the automatic read, the written ones among them.
    driver.ParamManager().set_ReadInvMs(QString::number(GetParam()));
    driver.ParamManager().set_AutoRead(true);
    struct Target
    {
        Motor_ParameterPtr row;
        std::vector<const char*> values;
    };
    const Target targets[] = {
        {Row("LimitTorque"), {"7.5", "12.25", "0.5", "16"}},
        {Row("PolePairs"), {"21", "7", "50", "1"}},
        {Row("SpdOffset"), {"-1234", "32767", "0", "-32768"}},
        {Row("CanTimeout"), {"65537", "100", "99999", "0"}},
    };
    constexpr int kCycles = 200;
    constexpr int kTimedOutAllowed = kCycles / 20;
    sim->ClearReceived();
    int accepted = 0;
    int acceptedShownRed = 0;
    int timedOut = 0;
    for (int i = 0; i < kCycles; ++i)
    {
        const Target& target = targets[i % std::size(targets)];
        const char* value = target.values[static_cast<size_t>(i / 4) % target.values.size()];
        SCOPED_TRACE(target.row->Name().toStdString() + " = " + value);
        target.row->set_ValSet(QString::fromLatin1(value));
        const auto began = std::chrono::steady_clock::now();
        const bool verified = driver.WriteReadSvrParameter(target.row, false);
        const bool outlasted = std::chrono::steady_clock::now() - began >=
                               std::chrono::milliseconds(Motor_Driver::kReplyTimeoutMs);
        const Bytes expected =
            ExFunc::MakeData(target.row->DataType().toStdString(), std::string_view(value)).value();
        // A write whose acknowledgement came too late may still be on its way; it must arrive.
        const bool taken =
            OnDrive(target.row).Value == expected ||
            (outlasted && WaitUntil([&] { return OnDrive(target.row).Value == expected; }));
        if (!taken)
        {
            ADD_FAILURE() << "not taken: cycle " << i << " verified " << verified << " status "
                          << target.row->Status().value_or(QString()).toStdString();
            continue;
        }
        ++accepted;
        if (target.row->SetColor() == Motor_Parameter::kColorFailed || !verified)
        {
            ++(outlasted ? timedOut : acceptedShownRed);
        }
    }
    driver.ParamManager().set_AutoRead(false);
    EXPECT_EQ(accepted, kCycles);
    EXPECT_EQ(acceptedShownRed, 0);
    EXPECT_LE(timedOut, kTimedOutAllowed) << "accepted writes that outlasted the reply time-out";
    // The automatic read did run alongside: rows nobody wrote were read too.
    int otherReads = 0;
    for (const drivesim::Received& r : sim->ReceivedLog())
    {
        const bool written =
            std::any_of(std::begin(targets), std::end(targets), [&](const Target& t) {
                return r.Data.size() >= 2 && (r.Data[0] | r.Data[1] << 8) == t.row->Code();
            });
        otherReads += r.Type == kParamRead && !written ? 1 : 0;
    }
    EXPECT_GT(otherReads, 0);
}

INSTANTIATE_TEST_SUITE_P(ReadIntervals, WriteVerifyWhileAutoReadTest, ::testing::Values(500, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Every" + std::to_string(info.param) + "ms";
                         });

// ---- Waited reads among replies nobody waits for ----

// A reply judged while no waited request was armed (any code answers then) once ended the wait
// armed just after it: the read-back took another parameter's value, found it disagreeing with
// its own and was shown "失败-错帧", or took the other value as confirmed.
TEST_F(WaitedRequestSimTest, RepliesNobodyWaitsForNeverEndAWaitedRead)
{
    // A clock that stands still: no poll and no link loss come between the reads.
    driver.SetClockForTest([] { return std::uint64_t{1000}; });
    Connect(Options{});
    const Motor_ParameterPtr asked = Row("PolePairs");
    const Motor_ParameterPtr other = Row("SpdOffset");
    SetOnDrive(asked, "21");
    // The other parameter's reply as the drive sends it: code, type, piece 0, value.
    std::vector<std::uint8_t> data(8, 0);
    data[0] = static_cast<std::uint8_t>(other->Code() & 0xFF);
    data[1] = static_cast<std::uint8_t>(other->Code() >> 8);
    data[2] = static_cast<std::uint8_t>(other->Type());
    const Bytes otherValue =
        ExFunc::MakeData(other->DataType().toStdString(), std::string_view("-1234")).value();
    std::copy(otherValue.begin(), otherValue.end(), data.begin() + 4);
    const drivesim::Reply unasked = drivesim::MakeReply(*sim->Motor(kDev), drivesim::kEngineHostId,
                                                        CANCOM_MODE::PARAM_READ, 0, data);
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding.load())
        {
            sim->SendRaw(unasked);
            sim->SendRaw(unasked);
            std::this_thread::sleep_for(500us);
        }
    });

    constexpr int kReads = 300;
    int wrong = 0;
    int timedOut = 0;
    for (int i = 0; i < kReads; ++i)
    {
        const auto began = std::chrono::steady_clock::now();
        const bool read = driver.ReadParameter(asked, true);
        const bool outlasted = std::chrono::steady_clock::now() - began >=
                               std::chrono::milliseconds(Motor_Driver::kReplyTimeoutMs);
        if (read && asked->Value() == QStringLiteral("21"))
        {
            continue;
        }
        if (outlasted)
        {
            ++timedOut; // nothing answered in time on a loaded machine: a refusal, rightly
            continue;
        }
        ++wrong;
        ADD_FAILURE() << "read " << i << " " << read << " value "
                      << asked->Value().value_or(QString()).toStdString() << " status "
                      << asked->Status().value_or(QString()).toStdString();
    }
    flooding.store(false);
    flood.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(timedOut, kReads / 20);
    // The unasked replies were taken: the other row shows their value.
    EXPECT_EQ(other->Value(), QStringLiteral("-1234"));
}

// ---- Waited reads over a line that alters frames ----

// A lost or altered piece of a value in pieces once completed the read with the wrong bytes.
TEST_F(WaitedRequestSimTest, AGarblingLineNeverGivesASuccessWithAnotherValue)
{
    Options options;
    options.GarbleRate = 0.3;
    options.Seed = 11;
    // A clock that stands still: no poll and no link loss come between the reads.
    driver.SetClockForTest([] { return std::uint64_t{1000}; });
    Connect(options);
    const Motor_ParameterPtr energy = Row("Energy");
    const Motor_ParameterPtr serial = Row("SerialNo");
    ASSERT_EQ(energy->Type(), DATA_TYPE::F64);
    ASSERT_EQ(serial->Type(), DATA_TYPE::STR);
    SetOnDrive(energy, "1234.5678");
    SetOnDrive(serial, "SN-2026-0042");

    constexpr int kReads = 300;
    int energyRead = 0;
    int serialRead = 0;
    for (int i = 0; i < kReads; ++i)
    {
        if (driver.ReadParameter(energy, true))
        {
            ++energyRead;
            EXPECT_EQ(energy->ValueF(), 1234.5678) << "read " << i;
        }
        if (driver.ReadParameter(serial, true))
        {
            ++serialRead;
            EXPECT_EQ(serial->Value(), QStringLiteral("SN-2026-0042")) << "read " << i;
        }
    }
    std::cout << "waited reads over a garbling line: F64 " << energyRead << "/" << kReads
              << ", text " << serialRead << "/" << kReads << ", frames garbled "
              << sim->GetCounters().FramesGarbled << "\n";
    // The line lets enough through that the reads are tested, not merely refused.
    EXPECT_GT(energyRead, 0);
    EXPECT_GT(serialRead, 0);
}

} // namespace
