#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include "device/engine/Motor_Driver.h"
#include "device/engine/OtaDevice.h"

// The firmware image a firmware page holds: reading the chosen .bin file and the status text
// that tells the user how it went. Shared by the CAN and the UART firmware pages.
//
// UI thread only. The reader it hands out is never changed afterwards, so a worker may read it
// while the page loads another file.
class OtaImageFile
{
public:
    // The largest image the update over CAN can number (its packet index has 16 bits).
    static constexpr std::int64_t kMaxImageBytes =
        std::int64_t{Motor_Driver::kOtaMaxPackets} * OtaDevice::kPacketBytes;
    static inline const QString kPickerTitle = QStringLiteral("选择固件文件");
    static inline const QString kPickerFilter = QStringLiteral("BIN (*.bin)");

    struct Outcome
    {
        bool Loaded = false;
        // "已加载：" + path + "，大小：" + bytes + " bytes", or "加载文件失败: " + reason.
        QString Text;
    };

    // Reads the file at [in] path. Read: its image replaces the held one. Not read, or larger
    // than kMaxImageBytes: no image is held any more.
    Outcome Load(const QString& path);

    // The held reader; null when none is held.
    std::shared_ptr<const OtaDevice> Reader() const { return m_reader; }
    // An image of at least one byte is held (a 0-byte file loads but cannot be sent).
    bool HasImage() const { return m_reader && !m_reader->Bin.isEmpty(); }
    int PacketCount() const { return m_reader ? m_reader->PacketCount : 0; }
    // The path the held image was read from; empty when none is held.
    const QString& Path() const { return m_path; }

private:
    std::shared_ptr<const OtaDevice> m_reader;
    QString m_path;
};
