#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "../EngineWait.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/CspTestRun.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/StepTestRun.h"
#include "drive/DriveSim.h"
#include "records/StepTest.h"

// A stop, a reset and a jog-off against the simulated drive: none of them waits behind a paced
// stream, nothing asked for before an emergency stop reaches the drive after its resets, the
// step test's hold and the curve run end on a stop, and the timed stop fires with the link down.

namespace {

using drivesim::DriveSim;
using drivesim::Received;
using namespace std::chrono_literals;

constexpr int kDev = drivesim::kDefaultDeviceId;
constexpr int kReset = static_cast<int>(CANCOM_MODE::RESET);
constexpr int kRun = static_cast<int>(CANCOM_MODE::RUN);
constexpr int kSdoWrite = static_cast<int>(CANCOM_MODE::SDO_WRITE);
constexpr int kPositionIndex = 0x7013;
constexpr int kRunModeIndex = 0x7005;
// What a stream of this many positions would take at the shortest interval below is far beyond
// every wait of these tests: only a cut ends it.
constexpr int kCurve = 3000;

// The index of an SDO write frame.
int IndexOf(const Received& r)
{
    return r.Data.size() >= 2 ? r.Data[0] | (r.Data[1] << 8) : -1;
}

float ValueOf(const Received& r)
{
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
    {
        bits = bits << 8 | r.Data.at(static_cast<size_t>(4 + i));
    }
    return std::bit_cast<float>(bits);
}

bool IsPosition(const Received& r)
{
    return r.What == Received::Kind::Frame && r.Type == kSdoWrite && IndexOf(r) == kPositionIndex;
}

bool IsModeWrite(const Received& r)
{
    return r.What == Received::Kind::Frame && r.Type == kSdoWrite && IndexOf(r) == kRunModeIndex;
}

bool Logged(const QString& text)
{
    const QStringList lines = Global::LogLines().Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.contains(text); });
}

class CanStopSimTest : public ::testing::Test
{
protected:
    CanStopSimTest()
    {
        // A clock that stands still unless a test moves it: no poll and no link loss disturbs
        // the wire unless a test asks for it.
        driver.SetClockForTest([this] { return now.load(); });
        driver.OnStateChanged.Add([this](EVMODE mode, const QVariant& data) {
            if (mode == EVMODE::COMMSTA)
            {
                (data.toBool() ? linkUps : linkDowns).fetch_add(1);
            }
            if (mode == EVMODE::AUTO)
            {
                autoStops.fetch_add(1);
            }
        });
    }
    ~CanStopSimTest() override { driver.Close(); }

    void Connect()
    {
        sim = std::make_unique<DriveSim>(drivesim::Options{});
        const std::string path = sim->Start();
        ASSERT_FALSE(path.empty()) << sim->LastError();
        ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None));
        ASSERT_TRUE(WaitUntil([this] { return linkUps.load() >= 1; }));
        // The link initialisation's own reset and reads are over.
        ASSERT_TRUE(WaitUntil([this] { return !driver.Data.InitState.IsInit(); }));
        ASSERT_TRUE(sim->WaitOutputDrained(10s));
    }

    std::vector<Received> Frames() const
    {
        std::vector<Received> out;
        for (const Received& r : sim->ReceivedLog())
        {
            if (r.What == Received::Kind::Frame)
            {
                out.push_back(r);
            }
        }
        return out;
    }
    std::size_t Count(const std::function<bool(const Received&)>& pred) const
    {
        const std::vector<Received> frames = Frames();
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), pred));
    }
    static bool IsReset(const Received& r) { return r.Type == kReset; }

    // Queues kCurve positions and streams them at [in] intervalMs; returns once [in] first of
    // them have reached the drive.
    void Stream(int intervalMs, std::size_t first)
    {
        for (int i = 0; i < kCurve; ++i)
        {
            driver.SDO_SetPositionFast(0.001 * (i + 1));
        }
        driver.FastPeriodMs.store(intervalMs);
        const std::uint64_t cuts = driver.StreamCuts();
        ASSERT_TRUE(driver.StartFastStream(cuts));
        ASSERT_TRUE(WaitUntil([&] { return Count(IsPosition) >= first; }));
    }

    std::atomic<std::uint64_t> now{1000};
    std::atomic<int> linkUps{0};
    std::atomic<int> linkDowns{0};
    std::atomic<int> autoStops{0};
    Motor_Driver driver;
    std::unique_ptr<DriveSim> sim;
};

// An emergency stop, a reset and a jog-off each cut a stream at once, whatever its interval: the
// send thread's pace wakes, the rest of the curve is dropped and the cutting frame goes out
// next, with no position after it. At 3000 ms the cut comes just after a position went out, so a
// pace that slept its interval out would keep the frame back for nearly three seconds.
TEST_F(CanStopSimTest, AStopAResetAndAJogOffCutAStreamAtOnce)
{
    Connect();
    struct Case
    {
        const char* name;
        std::function<void(Motor_Driver&)> cut;
        std::function<bool(const Received&)> isCut; // the frame the cut sends
    };
    const Case cuts[] = {
        {"emergency stop",
         [](Motor_Driver& d) {
             d.RaiseStop();
             d.EmergencyStop();
         },
         IsReset},
        {"reset", [](Motor_Driver& d) { d.Reset(kDev, false, 0); }, IsReset},
        {"jog-off", [](Motor_Driver& d) { d.SDO_JOG(false, 0.0f); }, IsModeWrite},
    };
    for (const int intervalMs : {3000, 20})
    {
        for (const Case& c : cuts)
        {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(intervalMs) + " ms");
            sim->ClearReceived();
            Stream(intervalMs, intervalMs > 1000 ? 1 : 5);
            const auto cutAt = drivesim::Clock::now();
            c.cut(driver);
            ASSERT_TRUE(WaitUntil([&] { return Count(c.isCut) >= 1; }));
            ASSERT_TRUE(WaitUntil([&] { return !driver.FastMode.load(); }));
            EXPECT_EQ(driver.FastQueueCount(), 0);
            // Let a late position show itself, if the cut had let one through.
            WaitUntil([] { return false; }, 100ms);

            const std::vector<Received> frames = Frames();
            const auto first = std::find_if(frames.begin(), frames.end(), c.isCut);
            ASSERT_NE(first, frames.end());
            if (intervalMs > 1000)
            {
                // Generous against load, and far below the interval the pace used to sleep out.
                EXPECT_LT(first->Time - cutAt, 1500ms);
            }
            EXPECT_TRUE(std::none_of(first, frames.end(), IsPosition))
                << "a position reached the drive after the cut";
            EXPECT_LT(Count(IsPosition), static_cast<std::size_t>(kCurve));
        }
    }
}

// The positions a cut drops stay dropped (the stop leaves their freeing to the next stream): a
// curve streamed after an emergency stop carries its own positions and none of the cut one's.
TEST_F(CanStopSimTest, ACurveStreamedAfterACutCarriesOnlyItsOwnPositions)
{
    Connect();
    Stream(20, 2);
    driver.RaiseStop();
    driver.EmergencyStop();
    ASSERT_TRUE(WaitUntil([&] { return Count(IsReset) >= 1; }));
    ASSERT_TRUE(WaitUntil([&] { return driver.SendQueueCount() == 0; }));
    sim->ClearReceived();

    constexpr int kNext = 7;
    driver.ClearFastQueue();
    for (int i = 0; i < kNext; ++i)
    {
        driver.SDO_SetPositionFast(-0.5 - 0.01 * i);
    }
    driver.FastPeriodMs.store(1);
    ASSERT_TRUE(driver.StartFastStream(driver.StreamCuts()));
    ASSERT_TRUE(WaitUntil([&] { return driver.FastQueueCount() == 0; }));
    // Let a late position show itself, if an old one had been kept.
    WaitUntil([] { return false; }, 100ms);
    EXPECT_EQ(Count(IsPosition), static_cast<std::size_t>(kNext));
}

// Commands asked for before an emergency stop that still wait (here behind a stream) never reach
// the drive: the stop drops them, and its resets go out first.
TEST_F(CanStopSimTest, WhatWaitsWhenTheStopBeginsNeverReachesTheDrive)
{
    Connect();
    ASSERT_TRUE(driver.Run(kDev));
    ASSERT_TRUE(WaitUntil([&] { return sim->Motor(kDev)->Mode == DEV_MODE::运行; }));
    sim->ClearReceived();
    Stream(3000, 1);
    // Queued while the stream holds the send thread: they wait in SendQueue.
    constexpr float kLate = 5.0f;
    ASSERT_TRUE(driver.SDO_SetPosition(kLate));
    ASSERT_TRUE(driver.Run(kDev));
    ASSERT_GE(driver.SendQueueCount(), 2);

    driver.RaiseStop();
    driver.EmergencyStop();
    ASSERT_TRUE(WaitUntil([&] { return Count(IsReset) >= 5; }));
    EXPECT_TRUE(WaitUntil([&] { return sim->Motor(kDev)->Mode == DEV_MODE::停止; }));
    WaitUntil([] { return false; }, 100ms);
    EXPECT_EQ(Count([](const Received& r) { return IsPosition(r) && ValueOf(r) == kLate; }), 0u);
    EXPECT_EQ(Count([](const Received& r) { return r.Type == kRun; }), 0u);
    EXPECT_EQ(Count(IsPosition), 1u) << "only the position streamed before the stop";
    EXPECT_EQ(sim->Motor(kDev)->Mode, DEV_MODE::停止);
}

// Replies lost while the drive still hears the commands: the link goes down, and the timed stop
// still fires on the engine's clock, its reset reaching the drive.
TEST_F(CanStopSimTest, TheTimedStopFiresWhileTheLinkIsDown)
{
    Connect();
    ASSERT_TRUE(driver.Run(kDev));
    ASSERT_TRUE(WaitUntil([&] { return sim->Motor(kDev)->Mode == DEV_MODE::运行; }));
    ASSERT_TRUE(driver.ArmTimedStop(8.0));
    sim->SetSilent(true);
    sim->ClearReceived();
    // A reply already on its way when the drive fell silent can land after the clock moved on and
    // restart the link's count from there: then the clock moves on once more (still short of the
    // timed stop).
    const auto lost = [this] { return !driver.CommOK() && linkDowns.load() >= 1; };
    std::int64_t advanced = 0;
    for (int i = 0; i < 2 && !lost(); ++i)
    {
        now.fetch_add(Motor_Driver::kLinkLossMs);
        advanced += Motor_Driver::kLinkLossMs;
        WaitUntil(lost, 10s);
    }
    ASSERT_TRUE(lost());
    // The identification and the search that follow the loss go unanswered.
    WaitUntil([] { return false; }, 200ms);
    EXPECT_EQ(Count(IsReset), 0u);
    EXPECT_EQ(autoStops.load(), 0);

    now.fetch_add(8000 - advanced);
    ASSERT_TRUE(WaitUntil([this] { return autoStops.load() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return Count(IsReset) == 1; }));
    EXPECT_FALSE(driver.RunTimerArmed.load());
    EXPECT_EQ(driver.CountdownTime(), 0.0);
    EXPECT_FALSE(driver.CommOK());
    // It fired once.
    WaitUntil([] { return false; }, 200ms);
    EXPECT_EQ(Count(IsReset), 1u);
    EXPECT_EQ(autoStops.load(), 1);
    sim->SetSilent(false);
}

// The step test against the drive, with a position that has always arrived, so the first
// target is held at once for an hour: Stop (the hosting window goes) and a stop of the
// generation each end the hold at once; the drive gets its reset and no further target.
TEST_F(CanStopSimTest, AStepTestsHoldEndsAtOnceOnStopAndOnAStop)
{
    Connect();
    struct Case
    {
        const char* name;
        std::function<void(StepTestRun&)> stop;
        bool byStop; // the test says it was ended by a stop
    };
    const Case cases[] = {
        {"Stop", [](StepTestRun& run) { run.Stop(); }, false},
        {"stop generation", [this](StepTestRun&) { driver.RaiseStop(); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StepTest model;
        model.TryParse(QStringLiteral("0.5,3600\r\n-0.5,0\r\n"));
        model.set_Repeat(true);
        std::atomic<int> looks{0};
        StepRig rig = StepRig::DriverRig(driver);
        rig.MechPos = [&looks]() -> std::optional<double> {
            looks.fetch_add(1);
            return 0.5;
        };
        rig.DevSta = [] { return DEV_STA::运行; };
        rig.Linked = [] { return true; };
        StepTestRun run(model, rig);
        sim->ClearReceived();
        model.set_Start(true);
        std::atomic<bool> ended{false};
        ASSERT_TRUE(run.Begin([&ended] { ended.store(true); }));
        // The target went out and the test has seen it reached: the hold runs.
        ASSERT_TRUE(WaitUntil([&] { return Count(IsPosition) == 1 && looks.load() >= 1; }));
        WaitUntil([] { return false; }, 50ms);
        ASSERT_FALSE(ended.load());

        c.stop(run);
        // An hour's hold: this ends only because the stop woke it.
        ASSERT_TRUE(WaitUntil([&] { return ended.load(); }, 10s));
        run.Join();
        EXPECT_FALSE(model.Start());
        EXPECT_EQ(run.EndedByStop(), c.byStop);
        ASSERT_TRUE(WaitUntil([&] { return Count(IsReset) >= 1; }));
        WaitUntil([] { return false; }, std::chrono::milliseconds(3 * StepTestRun::kPassMs));
        EXPECT_EQ(Count(IsPosition), 1u);
        const std::vector<Received> frames = Frames();
        const auto reset = std::find_if(frames.begin(), frames.end(), IsReset);
        EXPECT_TRUE(std::none_of(reset, frames.end(), IsPosition));
    }
    EXPECT_TRUE(Logged(StepTestRun::kStoppedText));
}

// A curve run takes the stop generation when it is started: a stop during its preparation
// streams nothing of the curve, and a stop while it streams at 3000 ms ends the stream at once;
// each run then ends with its reset and says it was stopped.
TEST_F(CanStopSimTest, ACurveRunStoppedStreamsNothingMoreAndSaysSo)
{
    Connect();
    std::vector<double> curve(kCurve);
    for (int i = 0; i < kCurve; ++i)
    {
        curve[static_cast<size_t>(i)] = 0.001 * (i + 1);
    }
    struct Case
    {
        const char* name;
        std::size_t before; // positions that reach the drive before the stop is raised
    };
    const Case cases[] = {{"in its preparation", 0}, {"while it streams", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CspTestRun run(driver);
        sim->ClearReceived();
        std::atomic<bool> ended{false};
        ASSERT_TRUE(
            run.Begin(curve, 3000, CspTraceSetup{}, nullptr, [&ended](int) { ended.store(true); }));
        if (c.before > 0)
        {
            // The first position (before the run) and the first of the stream.
            ASSERT_TRUE(WaitUntil([&] { return Count(IsPosition) >= c.before; }));
            ASSERT_TRUE(driver.FastMode.load());
        }
        driver.RaiseStop();
        ASSERT_TRUE(WaitUntil([&] { return ended.load(); }, 10s));
        run.Join();
        EXPECT_TRUE(run.EndedByStop());
        EXPECT_FALSE(driver.FastMode.load());
        EXPECT_EQ(driver.FastQueueCount(), 0);
        ASSERT_TRUE(WaitUntil([&] { return Count(IsReset) >= 1; }));
        WaitUntil([] { return false; }, 100ms);
        EXPECT_EQ(Count(IsPosition), c.before);
        if (c.before == 0)
        {
            EXPECT_EQ(Count([](const Received& r) { return r.Type == kRun; }), 0u);
        }
    }
    EXPECT_TRUE(Logged(CspTestRun::kStoppedText));
}

} // namespace
