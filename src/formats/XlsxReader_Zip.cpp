// XlsxReader: the zip container. Open and OpenData take the file whole into memory, minizip reads
// the archive from those bytes through the callbacks here; OpenArchive opens it and finds the
// workbook part, ReadPart decompresses one part within kMaxPartBytes and checks its size and CRC.
// The construction and destruction are here too, the one file that knows the Archive.

#include <QFile>

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "formats/XlsxReader.h"
#include "formats/XlsxReader_Shared.h"

using xlsx_detail::ResolveTarget;

namespace {

// minizip reads the archive through these callbacks from the bytes held in memory.
struct MemoryStream
{
    const QByteArray* bytes;
    qint64 position;
};

voidpf MemoryOpen(voidpf opaque, const void* /*name*/, int /*mode*/)
{
    return new MemoryStream{static_cast<const QByteArray*>(opaque), 0};
}

uLong MemoryRead(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size)
{
    auto* s = static_cast<MemoryStream*>(stream);
    const qint64 left = s->bytes->size() - s->position;
    const qint64 n = std::clamp<qint64>(left, 0, static_cast<qint64>(size));
    std::memcpy(buffer, s->bytes->constData() + s->position, static_cast<size_t>(n));
    s->position += n;
    return static_cast<uLong>(n);
}

uLong MemoryWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T MemoryTell(voidpf /*opaque*/, voidpf stream)
{
    return static_cast<ZPOS64_T>(static_cast<MemoryStream*>(stream)->position);
}

long MemorySeek(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* s = static_cast<MemoryStream*>(stream);
    qint64 base = 0;
    switch (origin)
    {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = s->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = s->bytes->size();
        break;
    default:
        return -1;
    }
    if (offset > static_cast<ZPOS64_T>(s->bytes->size()))
    {
        return -1;
    }
    const qint64 target = base + static_cast<qint64>(offset);
    if (target < 0 || target > s->bytes->size())
    {
        return -1;
    }
    s->position = target;
    return 0;
}

int MemoryClose(voidpf /*opaque*/, voidpf stream)
{
    delete static_cast<MemoryStream*>(stream);
    return 0;
}

int MemoryError(voidpf, voidpf)
{
    return 0;
}

const QString kRootRels = QStringLiteral("_rels/.rels");
const QString kDefaultWorkbook = QStringLiteral("xl/workbook.xml");

} // namespace

// The open archive: minizip's handle over m_bytes, closed on destruction.
struct XlsxReader::Archive
{
    unzFile handle = nullptr;
    ~Archive()
    {
        if (handle != nullptr)
        {
            unzClose(handle);
        }
    }
};

XlsxReader::XlsxReader() = default;
XlsxReader::~XlsxReader() = default;

bool XlsxReader::Open(const QString& path)
{
    m_zip.reset();
    m_bytes.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        return Fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    }
    if (file.size() > kMaxFileBytes)
    {
        return Fail(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes));
    }
    m_bytes = file.read(kMaxFileBytes + 1);
    if (m_bytes.size() > kMaxFileBytes)
    {
        m_bytes.clear();
        return Fail(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes));
    }
    return OpenArchive();
}

bool XlsxReader::OpenData(const QByteArray& bytes)
{
    m_zip.reset();
    if (bytes.size() > kMaxFileBytes)
    {
        m_bytes.clear();
        return Fail(QStringLiteral("the workbook is larger than %1 bytes").arg(kMaxFileBytes));
    }
    m_bytes = bytes;
    return OpenArchive();
}

bool XlsxReader::OpenArchive()
{
    m_sheetNames.clear();
    m_sheetParts.clear();
    m_sharedStrings.clear();
    m_error.clear();
    m_zip.reset();

    zlib_filefunc64_def io{};
    io.zopen64_file = MemoryOpen;
    io.zread_file = MemoryRead;
    io.zwrite_file = MemoryWrite;
    io.ztell64_file = MemoryTell;
    io.zseek64_file = MemorySeek;
    io.zclose_file = MemoryClose;
    io.zerror_file = MemoryError;
    io.opaque = &m_bytes;
    auto archive = std::make_unique<Archive>();
    archive->handle = unzOpen2_64("workbook", &io);
    if (archive->handle == nullptr)
    {
        return Fail(QStringLiteral("not a workbook: the file is not a zip archive"));
    }
    m_zip = std::move(archive);

    QString workbookPart = kDefaultWorkbook;
    if (unzLocateFile(m_zip->handle, kRootRels.toUtf8().constData(), 2) == UNZ_OK)
    {
        QList<QPair<QString, QString>> rels;
        if (!ReadRelationships(kRootRels, rels, nullptr))
        {
            m_zip.reset();
            return false;
        }
        for (const auto& [type, target] : rels)
        {
            if (type.endsWith(QLatin1String("/officeDocument")))
            {
                workbookPart = ResolveTarget(QString(), target);
                break;
            }
        }
    }
    if (!ReadWorkbookPart(workbookPart))
    {
        m_zip.reset();
        return false;
    }
    return true;
}

bool XlsxReader::ReadPart(const QString& name, QByteArray& out)
{
    out.clear();
    unzFile zip = m_zip->handle;
    // 2: names compared without regard to case, as Office does.
    if (unzLocateFile(zip, name.toUtf8().constData(), 2) != UNZ_OK)
    {
        return Fail(QStringLiteral("not a workbook: part %1 is missing").arg(name));
    }
    unz_file_info64 info{};
    int rc = unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (rc == UNZ_OK)
    {
        rc = unzOpenCurrentFile(zip);
    }
    if (rc != UNZ_OK)
    {
        return Fail(QStringLiteral("cannot read part %1 (zip error %2)").arg(name).arg(rc));
    }
    char chunk[64 * 1024];
    for (;;)
    {
        const int n = unzReadCurrentFile(zip, chunk, sizeof chunk);
        if (n < 0)
        {
            unzCloseCurrentFile(zip);
            return Fail(QStringLiteral("part %1 is corrupt (zip error %2)").arg(name).arg(n));
        }
        if (n == 0)
        {
            break;
        }
        if (out.size() + n > kMaxPartBytes)
        {
            unzCloseCurrentFile(zip);
            out.clear();
            return Fail(
                QStringLiteral("part %1 is larger than %2 bytes").arg(name).arg(kMaxPartBytes));
        }
        out.append(chunk, n);
    }
    rc = unzCloseCurrentFile(zip);
    if (rc != UNZ_OK)
    {
        out.clear();
        return Fail(QStringLiteral("part %1 is corrupt (zip error %2)").arg(name).arg(rc));
    }
    // The zip library checks the CRC only when the part ends exactly at its declared size, so a
    // part that declares more than it holds would pass unchecked: check size and CRC here.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.constData()),
                            static_cast<uInt>(out.size()));
    if (static_cast<ZPOS64_T>(out.size()) != info.uncompressed_size || crc != info.crc)
    {
        out.clear();
        return Fail(QStringLiteral("part %1 is corrupt: its size or CRC does not match").arg(name));
    }
    return true;
}
