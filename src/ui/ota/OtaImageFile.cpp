/*
 * Reads a firmware file into a fresh reader and publishes it with its path only after the read and
 * the size check both pass.
 */
#include "ui/ota/OtaImageFile.h"

OtaImageFile::Outcome OtaImageFile::Load(const QString& path)
{
    // Drops only this object's share: a run still holding the old reader keeps it alive.
    m_reader.reset();
    m_path.clear();
    auto reader = std::make_shared<OtaDevice>();
    QString reason;
    if (!reader->readBin(path, &reason))
    {
        return {false, QStringLiteral("加载文件失败: ") + reason};
    }
    const qsizetype size = reader->Bin.size();
    // An image of exactly the maximum size still loads.
    if (size > kMaxImageBytes)
    {
        // The drive would store packets under repeated numbers and keep a corrupt image.
        return {false, QStringLiteral("加载文件失败: 固件过大 (%1 字节), 最多 %2 字节")
                           .arg(size)
                           .arg(kMaxImageBytes)};
    }
    m_reader = std::move(reader);
    m_path = path;
    return {true, QStringLiteral("已加载：") + path + QStringLiteral("，大小：") +
                      QString::number(size) + QStringLiteral(" bytes")};
}
