#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../EngineWait.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/OtaDevice.h"
#include "drive/DriveSim.h"

// The firmware update over CAN against the simulated drive's receiver, over a pseudo-terminal.

namespace {

using drivesim::DriveSim;
using drivesim::Received;
using drivesim::SimOtaOptions;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Generous: these bounds only tell "happened" from "hung", never measure speed.
constexpr int kDrive = drivesim::kDefaultDeviceId;

// An image whose bytes differ from packet to packet and within each packet.
QByteArray Image(qsizetype size)
{
    QByteArray image(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
    {
        image[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return image;
}

OtaDevice Ota(qsizetype size)
{
    OtaDevice ota;
    ota.SetImage(Image(size));
    return ota;
}

std::vector<std::uint8_t> Bytes(const QByteArray& bytes)
{
    return {bytes.begin(), bytes.end()};
}

class Motor_DriverOtaTest : public ::testing::Test
{
protected:
    Motor_DriverOtaTest()
    {
        Global::LogLines().Clear();
        // A frozen engine clock: the link never counts as lost while a long stage waits.
        driver.SetClockForTest([] { return std::uint64_t{1000}; });
        driver.OnStateChanged.Add([this](EVMODE mode, const QVariant& data) {
            if (mode == EVMODE::COMMSTA && data.toBool())
            {
                linkUps.fetch_add(1);
            }
        });
        driver.OnOtaProgress.Add([this](const Motor_Ota* state) {
            std::lock_guard lock(progressMutex);
            progress.push_back(state->OtaProgress());
        });
    }
    ~Motor_DriverOtaTest() override { driver.Close(); }

    void SetUp() override
    {
        path = sim.Start();
        ASSERT_FALSE(path.empty()) << sim.LastError();
        ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None));
        // Identification records the unique id that the start frame carries.
        ASSERT_TRUE(WaitUntil([this] { return linkUps.load() >= 1; }));
        ASSERT_EQ(driver.FoundUID.load(), drivesim::DefaultUid(kDrive));
    }

    // Runs the update on a worker thread, as the firmware page does, while this thread runs the
    // event loop; returns the seconds it took.
    double Run(const OtaDevice& ota)
    {
        {
            std::lock_guard lock(progressMutex);
            progress.clear();
        }
        std::atomic<bool> done{false};
        const Steady::time_point start = Steady::now();
        std::thread worker([&] {
            driver.OtaAction(ota);
            done.store(true);
        });
        const bool ended = WaitUntil([&] { return done.load(); });
        worker.join();
        EXPECT_TRUE(ended);
        // The last log lines are posted: let them land.
        QCoreApplication::processEvents();
        return std::chrono::duration<double>(Steady::now() - start).count();
    }

    // How the drive's receiver behaves from now on.
    bool SetOta(const SimOtaOptions& options)
    {
        return sim.UpdateMotor(kDrive,
                               [&](drivesim::SimMotor& motor) { motor.Ota.Options = options; });
    }

    std::vector<Received> FramesOf(CANCOM_MODE type) const
    {
        std::vector<Received> out;
        for (const Received& r : sim.ReceivedLog())
        {
            if (r.What == Received::Kind::Frame && r.Type == static_cast<int>(type))
            {
                out.push_back(r);
            }
        }
        return out;
    }

    std::size_t UpdateFrames() const
    {
        return FramesOf(CANCOM_MODE::OTA_START).size() + FramesOf(CANCOM_MODE::OTA_INFO).size() +
               FramesOf(CANCOM_MODE::OTA_DATA).size() + FramesOf(CANCOM_MODE::OTA_END).size();
    }

    // Packet numbers in the order the drive received them.
    std::vector<int> PacketsSent() const
    {
        std::vector<int> out;
        for (const Received& r : FramesOf(CANCOM_MODE::OTA_DATA))
        {
            out.push_back(r.HostId | (r.Aux << 8));
        }
        return out;
    }

    static bool Logged(const QString& text)
    {
        QCoreApplication::processEvents();
        for (const QString& line : Global::LogLines().Lines())
        {
            if (line.contains(text))
            {
                return true;
            }
        }
        return false;
    }

    std::vector<int> Progress()
    {
        std::lock_guard lock(progressMutex);
        return progress;
    }

    DriveSim sim;
    std::string path;
    Motor_Driver driver;
    std::atomic<int> linkUps{0};
    std::mutex progressMutex;
    std::vector<int> progress; // guarded by progressMutex
};

TEST_F(Motor_DriverOtaTest, ImagesArriveByteIdenticalWithProgressRisingToTheEnd)
{
    struct Case
    {
        const char* name;
        qsizetype size;
    };
    const Case cases[] = {
        {"a last packet padded with zeros", 20},
        {"whole packets only", 16},
        {"an odd length over many packets", 1001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const OtaDevice ota = Ota(c.size);
        Run(ota);
        EXPECT_TRUE(driver.Data.OtaState.IsSuccessed());
        EXPECT_FALSE(driver.Data.OtaState.IsOta());
        EXPECT_EQ(sim.OtaImage(kDrive), Bytes(ota.Bin));
        EXPECT_TRUE(Logged(QStringLiteral("升级完成, devid:%1").arg(kDrive)));

        // One event per packet, rising by one from the first packet to the last.
        std::vector<int> expected(static_cast<size_t>(ota.PacketCount));
        for (int i = 0; i < ota.PacketCount; ++i)
        {
            expected[static_cast<size_t>(i)] = i;
        }
        EXPECT_EQ(Progress(), expected);
        EXPECT_EQ(driver.Data.OtaState.OtaProgress(), ota.PacketCount - 1);
    }
    const auto counters = sim.Motor(kDrive)->Ota.Counters();
    EXPECT_EQ(counters.PacketsOutOfOrder, 0u);
    EXPECT_EQ(counters.Completed, 3u);
}

TEST_F(Motor_DriverOtaTest, AReportedFailedPacketIsSentAgainAndTheImageStillArrives)
{
    SimOtaOptions options;
    options.FailPacket = 5;
    options.FailTimes = 1;
    ASSERT_TRUE(SetOta(options));
    const OtaDevice ota = Ota(100);
    Run(ota);
    EXPECT_TRUE(driver.Data.OtaState.IsSuccessed());
    EXPECT_EQ(sim.OtaImage(kDrive), Bytes(ota.Bin));
    EXPECT_TRUE(Logged(QStringLiteral("升级数据第5个包重传")));
    const std::vector<int> sent = PacketsSent();
    ASSERT_GE(sent.size(), 7u);
    EXPECT_EQ(std::vector<int>(sent.begin(), sent.begin() + 7),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 5}));
}

TEST_F(Motor_DriverOtaTest, TheSamePacketFailingTenTimesMoreEndsTheUpdateAsFailed)
{
    SimOtaOptions options;
    options.FailPacket = 7;
    options.FailTimes = 100;
    ASSERT_TRUE(SetOta(options));
    Run(Ota(100));
    EXPECT_FALSE(driver.Data.OtaState.IsSuccessed());
    EXPECT_FALSE(driver.Data.OtaState.IsOta());
    EXPECT_TRUE(Logged(QStringLiteral("升级数据第7个包写入失败，重试10次，终止升级")));
    EXPECT_TRUE(Logged(QStringLiteral("升级数据帧失败")));
    // One first report and ten repeats; the end frame is never sent.
    EXPECT_EQ(sim.Motor(kDrive)->Ota.Counters().PacketsFailed, 11u);
    EXPECT_TRUE(FramesOf(CANCOM_MODE::OTA_END).empty());
}

TEST_F(Motor_DriverOtaTest,
       ADriveThatStopsAnsweringMidWayEndsTheUpdateAsFailedAtTheFirstSilentPacket)
{
    constexpr int kAnswered = 10;
    SimOtaOptions options;
    options.SilentAfterPackets = kAnswered;
    ASSERT_TRUE(SetOta(options));
    const double seconds = Run(Ota(400));
    EXPECT_FALSE(driver.Data.OtaState.IsSuccessed());
    EXPECT_FALSE(driver.Data.OtaState.IsOta());
    EXPECT_TRUE(Logged(QStringLiteral("升级数据第%1包重发后仍无反馈，终止升级").arg(kAnswered)));
    EXPECT_TRUE(Logged(QStringLiteral("升级数据帧失败")));
    // The first silent packet is sent and resent; unanswered twice it is not delivered, so the
    // transfer ends there and the progress never passes the last acknowledged packet.
    std::vector<int> expected;
    for (int i = 0; i < kAnswered; ++i)
    {
        expected.push_back(i);
    }
    expected.insert(expected.end(), {kAnswered, kAnswered});
    EXPECT_EQ(PacketsSent(), expected);
    const std::vector<int> progress = Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), kAnswered - 1);
    EXPECT_EQ(driver.Data.OtaState.OtaProgress(), kAnswered - 1);
    EXPECT_TRUE(FramesOf(CANCOM_MODE::OTA_END).empty());
    // Two waits of 500 ms and the settling pause; the bound only tells it from a hang.
    EXPECT_LT(seconds, 30.0);
}

TEST_F(Motor_DriverOtaTest, LostAcknowledgementsAreResentWithinOneBudgetForTheWholeTransfer)
{
    struct Case
    {
        std::vector<int> lost; // packets whose first acknowledgement the line loses
        bool succeeds;
    };
    // A wait that a loaded machine stretches past 500 ms spends a resend as well: the cases that
    // succeed leave one to spare, and the one that fails may only fail sooner.
    const Case cases[] = {
        {{3}, true},
        {{2, 9, 10, 33}, true},
        // The sixth time-out of the transfer finds the budget of five resends used up.
        {{2, 9, 10, 20, 33, 40}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "lost " << c.lost.size());
        SimOtaOptions options;
        options.LoseFirstReplyOf = c.lost;
        ASSERT_TRUE(SetOta(options));
        sim.ClearReceived();
        Global::LogLines().Clear();
        const OtaDevice ota = Ota(400);
        Run(ota);
        EXPECT_EQ(driver.Data.OtaState.IsSuccessed(), c.succeeds);
        const std::vector<int> sent = PacketsSent();
        const auto times = [&sent](int packet) { return std::ranges::count(sent, packet); };
        if (c.succeeds)
        {
            // Every packet whose acknowledgement was lost went out again, and the image is
            // whole at the drive.
            for (const int packet : c.lost)
            {
                EXPECT_GE(times(packet), 2) << "packet " << packet;
            }
            EXPECT_EQ(sim.OtaImage(kDrive), Bytes(ota.Bin));
            continue;
        }
        // Five resends were spent (a stretched wait may add a resume), the next time-out ended
        // the transfer and nothing after the last lost packet was sent.
        int resent = 0;
        for (int packet = 0; packet < ota.PacketCount; ++packet)
        {
            resent += times(packet) >= 2 ? 1 : 0;
        }
        EXPECT_GE(resent, 5);
        ASSERT_FALSE(sent.empty());
        EXPECT_LE(*std::ranges::max_element(sent), c.lost.back());
        EXPECT_TRUE(Logged(QStringLiteral("包接收反馈超时，重试5次")));
        EXPECT_TRUE(FramesOf(CANCOM_MODE::OTA_END).empty());
    }
}

TEST_F(Motor_DriverOtaTest, AFailedUpdateAfterAGoodOneIsShownAsFailed)
{
    struct Case
    {
        const char* name;
        SimOtaOptions::Refusal refusal;
        const char* failText;
    };
    // The start refusal fails before the end stage, which is where the verdict used to be
    // cleared.
    const Case cases[] = {
        {"refused at the end", SimOtaOptions::Refusal::End, "升级失败, devid:127"},
        {"no answer to the start", SimOtaOptions::Refusal::Start, "升级启动帧失败"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetOta({}));
        const OtaDevice good = Ota(64);
        Run(good);
        ASSERT_TRUE(driver.Data.OtaState.IsSuccessed());

        SimOtaOptions refuse;
        refuse.Refuse = c.refusal;
        ASSERT_TRUE(SetOta(refuse));
        Global::LogLines().Clear();
        Run(Ota(80));
        EXPECT_FALSE(driver.Data.OtaState.IsSuccessed());
        EXPECT_TRUE(Logged(QString::fromUtf8(c.failText)));
        EXPECT_FALSE(Logged(QStringLiteral("升级完成, devid:")));
        // The drive keeps the image of the good update.
        EXPECT_EQ(sim.OtaImage(kDrive), Bytes(good.Bin));
    }
}

TEST_F(Motor_DriverOtaTest, ImagesThatCannotBeSentAreRefusedAndNothingIsSent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    OtaDevice missing;
    QString reason;
    EXPECT_FALSE(missing.readBin(dir.filePath(QStringLiteral("absent.bin")), &reason));
    EXPECT_FALSE(reason.isEmpty());

    struct Case
    {
        const char* name;
        OtaDevice ota;
        const char* text;
    };
    const Case cases[] = {
        {"one byte more than 65536 packets", Ota(Motor_Driver::kOtaMaxPackets * 8 + 1), "固件过大"},
        {"the reader's result for a missing file", missing, "固件为空"},
        {"a packet count that does not match the image",
         [] {
             OtaDevice ota = Ota(20);
             ota.PacketCount = 2;
             return ota;
         }(),
         "包数不符"},
    };
    // A good update first, so the refusals must also clear its verdict.
    Run(Ota(8));
    ASSERT_TRUE(driver.Data.OtaState.IsSuccessed());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim.ClearReceived();
        Global::LogLines().Clear();
        Run(c.ota);
        EXPECT_TRUE(Logged(QString::fromUtf8(c.text)));
        EXPECT_FALSE(driver.Data.OtaState.IsSuccessed());
        EXPECT_FALSE(driver.Data.OtaState.IsOta());
        // Had it gone on, its frames would have reached the drive before the run ended.
        EXPECT_EQ(UpdateFrames(), 0u);
    }
}

TEST_F(Motor_DriverOtaTest, OlderFirmwareThatOnlySendsFeedbackRunsToTheEndAndIsShownAsFailed)
{
    SimOtaOptions options;
    options.OldFirmware = true;
    ASSERT_TRUE(SetOta(options));
    const OtaDevice ota = Ota(24);
    Run(ota);
    EXPECT_TRUE(driver.OldFirmware.load());
    EXPECT_TRUE(Logged(QStringLiteral("升级信息帧接收反馈超时，老版本继续")));
    // Every stage passed, but no end reply ever said so.
    EXPECT_TRUE(Logged(QStringLiteral("升级失败, devid:127")));
    EXPECT_FALSE(driver.Data.OtaState.IsSuccessed());
    // No resends to older firmware; the end frame twice and then twenty more times.
    EXPECT_EQ(PacketsSent(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(FramesOf(CANCOM_MODE::OTA_END).size(), 22u);
}

TEST_F(Motor_DriverOtaTest, ClosingTheDriverEndsARunningUpdateAsFailed)
{
    // Older firmware: time-outs never fail the data stage, so 8192 packets at 20 ms each would
    // run for minutes; a page's worker must not outlive the driver at exit.
    SimOtaOptions options;
    options.OldFirmware = true;
    ASSERT_TRUE(SetOta(options));
    const OtaDevice ota = Ota(65536);
    std::atomic<bool> done{false};
    std::atomic<bool> verdict{true};
    std::thread worker([&] {
        verdict.store(driver.OtaAction(ota));
        done.store(true);
    });
    ASSERT_TRUE(WaitUntil([this] { return PacketsSent().size() >= 3; }));
    driver.Close();
    const bool ended = WaitUntil([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(verdict.load());
    EXPECT_FALSE(driver.Data.OtaState.IsOta());
    EXPECT_TRUE(Logged(QStringLiteral("升级中止: 串口已关闭")));
    EXPECT_LT(PacketsSent().size(), static_cast<std::size_t>(ota.PacketCount));
}

} // namespace
