#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/OtaDevice.h"

// The firmware-update replies fed to the parsers directly, and the checks an update makes
// before it sends anything.

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr int kDrive = 127;
constexpr int kHost = 0xFD;

Bytes Reply(CANCOM_MODE type, int status, const Bytes& data, int dev = kDrive)
{
    return Motor_CanFrame::Combine(kHost, dev, type, status, data).value();
}

bool Logged(const QString& text)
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

TEST(OtaRepliesTest, EachReplyFilesItsResultAndSetsTheEventOnlyWhenWhole)
{
    struct Case
    {
        const char* name;
        int dev;
        CANCOM_MODE type;
        int status;
        Bytes data;
        bool eventSet;
        // The record afterwards (starting from Status true, IsSuccessed false, OtaProgress 0).
        bool statusAfter;
        int progress;
        bool successed;
    };
    const Bytes eight(8, 0);
    const Case cases[] = {
        {"start", kDrive, CANCOM_MODE::OTA_START, 0, eight, true, true, 0, false},
        {"start too short", kDrive, CANCOM_MODE::OTA_START, 0, Bytes(7, 0), false, true, 0, false},
        {"information, any length", kDrive, CANCOM_MODE::OTA_INFO, 0, Bytes(1, 0), true, true, 0,
         false},
        {"information without data", kDrive, CANCOM_MODE::OTA_INFO, 0, {}, false, true, 0, false},
        {"packet acknowledged", kDrive, CANCOM_MODE::OTA_DATA, 0, Bytes(1, 0), true, true, 0,
         false},
        {"packet 5 reported failed",
         kDrive,
         CANCOM_MODE::OTA_DATA,
         1,
         {0x05, 0x00},
         true,
         false,
         5,
         false},
        {"packet 0x1234 reported failed",
         kDrive,
         CANCOM_MODE::OTA_DATA,
         3,
         {0x34, 0x12, 0, 0},
         true,
         false,
         0x1234,
         false},
        // Malformed: the failure is recorded, but no packet number to resume at, so no event.
        {"failure report without its packet",
         kDrive,
         CANCOM_MODE::OTA_DATA,
         1,
         {0x05},
         false,
         false,
         0,
         false},
        {"end accepted", kDrive, CANCOM_MODE::OTA_END, 0, eight, true, true, 0, true},
        {"end refused", kDrive, CANCOM_MODE::OTA_END, 2, eight, true, true, 0, false},
        {"end too short", kDrive, CANCOM_MODE::OTA_END, 0, Bytes(4, 0), false, true, 0, false},
        {"a reply from another drive is filed too", 5, CANCOM_MODE::OTA_END, 0, eight, true, true,
         0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Motor_Driver driver;
        Motor_Ota& state = driver.Data.OtaState;
        state.set_Status(true);
        driver.ParseFrames(Reply(c.type, c.status, c.data, c.dev));
        EXPECT_EQ(state.Event.WaitFor(0), c.eventSet);
        EXPECT_EQ(state.Status(), c.statusAfter);
        EXPECT_EQ(state.OtaProgress(), c.progress);
        EXPECT_EQ(state.IsSuccessed(), c.successed);
    }
}

TEST(OtaRepliesTest, DetailedLoggingNamesTheFailedPacketAndTheEndResult)
{
    Global::LogLines().Clear();
    Motor_Driver driver;
    driver.set_LogDetail(true);
    driver.ParseFrames(Reply(CANCOM_MODE::OTA_DATA, 1, {0x05, 0x00}));
    EXPECT_TRUE(Logged(QStringLiteral("写入失败6数据包-写入失败")));
    driver.ParseFrames(Reply(CANCOM_MODE::OTA_END, 0, Bytes(8, 0)));
    EXPECT_TRUE(Logged(QStringLiteral("升级完成")));
    EXPECT_FALSE(Logged(QStringLiteral("升级完成帧写入失败")));
    driver.ParseFrames(Reply(CANCOM_MODE::OTA_END, 1, Bytes(8, 0)));
    EXPECT_TRUE(Logged(QStringLiteral("升级完成帧写入失败")));
}

// Images of more than 65536 packets used to be sent with their packet numbers wrapping round,
// which writes the drive's firmware out of order.
TEST(OtaRepliesTest, TheLargestImageIsSentOneByteMoreIsRefusedAndOnlyOneUpdateRunsAtATime)
{
    Global::LogLines().Clear();
    Motor_Driver driver; // no port: the start stage runs out of time
    OtaDevice largest;
    largest.SetImage(QByteArray(Motor_Driver::kOtaMaxPackets * OtaDevice::kPacketBytes, 'x'));
    ASSERT_EQ(largest.PacketCount, Motor_Driver::kOtaMaxPackets);
    OtaDevice tooLarge;
    tooLarge.SetImage(largest.Bin + 'y');

    driver.Data.OtaState.set_IsSuccessed(true); // a good earlier update
    std::atomic<bool> done{false};
    std::thread worker([&] {
        driver.OtaAction(largest);
        done.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!driver.Data.OtaState.IsOta() && !done.load() &&
           std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(driver.Data.OtaState.IsOta());
    EXPECT_FALSE(driver.Data.OtaState.IsSuccessed());
    // A second update while this one runs is refused and leaves the running one alone.
    driver.OtaAction(tooLarge);
    EXPECT_TRUE(driver.Data.OtaState.IsOta());
    // A start reply from another drive (a boot loader under another id) is taken, and logged
    // once; it is fed until the information stage shows that the start stage took it.
    const QString info = QStringLiteral("升级信息帧, devid:127, packSize:65536, binMum:524288");
    while (!done.load() && !Logged(info) && std::chrono::steady_clock::now() < deadline)
    {
        driver.ParseFrames(Reply(CANCOM_MODE::OTA_START, 0, Bytes(8, 0), 5));
        std::this_thread::sleep_for(20ms);
    }
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
    {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    worker.join();
    EXPECT_FALSE(driver.Data.OtaState.IsOta());
    EXPECT_TRUE(Logged(QStringLiteral("升级进行中")));
    EXPECT_TRUE(Logged(info));
    EXPECT_FALSE(Logged(QStringLiteral("固件过大")));
    int senderLines = 0;
    for (const QString& line : Global::LogLines().Lines())
    {
        senderLines += line.contains(QStringLiteral("升级回复来自其他设备, 设备ID:5")) ? 1 : 0;
    }
    EXPECT_EQ(senderLines, 1);

    driver.OtaAction(tooLarge);
    EXPECT_TRUE(
        Logged(QStringLiteral("升级失败: 固件过大 (524289 字节, 65537 包), 最多 524288 字节")));
    EXPECT_FALSE(driver.Data.OtaState.IsOta());
}

} // namespace
