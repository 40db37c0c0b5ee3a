#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

#include "device/engine/OtaDevice.h"

// The firmware-image reader and the request frames of the update.

namespace {

using Bytes = std::vector<std::uint8_t>;

QByteArray Counting(qsizetype size)
{
    QByteArray image(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
    {
        image[i] = static_cast<char>(0xA0 + i);
    }
    return image;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(OtaDeviceTest, ReadBinTakesTheWholeFileAndCountsPacketsRoundedUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        qsizetype size;
        int packets;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {8, 1}, {16, 2}, {20, 3}, {1001, 126}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const QString path = dir.filePath(QStringLiteral("fw%1.bin").arg(c.size));
        ASSERT_TRUE(WriteFile(path, Counting(c.size)));
        OtaDevice ota;
        QString reason = QStringLiteral("untouched");
        EXPECT_TRUE(ota.readBin(path, &reason));
        EXPECT_EQ(ota.Bin, Counting(c.size));
        EXPECT_EQ(ota.PacketCount, c.packets);
        EXPECT_EQ(reason, QStringLiteral("untouched"));
    }
}

// An unreadable file used to leave the previous image in place without a word, so the page
// showed the old image (or 0 bytes) as loaded.
TEST(OtaDeviceTest, AFileThatCannotBeReadClearsTheImageAndSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good.bin"));
    ASSERT_TRUE(WriteFile(good, Counting(20)));
    struct Case
    {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"a missing file", dir.filePath(QStringLiteral("missing.bin"))},
        {"a folder", dir.path()},
        {"an empty path", QString()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OtaDevice ota;
        ASSERT_TRUE(ota.readBin(good));
        QString reason;
        EXPECT_FALSE(ota.readBin(c.path, &reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(ota.Bin.isEmpty());
        EXPECT_EQ(ota.PacketCount, 0);
    }
}

// The image was read whole before any check: a 1 GiB file took seconds and a gigabyte of memory
// before the update refused it, and an endless device never ended. Now the size decides first.
TEST(OtaDeviceTest, AFileOverTheLargestImageIsRefusedBeforeItIsRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* name;
        QString path;
        qint64 size; // a sparse file of this size, or -1 for a device as it is
        bool accepted;
    };
    const Case cases[] = {
        {"the largest image", dir.filePath(QStringLiteral("max.bin")), OtaDevice::kMaxImageBytes,
         true},
        {"one byte more", dir.filePath(QStringLiteral("over.bin")), OtaDevice::kMaxImageBytes + 1,
         false},
        {"1 GiB", dir.filePath(QStringLiteral("huge.bin")), qint64{1} << 30, false},
        {"an endless device without a size", QStringLiteral("/dev/zero"), -1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.size >= 0)
        {
            QFile file(c.path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(c.size));
        }
        OtaDevice ota;
        ota.SetImage(Counting(20));
        QString reason;
        EXPECT_EQ(ota.readBin(c.path, &reason), c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ(ota.Bin.size(), c.size);
            EXPECT_EQ(ota.PacketCount, OtaDevice::kMaxPackets);
            continue;
        }
        EXPECT_TRUE(reason.startsWith(QStringLiteral("固件过大 ("))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QString::number(OtaDevice::kMaxImageBytes)));
        EXPECT_TRUE(ota.Bin.isEmpty());
        EXPECT_EQ(ota.PacketCount, 0);
    }
}

// The identifier as the tool's communication log writes it, most significant byte first, and
// the eight data bytes.
struct Golden
{
    const char* name;
    Motor_CanFrame frame;
    std::uint32_t id;
    Bytes data;
};

TEST(OtaDeviceTest, RequestFramesCarryTheirGoldenBytes)
{
    OtaDevice twenty;
    twenty.SetImage(Counting(20));
    OtaDevice big;
    big.SetImage(Counting(301 * 8));
    const Golden cases[] = {
        {"start with the unique id, little-endian",
         OtaDevice::StartFrame(1, 0xFD, 0x1122334455667788ULL),
         0x0B00FD01,
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"information: 20 bytes in 3 packets",
         twenty.InfoFrame(1, 0xFD),
         0x0C00FD01,
         {0x14, 0, 0, 0, 0x03, 0, 0, 0}},
        {"end: the packet count, then zeros",
         twenty.EndFrame(1, 0xFD),
         0x0E00FD01,
         {0x03, 0, 0, 0, 0, 0, 0, 0}},
        {"the first packet",
         OtaDevice::DataFrame(1, 0, twenty.Bin),
         0x0D000001,
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}},
        {"the last packet: the remaining bytes, then zeros",
         OtaDevice::DataFrame(1, 2, twenty.Bin),
         0x0D000201,
         {0xB0, 0xB1, 0xB2, 0xB3, 0, 0, 0, 0}},
        {"packet 300: its number in bits 8-23, no host id",
         OtaDevice::DataFrame(1, 300, big.Bin),
         0x0D012C01,
         // bytes 2400 to 2407 of the counting image: 0xA0 + 2400 is 0xA00
         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}},
        {"a packet past the image carries zeros", OtaDevice::DataFrame(1, 3, twenty.Bin),
         0x0D000301, Bytes(8, 0)},
    };
    for (const Golden& c : cases)
    {
        SCOPED_TRACE(c.name);
        Motor_CanFrame decoded;
        decoded.Swapped = false;
        ASSERT_TRUE(decoded.Parse(c.frame.Raw));
        EXPECT_EQ(decoded.ID, c.id) << std::hex << decoded.ID;
        EXPECT_EQ(decoded.Data, c.data);
    }
}

} // namespace
