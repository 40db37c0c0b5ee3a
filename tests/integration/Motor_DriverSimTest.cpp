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
#include "../LinkUpNote.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"

// The engine against the simulated drive over a real pseudo-terminal.

namespace {

using drivesim::DriveSim;
using drivesim::Options;
using drivesim::Received;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Generous: these bounds only tell "happened" from "hung", never measure speed.
constexpr auto kLongWait = 15s;

class Motor_DriverSimTest : public ::testing::Test
{
protected:
    Motor_DriverSimTest()
    {
        driver.SetClockForTest([this] {
            upNote.ClockRead();
            return now.load();
        });
        driver.OnStateChanged.Add([this](EVMODE mode, const QVariant& data) {
            if (mode == EVMODE::COMMSTA && data.toBool())
            {
                upNote.UpRaised();
                linkUps.fetch_add(1);
            }
        });
    }
    ~Motor_DriverSimTest() override { driver.Close(); }

    bool Start(Options options = {})
    {
        sim = std::make_unique<DriveSim>(std::move(options));
        path = sim->Start();
        return !path.empty();
    }

    bool Open()
    {
        return driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                           SerialPort::StopBits::One, SerialPort::Parity::None);
    }

    // The frames the simulator received of [in] type (all types for -1).
    std::vector<Received> FramesOf(int type) const
    {
        std::vector<Received> out;
        for (const Received& r : sim->ReceivedLog())
        {
            if (r.What == Received::Kind::Frame && (type < 0 || r.Type == type))
            {
                out.push_back(r);
            }
        }
        return out;
    }

    int ReceivedLines(bool& allWhole)
    {
        int count = 0;
        allWhole = true;
        for (int row = 0; row < driver.LogList().Count(); ++row)
        {
            const XString& line = driver.LogList().At(row);
            if (line.Desc == QStringLiteral("<<"))
            {
                ++count;
                allWhole = allWhole && !line.Text.contains(QStringLiteral(" ; "));
            }
        }
        return count;
    }

    std::atomic<std::uint64_t> now{1000};
    std::atomic<int> linkUps{0}; // COMMSTA(true) raised by the data thread
    LinkUpNote upNote;
    Motor_Driver driver;
    std::unique_ptr<DriveSim> sim;
    std::string path;
};

TEST_F(Motor_DriverSimTest, OpeningSwitchesTheAdapterFirstThenIdentifiesAndLinks)
{
    ASSERT_TRUE(Start()) << sim->LastError();
    ASSERT_TRUE(Open());
    // The data thread reports the link up once the identification reply is filed.
    ASSERT_TRUE(WaitUntil([this] { return linkUps.load() == 1; }));
    const std::vector<Received> log = sim->ReceivedLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].What, Received::Kind::AtSwitch);
    EXPECT_EQ(log[1].Type, static_cast<int>(CANCOM_MODE::DEVICE_ID));
    EXPECT_EQ(log[1].HostId, 0xFE);
    EXPECT_EQ(log[1].DeviceId, drivesim::kDefaultDeviceId);
    const std::vector<DevId_Info> expected{
        {drivesim::kDefaultDeviceId, drivesim::DefaultUid(drivesim::kDefaultDeviceId)}};
    EXPECT_EQ(driver.DevList(), expected);
}

TEST_F(Motor_DriverSimTest, QueuedFramesArriveInOrderAndWhole)
{
    Options options;
    options.PaceLineRate = true;
    ASSERT_TRUE(Start(options));
    ASSERT_TRUE(Open());
    // Once the link initialisation is over, so that its frames do not mix with the test's.
    ASSERT_TRUE(WaitUntil([this] { return linkUps.load() == 1; }));
    sim->ClearReceived();

    // Addressed to a drive that is not on the bus, so nothing answers them.
    constexpr int kBlocks = 20;
    constexpr int kPerBlock = 5;
    std::vector<std::vector<std::uint8_t>> sent;
    for (int b = 0; b < kBlocks; ++b)
    {
        std::vector<Motor_CanFrame> frames;
        for (int i = 0; i < kPerBlock; ++i)
        {
            frames.emplace_back(5, 0xFD, CANCOM_MODE::SDO_WRITE);
            frames.back().Raw[7] = static_cast<std::uint8_t>(b * kPerBlock + i);
            sent.push_back(frames.back().Raw);
        }
        ASSERT_TRUE(driver.PushFrames(frames));
    }
    ASSERT_TRUE(WaitUntil([&] { return FramesOf(-1).size() >= sent.size(); }));
    std::vector<std::vector<std::uint8_t>> got;
    for (const Received& r : FramesOf(-1))
    {
        got.push_back(r.Raw);
    }
    EXPECT_EQ(got, sent);
}

TEST_F(Motor_DriverSimTest, RepliesFromAPacedLineCutAnywhereAreReadAsWholeFrames)
{
    Options options;
    options.PaceLineRate = true;
    options.SplitWrites = true;
    ASSERT_TRUE(Start(options));
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitUntil([this] { return linkUps.load() == 1; }));
    driver.set_LogCmdPack(true);
    ASSERT_TRUE(WaitUntil([this] { return sim->WaitOutputDrained(10ms); }));
    const std::uint64_t writtenBefore = sim->GetCounters().FramesWritten;
    WaitUntil([] { return false; }, 50ms); // lines still on their way to the log
    bool whole = true;
    const int linesBefore = ReceivedLines(whole);

    drivesim::StreamOptions stream;
    stream.Kind = drivesim::StreamKind::Feedback;
    sim->StartStream(stream);
    std::this_thread::sleep_for(1s);
    // A loaded machine may have let the stream's thread write less in that second.
    ASSERT_TRUE(WaitUntil([&] { return sim->GetCounters().FramesWritten - writtenBefore > 1000; }));
    sim->StopStream();
    ASSERT_TRUE(sim->WaitOutputDrained(kLongWait));
    const auto streamed = static_cast<int>(sim->GetCounters().FramesWritten - writtenBefore);
    ASSERT_GT(streamed, 1000);
    EXPECT_GT(sim->GetCounters().CutWrites, 0u);

    // Every frame the line carried was decoded, none cut and none lost.
    EXPECT_TRUE(WaitUntil([&] { return ReceivedLines(whole) - linesBefore >= streamed; }))
        << ReceivedLines(whole) - linesBefore << " of " << streamed;
    EXPECT_EQ(ReceivedLines(whole) - linesBefore, streamed);
    EXPECT_TRUE(whole);
}

TEST_F(Motor_DriverSimTest, ASilentDriveDropsTheLinkAndItsAnswerToTheSearchRestoresIt)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Open());
    // The data thread has seen the link come up and noted when (it watches for the next change
    // from there).
    ASSERT_TRUE(WaitUntil([this] { return linkUps.load() == 1 && upNote.Noted(); }));
    sim->SetSilent(true);
    sim->ClearReceived();
    // The loss begins with the identification from the spare host id. A reply on its way when
    // the drive fell silent can land just after the data thread found the link lost and restart
    // the count: then the clock moves on once more.
    const auto identified = [this] {
        const std::vector<Received> ids = FramesOf(static_cast<int>(CANCOM_MODE::DEVICE_ID));
        return std::any_of(ids.begin(), ids.end(),
                           [](const Received& r) { return r.HostId == 0xFE; });
    };
    for (int i = 0; i < 2 && !identified(); ++i)
    {
        now.fetch_add(Motor_Driver::kLinkLossMs);
        WaitUntil(identified, 10s);
    }
    ASSERT_TRUE(identified());
    EXPECT_FALSE(driver.CommOK());

    // The identification goes unanswered, so the search follows; the drive speaks again before
    // the search reaches its id.
    const auto searchFrames = [this] {
        std::vector<Received> out;
        for (const Received& r : FramesOf(static_cast<int>(CANCOM_MODE::DEVICE_ID)))
        {
            if (r.HostId == 0xFD)
            {
                out.push_back(r);
            }
        }
        return out;
    };
    ASSERT_TRUE(WaitUntil([&] { return !searchFrames().empty(); }));
    sim->SetSilent(false);
    ASSERT_TRUE(WaitUntil([this] { return linkUps.load() == 2; }));

    const std::vector<Received> ids = FramesOf(static_cast<int>(CANCOM_MODE::DEVICE_ID));
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids[0].HostId, 0xFE);
    const std::vector<Received> search = searchFrames();
    ASSERT_EQ(search.size(), 127u);
    for (size_t i = 0; i < search.size(); ++i)
    {
        EXPECT_EQ(search[i].DeviceId, static_cast<int>(i + 1));
    }
}

TEST_F(Motor_DriverSimTest, ALinkLostLongerThanTheSearchIsSearchedAgainUntilTheDriveAnswers)
{
    // The searches the data thread began (each opens with the identification from the spare
    // host id) and the id searches it ran to their end.
    const auto searches = [this] {
        int begun = 0;
        int swept = 0;
        for (const Received& r : FramesOf(static_cast<int>(CANCOM_MODE::DEVICE_ID)))
        {
            begun += r.HostId == 0xFE ? 1 : 0;
            swept += r.HostId == 0xFD && r.DeviceId == Motor_Driver::kSweepLastId ? 1 : 0;
        }
        return std::pair{begun, swept};
    };
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitUntil([this] { return linkUps.load() == 1; }));
    constexpr std::uint64_t kLossMs = Motor_Driver::kLinkLossMs;
    // Drive silences on the engine's clock: one shorter than the search's own wait and one a
    // minute long; the second follows the first on the same connection.
    for (const std::uint64_t silenceMs : {std::uint64_t{5000}, std::uint64_t{60000}})
    {
        SCOPED_TRACE(silenceMs);
        const int ups = linkUps.load();
        ASSERT_TRUE(WaitUntil([&] { return upNote.Noted(); }));
        sim->SetSilent(true);
        sim->ClearReceived();
        const std::uint64_t silentAt = now.load();
        // A reply already on its way when the drive fell silent can land after the clock moved
        // on and restart the link's count from there, even after the data thread found the link
        // lost and before its next pass looked at the link again (then it never saw the loss):
        // so the test waits for the search the loss begins, and moves the clock on once more
        // when none began.
        const auto searchBegun = [&] { return searches().first >= 1; };
        for (int i = 0; i < 2 && !searchBegun(); ++i)
        {
            now.fetch_add(kLossMs);
            WaitUntil(searchBegun, 10s);
        }
        ASSERT_TRUE(searchBegun()) << "link " << (driver.CommOK() ? "up" : "lost");

        // While the drive stays silent the search repeats once per loss time, each one whole.
        int expected = 0;
        while (true)
        {
            ++expected;
            ASSERT_TRUE(WaitUntil([&] {
                const auto [begun, swept] = searches();
                return begun >= expected && swept >= expected;
            })) << "search "
                << expected << " at " << now.load() - silentAt << " ms: begun " << searches().first
                << ", swept " << searches().second << ", link "
                << (driver.CommOK() ? "up" : "lost");
            if (now.load() + kLossMs > silentAt + silenceMs)
            {
                break;
            }
            now.fetch_add(kLossMs);
        }
        EXPECT_FALSE(driver.CommOK());
        EXPECT_EQ(linkUps.load(), ups);

        // The drive speaks again: the next search, at most one loss time later, finds it and
        // the link is initialised as after any loss.
        const std::uint64_t backAt = silentAt + silenceMs;
        now.store(std::max(now.load(), backAt));
        driver.Data.InitState.set_Color(0);
        sim->SetSilent(false);
        now.fetch_add(kLossMs);
        ASSERT_LE(now.load() - backAt, 5000u);
        ASSERT_TRUE(WaitUntil([&] { return linkUps.load() == ups + 1; }));
        ASSERT_TRUE(WaitUntil([&] { return !driver.Data.InitState.IsInit(); }));
        EXPECT_TRUE(driver.CommOK());
        EXPECT_EQ(driver.Data.InitState.Step(), INIT_STEP::初始化结束);
        // Coloured again by this initialisation (without a parameter table it cannot succeed).
        EXPECT_NE(driver.Data.InitState.Color(), 0u);
        EXPECT_FALSE(FramesOf(static_cast<int>(CANCOM_MODE::RESET)).empty());
        EXPECT_FALSE(FramesOf(static_cast<int>(CANCOM_MODE::PARAM_INFO)).empty());
        // No search ran more often than the loss time allows: one at the loss, one per loss
        // time of silence after it, and the one that found the drive.
        EXPECT_EQ(searches().first, expected + 1);
    }
}

TEST_F(Motor_DriverSimTest, KillingTheDriveEndsEveryThreadAndTheEngineOpensAgain)
{
    Options options;
    options.Stream.Kind = drivesim::StreamKind::Feedback;
    options.Stream.Interval = 1ms;
    ASSERT_TRUE(Start(options));
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitUntil([this] { return driver.CommOK(); }));
    sim->Unplug();
    ASSERT_TRUE(WaitUntil([this] { return driver.ThreadsRunning() == 0; }));
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_FALSE(driver.CommOK());

    ASSERT_TRUE(Start(options));
    ASSERT_TRUE(Open());
    EXPECT_TRUE(WaitUntil([this] { return driver.CommOK(); }));
    EXPECT_EQ(driver.ThreadsRunning(), 3);
}

TEST_F(Motor_DriverSimTest, RepeatedOpenAndCloseWhileFramesFlow)
{
    Options options;
    options.SplitWrites = true;
    options.Stream.Kind = drivesim::StreamKind::Feedback;
    options.Stream.Interval = 500us;
    ASSERT_TRUE(Start(options));
    driver.set_LogCmdPack(true);
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(Open());
        WaitUntil([] { return false; }, std::chrono::milliseconds(5 + cycle % 4 * 10));
        ASSERT_TRUE(driver.Close());
        EXPECT_EQ(driver.ThreadsRunning(), 0);
        EXPECT_FALSE(driver.IsOpen());
    }
}

TEST_F(Motor_DriverSimTest, TheFastQueueLeavesInOrderAtItsPeriod)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Open());
    // Once the link initialisation is over, so that its frames do not mix with the test's.
    ASSERT_TRUE(WaitUntil([this] { return linkUps.load() == 1; }));
    sim->ClearReceived();
    constexpr int kFrames = 100;
    constexpr int kPeriodMs = 2;
    driver.FastPeriodMs.store(kPeriodMs);
    for (int i = 0; i < kFrames; ++i)
    {
        Motor_CanFrame frame(5, 0xFD, CANCOM_MODE::SDO_WRITE);
        frame.Raw[7] = static_cast<std::uint8_t>(i);
        driver.PushFrameFast(frame);
    }
    const drivesim::Clock::time_point fastOn = drivesim::Clock::now();
    driver.FastMode.store(true);
    ASSERT_TRUE(WaitUntil([this] { return FramesOf(-1).size() >= kFrames; }));
    EXPECT_TRUE(WaitUntil([this] { return !driver.FastMode.load(); }));
    const std::vector<Received> fast = FramesOf(-1);
    ASSERT_EQ(fast.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i)
    {
        EXPECT_EQ(fast[static_cast<size_t>(i)].Data.at(0), i);
    }
    // The last frame cannot reach the drive sooner than 99 periods after fast mode went on:
    // a lower bound that a busy machine only widens (the period itself is checked at the port
    // in the unit tests).
    EXPECT_GE(fast.back().Time - fastOn, std::chrono::milliseconds(kPeriodMs) * (kFrames - 1));
}

} // namespace
