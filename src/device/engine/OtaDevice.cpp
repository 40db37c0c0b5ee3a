/*
 * Turns a firmware image into the CAN frames that carry it to a drive. The image enters through
 * readBin, or directly through SetImage, which stores the bytes together with the packet count
 * derived from them. The start, information, data and end builders each fill a zeroed 8-byte
 * payload and pass it to Request for framing. Information and end frames describe the stored
 * image, while data frames cut their packet from the image handed in.
 */
#include "device/engine/OtaDevice.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <limits>

namespace {

using Payload = std::array<std::uint8_t, 8>;

Motor_CanFrame Request(int dev, int host, CANCOM_MODE type, int aux, const Payload& data)
{
    Motor_CanFrame frame(dev, host, type);
    // Eight bytes always frame, so Combine cannot refuse here.
    frame.Raw = Motor_CanFrame::Combine(dev, host, type, aux, data).value_or(frame.Raw);
    return frame;
}

// Stores the lowest byte first, whatever the host's byte order: 0x00010203 at offset 4 puts 03 02
// 01 00 into bytes 4 to 7. The caller keeps at + 3 within the payload.
void PutLE32(Payload& data, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
    {
        data[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

QString TooLarge(qint64 bytes)
{
    // The firmware pages show it after "加载文件失败: ".
    return QStringLiteral("固件过大 (%1 字节), 最多 %2 字节")
        .arg(bytes)
        .arg(OtaDevice::kMaxImageBytes);
}

} // namespace

bool OtaDevice::readBin(const QString& path, QString* reason)
{
    Bin.clear();
    PacketCount = 0;
    if (path.isEmpty())
    {
        if (reason != nullptr)
        {
            *reason = QStringLiteral("未指定文件");
        }
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        if (reason != nullptr)
        {
            *reason = file.errorString();
        }
        return false;
    }
    const auto refuse = [reason](const QString& why) {
        if (reason != nullptr)
        {
            *reason = why;
        }
        return false;
    };
    if (file.size() > kMaxImageBytes)
    {
        return refuse(TooLarge(file.size()));
    }
    // At most one byte past the limit, so a file that grows meanwhile, or a device that reports
    // no size, is still refused without being read whole.
    QByteArray bytes = file.read(kMaxImageBytes + 1);
    // Checked before the bytes are used, since a read that fails part way can return a short array
    // that would otherwise pass for a complete image.
    if (file.error() != QFileDevice::NoError)
    {
        return refuse(file.errorString());
    }
    if (bytes.size() > kMaxImageBytes)
    {
        return refuse(TooLarge(bytes.size()));
    }
    SetImage(bytes);
    return true;
}

void OtaDevice::SetImage(const QByteArray& image)
{
    Bin = image;
    // Saturated: an image this large is refused by the update long before the count matters.
    PacketCount = static_cast<int>(
        std::min<std::int64_t>(PacketsFor(Bin.size()), std::numeric_limits<int>::max()));
}

std::int64_t OtaDevice::PacketsFor(std::int64_t bytes)
{
    // Adding 7 before the division rounds up: 8 bytes give 15 / 8 = 1 packet, 9 bytes give 16 / 8
    // = 2.
    return bytes <= 0 ? 0 : (bytes + kPacketBytes - 1) / kPacketBytes;
}

Motor_CanFrame OtaDevice::StartFrame(int devid, int host, std::uint64_t uid)
{
    Payload data{};
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        data[i] = static_cast<std::uint8_t>(uid >> (8 * i));
    }
    return Request(devid, host, CANCOM_MODE::OTA_START, 0, data);
}

Motor_CanFrame OtaDevice::InfoFrame(int devid, int host) const
{
    Payload data{};
    PutLE32(data, 0, static_cast<std::uint32_t>(Bin.size()));
    PutLE32(data, 4, static_cast<std::uint32_t>(PacketCount));
    return Request(devid, host, CANCOM_MODE::OTA_INFO, 0, data);
}

Motor_CanFrame OtaDevice::DataFrame(int devid, int index, const QByteArray& image)
{
    Payload data{};
    // Widened before multiplying, so a large index cannot overflow int. With a 9-byte image, index
    // 1 starts at byte 8: one byte is copied and the other seven keep their zeros.
    const qsizetype first = static_cast<qsizetype>(index) * kPacketBytes;
    for (qsizetype i = 0; i < kPacketBytes; ++i)
    {
        if (first >= 0 && first + i < image.size())
        {
            data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(image[first + i]);
        }
    }
    // Index 300 (0x012C) sends 0x2C in the host's place and 0x01 as aux.
    return Request(devid, index & 0xFF, CANCOM_MODE::OTA_DATA, (index >> 8) & 0xFF, data);
}

Motor_CanFrame OtaDevice::EndFrame(int devid, int host) const
{
    Payload data{};
    PutLE32(data, 0, static_cast<std::uint32_t>(PacketCount));
    return Request(devid, host, CANCOM_MODE::OTA_END, 0, data);
}
