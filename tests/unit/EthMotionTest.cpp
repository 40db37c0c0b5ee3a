#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EthercatTestSupport.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/EthEmergencyStop.h"
#include "device/ethercat/EthMotion.h"

// The EtherCAT motion against the simulated master library: the conversions, the enable order
// and its pauses, the feedback and its timed stop, jog, and the ramp and back-and-forth loops on
// a simulated axis. The motion's pauses are scaled down; nothing here times anything.
namespace {

constexpr int kWaitMs = 20000;
const QString kMotionStopped =
    EthMotion::kEnableTitle + QLatin1Char('|') + EthMotion::kMotionStoppedText;

template <typename Pred>
bool WaitFor(Pred pred, int ms = kWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct ConversionCase
{
    const char* What;
    double Got;
    double Expected;
};

TEST(EthMotionConversionTest, TheDriveUnitsOfTheCommandsAndTheFeedback)
{
    using M = EthMotion;
    const ConversionCase cases[] = {
        {"two pi is the float product widened", M::kTwoPi, 6.2831850051879883},
        {"1 rad/s on the velocity tab, ratio 36", double(M::ToInt32(M::VelocityRaw(36, 1.0))),
         3441},
        {"1 rad of MIT or ramp", double(M::ToInt32(M::PositionCounts(1.0))), 20860},
        {"1 rad/s of MIT: divided twice", double(M::ToInt32(M::SpeedRaw(1.0))), 3320},
        {"0.05 rad/s ramp step", double(M::ToInt32(M::SpeedRaw(0.05))), 166},
        {"two pi is one revolution", double(M::ToInt32(M::PositionCounts(M::kTwoPi))), 131072},
        {"Kp 0.5 truncates", double(M::ToInt32(0.5)), 0},
        {"-0.9 truncates toward zero", double(M::ToInt32(-0.9)), 0},
        {"NaN", double(M::ToInt32(std::nan(""))), 0},
        {"+1e12 saturates", double(M::ToInt32(1e12)), 2147483647.0},
        {"-1e12 saturates", double(M::ToInt32(-1e12)), -2147483648.0},
        {"2^31 saturates", double(M::ToInt32(2147483648.0)), 2147483647.0},
        {"-2^31 fits", double(M::ToInt32(-2147483648.0)), -2147483648.0},
        {"velocity -19 raw, ratio 1: -19/10 = -1", M::FeedbackVelocity(-19, 1), -0.1059},
        {"velocity 3600 raw, ratio 36", M::FeedbackVelocity(3600, 36), 10 * 0.1059},
        {"position half a turn", M::FeedbackPosition(65536), static_cast<double>(M::kPi)},
    };
    for (const ConversionCase& c : cases)
    {
        EXPECT_DOUBLE_EQ(c.Got, c.Expected) << c.What;
    }
    // The CiA 402 mode of each RunMode; the CAN-only modes write the controlword only.
    const std::pair<int, std::optional<int>> modes[] = {
        {2, 9}, {1, 8}, {4, 9}, {5, 10}, {0, 5}, {7, 9}, {3, std::nullopt}, {8, std::nullopt},
    };
    for (const auto& [runMode, cia] : modes)
    {
        EXPECT_EQ(M::CiaMode(runMode), cia) << runMode;
    }
}

// The velocity ratio 0x2201 / 0x2202 at the extremes of 32 bits: a quotient that cannot be
// formed is none (the caller keeps 1), every other one is the integer quotient.
TEST(EthMotionConversionTest, TheVelocityRatioNeverDividesByZeroOrOverflows)
{
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const struct
    {
        std::int32_t Numerator;
        std::int32_t Denominator;
        std::optional<int> Ratio;
    } cases[] = {
        {kMin, -1, std::nullopt},
        {72, 0, std::nullopt},
        {0, 0, std::nullopt},
        {kMin, 0, std::nullopt},
        {kMin, 1, kMin},
        {kMax, -1, -kMax},
        {kMin, 2, kMin / 2},
        {72, 2, 36},
        {-7, 2, -3},
        {1, 2, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(EthMotion::Ratio(c.Numerator, c.Denominator), c.Ratio)
            << c.Numerator << " / " << c.Denominator;
    }
}

class EthMotionTest : public SimBusTest
{
protected:
    void SetUp() override
    {
        SimBusTest::SetUp();
        Scan(1);
        m_sim.clear_calls();
        m_driver = std::make_unique<Motor_Driver>();
        m_driver->SetClockForTest([this] { return m_now.load(); });
        m_driver->EthConnected.store(true);
        m_motion = &m_driver->EthMotionControl();
        m_motion->SetTimeScaleForTest(0.01);
        m_motion->OnNotice.Add([this](const QString& title, const QString& text, int) {
            std::lock_guard lock(m_noticeMutex);
            m_notices.push_back(title + QLatin1Char('|') + text);
        });
        m_motion->OnEnableDone.Add([this](bool ok) { m_enableResults.push_back(ok); });
    }

    void TearDown() override
    {
        m_driver.reset();
        SimBusTest::TearDown();
    }

    std::vector<std::string> Writes() const { return m_sim.Writes(); }

    int CountWrites(const std::string& write) const
    {
        int n = 0;
        for (const std::string& w : Writes())
        {
            n += w == write ? 1 : 0;
        }
        return n;
    }

    bool Idle() const { return m_motion->CommandsPending() == 0 && m_motion->LoopsRunning() == 0; }

    QStringList Notices()
    {
        std::lock_guard lock(m_noticeMutex);
        return m_notices;
    }

    std::unique_ptr<Motor_Driver> m_driver;
    EthMotion* m_motion = nullptr;
    std::atomic<std::uint64_t> m_now{1000};
    std::mutex m_noticeMutex;
    QStringList m_notices;             // guarded by m_noticeMutex
    std::vector<bool> m_enableResults; // written on the command thread, read once it is idle
};

TEST_F(EthMotionTest, MitEnableWritesTheModeAndHoldsWhereTheAxisStandsBetweenTheControlwordSteps)
{
    // Each pause is recorded with the number of bus calls made before it.
    std::vector<std::pair<int, int>> pauses;
    m_motion->SetPauseHookForTest([&](int ms) { pauses.emplace_back(ms, m_sim.call_count()); });
    m_sim.set_object(1, 0x6064, 0, 20860);
    m_motion->Enable(0);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    const std::vector<std::string> expected = {"0x6040=6", "0x6060=5", "0x6071=0", "0x607A=20860",
                                               "0x60FF=0", "0x6040=7", "0x6040=15"};
    EXPECT_EQ(Writes(), expected);
    // The controlword is read first; then 6, 100 ms, the position read, the mode and targets,
    // 100 ms, 7, 200 ms, 15, and the statusword that says the slave is enabled.
    const std::vector<std::string> calls = m_sim.Calls();
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0].rfind("sdo_iRead 1 0x6040:00", 0), 0u);
    EXPECT_EQ(calls[2].rfind("sdo_iRead 1 0x6064:00", 0), 0u);
    EXPECT_EQ(calls[9].rfind("sdo_iRead16 1 0x6041:00", 0), 0u);
    const std::vector<std::pair<int, int>> expectedPauses = {{100, 2}, {100, 7}, {200, 8}};
    EXPECT_EQ(pauses, expectedPauses);
    EXPECT_EQ(m_enableResults, std::vector<bool>{true});
    EXPECT_TRUE(
        Notices().contains(EthMotion::kEnableTitle + QLatin1Char('|') + EthMotion::kEnableMessage));
    EXPECT_TRUE(Notices().contains(EthMotion::kEnableDoneTitle + QStringLiteral("| ")));
    EXPECT_EQ(m_sim.Object(1, 0x6041, 0) & 0x6F, 0x27) << "operation enabled";

    // A failed read of the position enables nothing in MIT either.
    m_sim.clear_calls();
    m_sim.fail_object(1, 0x6064, 0, 1, 0);
    m_motion->Enable(0);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_EQ(Writes(), std::vector<std::string>{"0x6040=6"});
    EXPECT_EQ(m_enableResults, (std::vector<bool>{true, false}));
}

TEST_F(EthMotionTest, PositionEnableHoldsWhereTheAxisStandsAndAFailedReadEnablesNothing)
{
    m_sim.set_object(1, 0x6064, 0, 12345);
    m_motion->Enable(1);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x6040=6", "0x6060=8", "0x607A=12345",
                                                  "0x6040=7", "0x6040=15"}));

    // The decision: a failed read of the position is never a target of 0.
    m_sim.clear_calls();
    m_sim.fail_object(1, 0x6064, 0, 1, 0);
    m_motion->Enable(1);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_EQ(Writes(), std::vector<std::string>{"0x6040=6"});
    EXPECT_EQ(m_enableResults, (std::vector<bool>{true, false}));
    EXPECT_TRUE(Notices().contains(EthMotion::kEnableTitle + QLatin1Char('|') +
                                   EthMotion::kNoPositionText));

    // A CAN-only run mode: the controlword steps alone.
    m_sim.clear_calls();
    m_motion->Enable(3);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x6040=6", "0x6040=7", "0x6040=15"}));
}

TEST_F(EthMotionTest, JogWritesPlusAndMinus2500AndAReleaseBeforeTheBusFreesNeverStartsIt)
{
    for (int direction : {1, 0, -1, 0})
    {
        m_motion->Jog(direction);
        ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    }
    EXPECT_EQ(Writes(),
              (std::vector<std::string>{"0x60FF=2500", "0x60FF=0", "0x60FF=-2500", "0x60FF=0"}));

    // Another page holds the bus while the user presses and releases: only the stop goes out.
    m_sim.clear_calls();
    {
        EthLockGuard busy(m_driver->EthLock);
        m_motion->Jog(1);
        m_motion->Jog(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(Writes().empty());
    }
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_EQ(Writes(), std::vector<std::string>{"0x60FF=0"});
}

TEST_F(EthMotionTest, FeedbackShowsConvertedValuesAndStopsPollingWhileNobodyWatches)
{
    m_sim.set_object(1, 0x2201, 0, 1);
    m_sim.set_object(1, 0x2202, 0, 2); // ratio 1 / 2 = 0, then 36 at the first cycle
    m_sim.force_read(1, 0x6064, 0, 1, 1000);
    m_sim.force_read(1, 0x606C, 0, 1, 3600);
    m_sim.force_read(1, 0x6077, 0, 1, -42);
    Motor_CmdFeedBack& fb = m_driver->Data.FeedBack;
    m_motion->Watch(true);
    m_motion->Start();
    ASSERT_TRUE(WaitFor([&] { return m_motion->PollCycles() >= 1; }));
    {
        // The bus held, so no cycle changes what is checked.
        const EthLockGuard hold(m_driver->EthLock);
        EXPECT_EQ(m_motion->RatioReads(), 1);
        EXPECT_EQ(m_driver->EthVelocityScale.load(), 36);
        EXPECT_DOUBLE_EQ(fb.Position(), EthMotion::FeedbackPosition(1000));
        EXPECT_DOUBLE_EQ(fb.Velocity(), 10 * 0.1059);
        EXPECT_DOUBLE_EQ(fb.Torque(), -42.0);
        // Only the first cycle saw the move from 0; a second one that slipped in before the hold
        // saw none, and the steps below check the running state again.
        if (m_motion->PollCycles() == 1)
        {
            EXPECT_EQ(fb.DevMode(), DEV_MODE::运行) << "moved 1000 counts from 0";
        }
    }

    // 10 counts apart is running, 9 is standing: one cycle at a time, the bus held between.
    std::int32_t position = 1000;
    const std::pair<int, DEV_MODE> steps[] = {
        {10, DEV_MODE::运行}, {9, DEV_MODE::停止}, {-10, DEV_MODE::运行}, {-9, DEV_MODE::停止}};
    for (const auto& [delta, mode] : steps)
    {
        bool checked = false;
        for (int attempt = 0; attempt < 5 && !checked; ++attempt)
        {
            EthLockGuard hold(m_driver->EthLock);
            position += delta;
            m_sim.force_read(1, 0x6064, 0, 1, position);
            const int seen = m_motion->PollCycles();
            hold.Release();
            ASSERT_TRUE(WaitFor([&] { return m_motion->PollCycles() > seen; }));
            hold.Acquire();
            // Another cycle may have slipped in (it saw no move): then the step is retried.
            checked = m_motion->PollCycles() == seen + 1;
            if (checked)
            {
                EXPECT_EQ(fb.DevMode(), mode) << delta;
            }
        }
        EXPECT_TRUE(checked) << delta;
    }

    // A reconnect restarts the one loop: the ratio is read again, no second loop polls.
    m_sim.set_object(1, 0x2201, 0, 72);
    m_sim.set_object(1, 0x2202, 0, 2);
    m_driver->OnCommun.Raise();
    ASSERT_TRUE(WaitFor([&] { return m_motion->RatioReads() == 2; }));
    EXPECT_EQ(m_driver->EthVelocityScale.load(), 36);
    const int before = m_sim.CountCalls("sdo_iRead 1 0x6064");
    const int cycles = m_motion->Cycles();
    ASSERT_TRUE(WaitFor([&] { return m_motion->Cycles() >= cycles + 4; }));
    const int polled = m_sim.CountCalls("sdo_iRead 1 0x6064") - before;
    EXPECT_LE(polled, m_motion->Cycles() - cycles + 1) << "one read per cycle: one loop";

    // Hidden: the loop goes on (the timed stop needs it) but reads nothing.
    m_motion->Watch(false);
    const int polls = m_motion->PollCycles();
    const int reads = m_sim.call_count();
    const int all = m_motion->Cycles();
    ASSERT_TRUE(WaitFor([&] { return m_motion->Cycles() >= all + 3; }));
    EXPECT_LE(m_motion->PollCycles(), polls + 1);
    EXPECT_LE(m_sim.call_count(), reads + 3);
}

TEST_F(EthMotionTest, TheTimedStopCountsDownOnTheEngineClockAndFiresOnce)
{
    m_driver->AutoStopSec.store(10.0);
    m_driver->StartTimedRun();
    m_motion->Start();
    m_now.store(1000 + 5000);
    ASSERT_TRUE(WaitFor([&] { return std::abs(m_driver->CountdownTime() - 0.5) < 1e-9; }));
    EXPECT_EQ(CountWrites("0x60FF=0"), 0);
    m_now.store(1000 + 10000);
    ASSERT_TRUE(WaitFor([&] { return CountWrites("0x6071=0") == 1; }));
    EXPECT_FALSE(m_driver->RunTimerArmed.load());
    EXPECT_LE(m_driver->CountdownTime(), 0.0);
    const int cycles = m_motion->Cycles();
    m_now.store(1000 + 30000);
    ASSERT_TRUE(WaitFor([&] { return m_motion->Cycles() >= cycles + 3; }));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x60FF=0", "0x6071=0"}));
}

TEST_F(EthMotionTest, TheRampReachesItsTargetAndAFailedStartReadMovesNothing)
{
    m_motion->Enable(1);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_FALSE(m_motion->StartRamp(1.0, 0.25));
    EXPECT_FALSE(m_motion->StartRamp(1.0, -0.25));
    EXPECT_EQ(Notices().count(EthMotion::kSpeedTooHighTitle + QLatin1Char('|') +
                              EthMotion::kSpeedTooHighText),
              2);
    m_sim.clear_calls();
    ASSERT_TRUE(m_motion->StartRamp(0.5, 0.05));
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_EQ(m_sim.Object(1, 0x6064, 0), 10430);
    // Steps of 166 counts toward the target, the last one the target itself.
    const std::vector<std::string> writes = Writes();
    ASSERT_GE(writes.size(), 50u);
    EXPECT_EQ(writes.front(), "0x607A=166");
    EXPECT_EQ(writes.back(), "0x607A=10430");

    m_sim.clear_calls();
    m_sim.fail_object(1, 0x6064, 0, 1, 0);
    ASSERT_TRUE(m_motion->StartRamp(0.0, 0.05));
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_TRUE(Writes().empty());
}

struct BackForthCase
{
    const char* What;
    double AmplitudeRad;
    int Cycles;
    std::vector<std::string> Writes;
};

// The slave is not enabled here, so the axis stands still: what is written follows from the
// thresholds alone.
TEST_F(EthMotionTest, BackAndForthReversalsOnAStandingAxis)
{
    const BackForthCase cases[] = {
        {"count 0 ends at the first cycle", 1.0, 0, {"0x60FF=3320", "0x60FF=0"}},
        // 104 counts: both thresholds hold in one cycle, two reversals, then the count is met.
        {"amplitude at most 400 counts",
         0.005,
         2,
         {"0x60FF=3320", "0x60FF=-3320", "0x60FF=3320", "0x60FF=0"}},
    };
    for (const BackForthCase& c : cases)
    {
        m_sim.clear_calls();
        m_motion->StartBackForth(c.AmplitudeRad, 1.0, c.Cycles);
        ASSERT_TRUE(WaitFor([&] { return Idle() && !Writes().empty(); })) << c.What;
        ASSERT_TRUE(WaitFor([&] { return Idle(); })) << c.What;
        EXPECT_EQ(Writes(), c.Writes) << c.What;
    }
}

TEST_F(EthMotionTest, BackAndForthOnAMovingAxisReversesTwicePerCycle)
{
    // A drive geared 36:1, for which the back-and-forth's speed is made: 33200 raw is about
    // 10 rad/s of the axis.
    m_sim.set_object(1, 0x2201, 0, 36);
    m_motion->Enable(4);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    m_sim.clear_calls();
    const std::int64_t start = m_sim.Object(1, 0x6064, 0);
    // 0.2 rad is 4172 counts, which the axis covers in some 20 ms.
    m_motion->StartBackForth(0.2, 10.0, 2);
    ASSERT_TRUE(WaitFor([&] { return m_motion->BackForthRunning(); }));
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x60FF=33200", "0x60FF=-33200", "0x60FF=33200",
                                                  "0x60FF=0"}));
    EXPECT_LT(m_sim.Object(1, 0x6064, 0), start + 2000) << "it came back";
}

TEST_F(EthMotionTest, AFailedReadStopsTheBackAndForthAndStopMotionEndsEveryLoop)
{
    m_motion->StartBackForth(1.0, 1.0, -1);
    ASSERT_TRUE(WaitFor([&] { return m_motion->LoopsRunning() == 1; }));
    m_sim.fail_object(1, 0x6064, 0, 1, 0);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x60FF=3320", "0x60FF=0"}));
    m_sim.fail_object(1, 0x6064, 0, 0, 0);

    // The emergency stop's call: an endless run and a ramp end at their next cycle, and a new
    // enable finds nothing to resume.
    m_sim.clear_calls();
    m_motion->StartBackForth(1.0, 1.0, -1);
    ASSERT_TRUE(WaitFor([&] { return m_motion->LoopsRunning() == 1; }));
    m_motion->StartRamp(100.0, 0.0);
    ASSERT_TRUE(WaitFor([&] { return m_motion->LoopsRunning() == 2; }));
    m_motion->StopMotion();
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_FALSE(m_motion->RampRunning());
    EXPECT_FALSE(m_motion->BackForthRunning());
    const int calls = m_sim.call_count();
    m_motion->Enable(2);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(m_sim.call_count(), calls + 7) << "the enable's calls only";
}

// The ramp and the back-and-forth end with an emergency stop by its generation alone: neither
// writes after the stop's own writes, both loops are over, and each says once that the motion was
// stopped.
TEST_F(EthMotionTest, RampAndBackAndForthAskedBeforeAStopEndWithIt)
{
    struct Case
    {
        const char* What;
        std::function<void()> Start;
    };
    const Case cases[] = {
        {"ramp", [this] { ASSERT_TRUE(m_motion->StartRamp(100.0, 0.05)); }},
        {"back-and-forth", [this] { m_motion->StartBackForth(6.28, 0.5, -1); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        m_sim.clear_calls();
        {
            std::lock_guard lock(m_noticeMutex);
            m_notices.clear();
        }
        c.Start();
        ASSERT_TRUE(WaitFor([&] { return m_motion->LoopsRunning() == 1 && !Writes().empty(); }));
        m_driver->RaiseStop();
        const EthEmergencyStop::Report report =
            EthEmergencyStop::Run(m_driver->EthLock, m_driver->EthAbortRequests);
        EXPECT_TRUE(report.AllWritten());
        ASSERT_TRUE(WaitFor([&] { return Idle(); }));
        const std::vector<std::string> writes = Writes();
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(writes.end() - 3, writes.end()),
                  (std::vector<std::string>{"0x60FF=0", "0x6071=0", "0x6040=6"}));
        EXPECT_EQ(Notices(), QStringList{kMotionStopped});
    }
}

// Commands queued behind a held bus when a stop comes are dropped, however many, with a single
// notice; a later stop with nothing of the motion running says nothing.
TEST_F(EthMotionTest, CommandsQueuedBeforeAStopAreDroppedWithOneNotice)
{
    {
        EthLockGuard busy(m_driver->EthLock);
        m_motion->SetVelocity(1.0);
        m_motion->SetTorque(5.0);
        m_motion->SetMit(1.0, 1.0, 1.0, 1.0, 1.0);
        m_motion->Jog(1);
        m_motion->StartBackForth(1.0, 1.0, -1);
        ASSERT_TRUE(WaitFor([&] { return m_motion->CommandsPending() == 5; }));
        m_driver->RaiseStop();
        m_motion->StopMotion();
    }
    EXPECT_TRUE(EthEmergencyStop::Run(m_driver->EthLock, m_driver->EthAbortRequests).AllWritten());
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x60FF=0", "0x6071=0", "0x6040=6"}));
    EXPECT_EQ(Notices(), QStringList{kMotionStopped});

    // A command asked for after the stop goes out as usual; the next stop finds nothing to end.
    m_sim.clear_calls();
    m_motion->SetVelocity(1.0);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_EQ(Writes().size(), 1u);
    m_driver->RaiseStop();
    m_motion->StopMotion();
    EXPECT_TRUE(EthEmergencyStop::Run(m_driver->EthLock, m_driver->EthAbortRequests).AllWritten());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Notices(), QStringList{kMotionStopped});
}

// The ratio the feedback loop reads from the slave: objects that form no quotient keep a ratio
// of 1 and the log says why; the tool goes on (before, INT_MIN / -1 ended it).
TEST_F(EthMotionTest, ARatioThatCannotBeFormedKeepsOneAndIsLogged)
{
    struct Case
    {
        const char* What;
        long long Numerator; // the objects are unsigned 32-bit on the slave
        long long Denominator;
        int Scale;
        bool Logged;
    };
    const Case cases[] = {
        {"INT_MIN / -1", 0x80000000LL, 0xFFFFFFFFLL, 1, true},
        {"x / 0", 72, 0, 1, true},
        {"72 / 2", 72, 2, 36, false},
        {"-72 / 2", 0xFFFFFFB8LL, 2, -36, false},
    };
    m_motion->Watch(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Global::LogLines().Clear();
        m_driver->EthVelocityScale.store(99);
        m_sim.set_object(1, 0x2201, 0, c.Numerator);
        m_sim.set_object(1, 0x2202, 0, c.Denominator);
        const int reads = m_motion->RatioReads();
        m_motion->Start();
        ASSERT_TRUE(WaitFor([&] { return m_motion->RatioReads() > reads; }));
        EXPECT_EQ(m_driver->EthVelocityScale.load(), c.Scale);
        // The log list is filled through the event queue.
        QCoreApplication::processEvents();
        bool logged = false;
        for (const QString& line : Global::LogLines().Lines())
        {
            logged = logged || line.contains(QStringLiteral("0x2201"));
        }
        EXPECT_EQ(logged, c.Logged);
    }
}

// An enable is done only when the slave took every write and reports operation enabled;
// otherwise the notice names the step that failed and nothing after that step is written.
TEST_F(EthMotionTest, AnEnableThatDidNotEnableSaysWhichStepFailed)
{
    struct Case
    {
        const char* What;
        std::function<void()> Arrange;
        std::vector<std::string> Writes; // what the slave took
        const char* Named;               // in the failure notice
    };
    const Case cases[] = {
        {"no bus: the slave does not answer", [this] { m_sim.set_silent(1, 1); }, {}, "0x6040 = 6"},
        {"the mode write refused",
         [this] { m_sim.fail_object(1, 0x6060, 0, 0, 1); },
         {"0x6040=6"},
         "0x6060 = 9"},
        {"a slave in fault",
         [this] { m_sim.inject_fault(1, 0x7500); },
         {"0x6040=6", "0x6060=9", "0x60FF=0", "0x6040=7", "0x6040=15"},
         "0x0208"},
        {"the statusword unread",
         [this] { m_sim.fail_object(1, 0x6041, 0, 1, 0); },
         {"0x6040=6", "0x6060=9", "0x60FF=0", "0x6040=7", "0x6040=15"},
         "0x6041"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Scan(1); // a fresh slave
        m_sim.clear_calls();
        {
            std::lock_guard lock(m_noticeMutex);
            m_notices.clear();
        }
        m_enableResults.clear();
        c.Arrange();
        m_motion->Enable(2);
        ASSERT_TRUE(WaitFor([&] { return Idle() && !m_enableResults.empty(); }));
        EXPECT_EQ(m_enableResults, std::vector<bool>{false});
        std::vector<std::string> taken;
        for (const std::string& line : m_sim.Calls())
        {
            char index[16] = {};
            long long value = 0;
            if (line.find("-> 1") != std::string::npos &&
                std::sscanf(line.c_str(), "sdo_iWrite 1 %15[0-9A-Fx]:00 %lld", index, &value) == 2)
            {
                taken.push_back(std::string(index) + "=" + std::to_string(value));
            }
        }
        EXPECT_EQ(taken, c.Writes);
        const QStringList notices = Notices();
        EXPECT_FALSE(notices.contains(EthMotion::kEnableDoneTitle + QStringLiteral("| ")));
        bool named = false;
        for (const QString& n : notices)
        {
            named = named || (n.startsWith(EthMotion::kEnableFailedTitle + QLatin1Char('|')) &&
                              n.contains(QString::fromLatin1(c.Named)));
        }
        EXPECT_TRUE(named) << notices.join(QLatin1Char('\n')).toStdString();
        m_sim.set_silent(1, 0);
        m_sim.fail_object(1, 0x6060, 0, 0, 0);
        m_sim.fail_object(1, 0x6041, 0, 0, 0);
    }
}

} // namespace
