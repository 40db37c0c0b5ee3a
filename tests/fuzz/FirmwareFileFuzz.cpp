// Writes arbitrary bytes as a firmware file, reads it back as the update does and cuts every
// frame from it. What must stay true: the image is the file's bytes exactly, the packet count
// covers them, and no frame reads past the image.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "FuzzCheck.h"
#include "device/engine/OtaDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile file(path);
        Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
              file.write(bytes) == bytes.size());
    }
    OtaDevice ota;
    QString reason;
    Check(ota.readBin(path, &reason));
    Check(ota.Bin == bytes);
    Check(ota.PacketCount == OtaDevice::PacketsFor(bytes.size()));
    Check(static_cast<qint64>(ota.PacketCount) * OtaDevice::kPacketBytes >= bytes.size());
    for (int i = 0; i < ota.PacketCount; ++i)
    {
        const Motor_CanFrame frame = OtaDevice::DataFrame(1, i, ota.Bin);
        Check(!frame.Raw.empty());
    }
    // Past the image a packet is zeros, never a read outside it.
    OtaDevice::DataFrame(1, ota.PacketCount + 1, ota.Bin);
    ota.InfoFrame(1, 0xFD);
    ota.EndFrame(1, 0xFD);
    return 0;
}
