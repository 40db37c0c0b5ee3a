#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "device/engine/Motor_CanFrame.h"

// A firmware image for the update over CAN and the request frames that carry it. The image is
// sent in 8-byte packets, one CAN frame each; the last packet is padded with zeros.
//
// A plain value: the firmware page reads it on its own thread and hands it to
// Motor_Driver::OtaAction, which only reads it.
class OtaDevice
{
public:
    // Bytes of one packet.
    static constexpr int kPacketBytes = 8;
    // The most packets the 16-bit packet number tells apart, and the largest image they carry
    // (512 KiB). A larger file is refused before it is read.
    static constexpr int kMaxPackets = 65536;
    static constexpr qint64 kMaxImageBytes = qint64{kMaxPackets} * kPacketBytes;

    // The image as read from the file.
    QByteArray Bin;
    // The number of packets: Bin's length divided by kPacketBytes, rounded up.
    int PacketCount = 0;

    // Reads the whole file [in] path into Bin and sets PacketCount. Returns false when the file
    // is missing, cannot be read or is larger than kMaxImageBytes (refused by its size, before
    // anything is read); Bin and PacketCount are then emptied (never left from an earlier file)
    // and [out] reason, when given, says why in the system's words.
    bool readBin(const QString& path, QString* reason = nullptr);
    // Sets Bin to [in] image and PacketCount to match.
    void SetImage(const QByteArray& image);

    // The packet count of an image of [in] bytes.
    static std::int64_t PacketsFor(std::int64_t bytes);

    // The request frames (8 data bytes, little-endian fields):
    // start: [in] uid in bytes 0-7, from [in] host to [in] devid.
    static Motor_CanFrame StartFrame(int devid, int host, std::uint64_t uid);
    // information: the image length in bytes 0-3, PacketCount in bytes 4-7.
    Motor_CanFrame InfoFrame(int devid, int host) const;
    // packet [in] index of [in] image: bytes 8 index to 8 index + 7, zeros past the end. The
    // index takes the host id's place: its low byte in bits 8-15, its high byte in bits 16-23.
    static Motor_CanFrame DataFrame(int devid, int index, const QByteArray& image);
    // end: PacketCount in bytes 0-3, zeros in bytes 4-7.
    Motor_CanFrame EndFrame(int devid, int host) const;
};
