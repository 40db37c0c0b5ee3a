#include "formats/XlsxReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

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

// The relationship-id attribute ("r:id") by its local name, whatever namespace prefix it has.
QString RelationshipId(const QXmlStreamAttributes& attributes)
{
    for (const QXmlStreamAttribute& attribute : attributes)
    {
        if (attribute.name() == QLatin1String("id") && !attribute.namespaceUri().isEmpty())
        {
            return attribute.value().toString();
        }
    }
    return {};
}

// The zip entry a relationship target names, relative to the folder of the part that holds it.
QString ResolveTarget(const QString& part, const QString& target)
{
    if (target.startsWith(QLatin1Char('/')))
    {
        return QDir::cleanPath(target.mid(1));
    }
    const QString folder = part.isEmpty() ? QString() : QFileInfo(part).path();
    const bool atRoot = folder.isEmpty() || folder == QLatin1String(".");
    return QDir::cleanPath(atRoot ? target : folder + QLatin1Char('/') + target);
}

QString RelsPartOf(const QString& part)
{
    const QFileInfo info(part);
    const QString folder =
        info.path() == QLatin1String(".") ? QString() : info.path() + QLatin1Char('/');
    return folder + QStringLiteral("_rels/") + info.fileName() + QStringLiteral(".rels");
}

QString XmlError(const QString& part, const QXmlStreamReader& xml)
{
    return QStringLiteral("%1 is not valid XML (line %2): %3")
        .arg(part)
        .arg(xml.lineNumber())
        .arg(xml.errorString());
}

// Reads "B12" into a 0-based column and row. False when the text is not a cell reference inside
// the sheet's limits.
bool ParseReference(QStringView reference, int& column, int& row)
{
    qsizetype i = 0;
    qint64 col = 0;
    while (i < reference.size() && reference[i] >= QLatin1Char('A') &&
           reference[i] <= QLatin1Char('Z'))
    {
        col = col * 26 + (reference[i].unicode() - 'A' + 1);
        if (col > XlsxReader::kMaxColumns)
        {
            return false;
        }
        ++i;
    }
    if (col == 0 || i == reference.size())
    {
        return false;
    }
    qint64 r = 0;
    for (; i < reference.size(); ++i)
    {
        if (reference[i] < QLatin1Char('0') || reference[i] > QLatin1Char('9'))
        {
            return false;
        }
        r = r * 10 + (reference[i].unicode() - '0');
        if (r > XlsxReader::kMaxRows)
        {
            return false;
        }
    }
    if (r == 0)
    {
        return false;
    }
    column = static_cast<int>(col - 1);
    row = static_cast<int>(r - 1);
    return true;
}

QString CellName(int column, int row)
{
    QString letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
    {
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    }
    return letters + QString::number(row + 1);
}

// Text of a string item (<si> or <is>): its <t> texts, also those inside rich-text runs <r>,
// without the phonetic runs <rPh>. The reader stands on the item's start element and ends on its
// end element.
QString ReadStringItem(QXmlStreamReader& xml)
{
    QString text;
    int depth = 1;
    int phoneticDepth = 0;
    while (depth > 0 && !xml.atEnd())
    {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement)
        {
            ++depth;
            if (xml.name() == QLatin1String("rPh"))
            {
                ++phoneticDepth;
            }
            else if (xml.name() == QLatin1String("t") && phoneticDepth == 0)
            {
                text += xml.readElementText(QXmlStreamReader::SkipChildElements);
                --depth; // readElementText consumed the end element
            }
        }
        else if (token == QXmlStreamReader::EndElement)
        {
            --depth;
            if (xml.name() == QLatin1String("rPh"))
            {
                --phoneticDepth;
            }
        }
    }
    return text;
}

// Refuses document type declarations: OOXML parts never have one, and without it no entity can
// be declared or expanded.
bool IsDtd(QXmlStreamReader::TokenType token)
{
    return token == QXmlStreamReader::DTD;
}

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

bool XlsxReader::Fail(const QString& message)
{
    m_error = message;
    return false;
}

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

bool XlsxReader::ReadRelationships(const QString& part,
                                   QList<QPair<QString, QString>>& typeAndTarget, QStringList* ids)
{
    QByteArray bytes;
    if (!ReadPart(part, bytes))
    {
        return false;
    }
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd())
    {
        const auto token = xml.readNext();
        if (IsDtd(token))
        {
            return Fail(QStringLiteral("%1 holds a document type declaration").arg(part));
        }
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Relationship"))
        {
            const QXmlStreamAttributes attributes = xml.attributes();
            typeAndTarget.append({attributes.value(QLatin1String("Type")).toString(),
                                  attributes.value(QLatin1String("Target")).toString()});
            if (ids != nullptr)
            {
                ids->append(attributes.value(QLatin1String("Id")).toString());
            }
        }
    }
    if (xml.hasError())
    {
        return Fail(XmlError(part, xml));
    }
    return true;
}

bool XlsxReader::ReadWorkbookPart(const QString& part)
{
    QByteArray bytes;
    if (!ReadPart(part, bytes))
    {
        return false;
    }
    QStringList sheetIds;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd())
    {
        const auto token = xml.readNext();
        if (IsDtd(token))
        {
            return Fail(QStringLiteral("%1 holds a document type declaration").arg(part));
        }
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("sheet"))
        {
            m_sheetNames.append(xml.attributes().value(QLatin1String("name")).toString());
            sheetIds.append(RelationshipId(xml.attributes()));
        }
    }
    if (xml.hasError())
    {
        return Fail(XmlError(part, xml));
    }

    QList<QPair<QString, QString>> rels;
    QStringList relIds;
    const QString relsPart = RelsPartOf(part);
    if (!ReadRelationships(relsPart, rels, &relIds))
    {
        return false;
    }
    for (const QString& id : sheetIds)
    {
        const qsizetype at = relIds.indexOf(id);
        // A sheet without a relationship is kept in the list; reading it fails clearly.
        m_sheetParts.append(at < 0 || id.isEmpty() ? QString()
                                                   : ResolveTarget(part, rels[at].second));
    }
    for (const auto& [type, target] : rels)
    {
        if (type.endsWith(QLatin1String("/sharedStrings")))
        {
            return ReadSharedStrings(ResolveTarget(part, target));
        }
    }
    return true;
}

bool XlsxReader::ReadSharedStrings(const QString& part)
{
    QByteArray bytes;
    if (!ReadPart(part, bytes))
    {
        return false;
    }
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd())
    {
        const auto token = xml.readNext();
        if (IsDtd(token))
        {
            return Fail(QStringLiteral("%1 holds a document type declaration").arg(part));
        }
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si"))
        {
            m_sharedStrings.append(ReadStringItem(xml));
        }
    }
    if (xml.hasError())
    {
        return Fail(XmlError(part, xml));
    }
    return true;
}

bool XlsxReader::ReadSheet(const QString& name, std::vector<WorkbookRow>& rows)
{
    rows.clear();
    m_error.clear();
    if (!m_zip)
    {
        return Fail(QStringLiteral("no workbook is open"));
    }
    const qsizetype at = m_sheetNames.indexOf(name);
    if (at < 0)
    {
        return Fail(QStringLiteral("the workbook has no sheet named \"%1\"").arg(name));
    }
    const QString part = m_sheetParts[at];
    if (part.isEmpty())
    {
        return Fail(QStringLiteral("sheet \"%1\" has no part in the workbook").arg(name));
    }
    QByteArray bytes;
    if (!ReadPart(part, bytes))
    {
        return false;
    }
    if (!ParseSheet(part, bytes, rows))
    {
        rows.clear();
        return false;
    }
    return true;
}

namespace {

// The rows of a sheet being read, padded with empty cells; every cell, padding included, counts
// against the budget.
struct SheetGrid
{
    std::vector<WorkbookRow>& rows;
    qint64 cells = 0;

    // False when the cell would take the sheet past XlsxReader::kMaxCells.
    bool Place(int column, int row, WorkbookCell cell)
    {
        if (static_cast<size_t>(row) >= rows.size())
        {
            cells += static_cast<qint64>(row) + 1 - static_cast<qint64>(rows.size());
            if (cells > XlsxReader::kMaxCells)
            {
                return false;
            }
            rows.resize(static_cast<size_t>(row) + 1);
        }
        WorkbookRow& target = rows[static_cast<size_t>(row)];
        if (static_cast<size_t>(column) >= target.size())
        {
            cells += static_cast<qint64>(column) + 1 - static_cast<qint64>(target.size());
            if (cells > XlsxReader::kMaxCells)
            {
                return false;
            }
            target.resize(static_cast<size_t>(column) + 1);
        }
        target[static_cast<size_t>(column)] = std::move(cell);
        return true;
    }
};

// Where the reader stands in the sheet: the row and column of the last cell.
struct SheetPosition
{
    int row = -1;
    int column = -1;
};

// A <row> start element: its number, or the next one. An error text, or nothing.
std::optional<QString> EnterRow(const QString& part, const QXmlStreamAttributes& attributes,
                                SheetPosition& at)
{
    const auto r = attributes.value(QLatin1String("r"));
    if (r.isEmpty())
    {
        ++at.row;
    }
    else
    {
        bool ok = false;
        const int number = r.toInt(&ok);
        if (!ok || number < 1 || number > XlsxReader::kMaxRows)
        {
            return QStringLiteral("%1: bad row number \"%2\"").arg(part, r.toString());
        }
        at.row = number - 1;
    }
    if (at.row >= XlsxReader::kMaxRows)
    {
        return QStringLiteral("%1: more than %2 rows").arg(part).arg(XlsxReader::kMaxRows);
    }
    at.column = -1;
    return std::nullopt;
}

// A <c> start element: its reference, or the next column of the row.
std::optional<QString> EnterCell(const QString& part, const QXmlStreamAttributes& attributes,
                                 SheetPosition& at)
{
    if (at.row < 0)
    {
        return QStringLiteral("%1: a cell outside a row").arg(part);
    }
    const auto reference = attributes.value(QLatin1String("r"));
    if (reference.isEmpty())
    {
        ++at.column;
        if (at.column >= XlsxReader::kMaxColumns)
        {
            return QStringLiteral("%1: more than %2 columns")
                .arg(part)
                .arg(XlsxReader::kMaxColumns);
        }
        return std::nullopt;
    }
    if (!ParseReference(reference, at.column, at.row))
    {
        return QStringLiteral("%1: bad cell reference \"%2\"").arg(part, reference.toString());
    }
    return std::nullopt;
}

// What a cell element holds: its <v> text and its inline string <is>.
struct CellContent
{
    QString value;
    bool hasValue = false;
    QString inlineText;
    bool hasInline = false;
};

// Reads the cell's content up to its end element.
CellContent ReadCellContent(QXmlStreamReader& xml)
{
    CellContent content;
    int depth = 1;
    while (depth > 0 && !xml.atEnd())
    {
        const auto inner = xml.readNext();
        if (inner == QXmlStreamReader::StartElement)
        {
            if (xml.name() == QLatin1String("v"))
            {
                content.value = xml.readElementText(QXmlStreamReader::SkipChildElements);
                content.hasValue = true;
            }
            else if (xml.name() == QLatin1String("is"))
            {
                content.inlineText = ReadStringItem(xml);
                content.hasInline = true;
            }
            else
            {
                ++depth;
            }
        }
        else if (inner == QXmlStreamReader::EndElement)
        {
            --depth;
        }
    }
    return content;
}

// The cell of a type ("t") and content; [in] where names the cell for an error text.
std::optional<QString> MakeCell(const QString& type, const CellContent& content,
                                const QStringList& sharedStrings,
                                const std::function<QString()>& where, WorkbookCell& cell)
{
    const QString& value = content.value;
    if (type == QLatin1String("inlineStr"))
    {
        if (content.hasInline)
        {
            cell = WorkbookCell::FromText(content.inlineText);
        }
        return std::nullopt;
    }
    if (!content.hasValue)
    {
        return std::nullopt; // no value: an empty (perhaps only formatted) cell
    }
    if (type == QLatin1String("s"))
    {
        bool ok = false;
        const qlonglong index = value.trimmed().toLongLong(&ok);
        if (!ok || index < 0 || index >= sharedStrings.size())
        {
            return QStringLiteral("%1: shared string index \"%2\" out of range (%3 strings)")
                .arg(where(), value)
                .arg(sharedStrings.size());
        }
        cell = WorkbookCell::FromText(sharedStrings[static_cast<qsizetype>(index)]);
        return std::nullopt;
    }
    if (type == QLatin1String("b"))
    {
        const QString v = value.trimmed();
        if (v == QLatin1String("1") || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        {
            cell = WorkbookCell::FromBool(true);
        }
        else if (v == QLatin1String("0") ||
                 v.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        {
            cell = WorkbookCell::FromBool(false);
        }
        else
        {
            return QStringLiteral("%1: \"%2\" is not a boolean").arg(where(), value);
        }
        return std::nullopt;
    }
    if (type == QLatin1String("str") || type == QLatin1String("e") || type == QLatin1String("d"))
    {
        cell = WorkbookCell::FromText(value);
        return std::nullopt;
    }
    if (type.isEmpty() || type == QLatin1String("n"))
    {
        if (!value.trimmed().isEmpty())
        {
            bool ok = false;
            // QString::toDouble reads the C format whatever the locale.
            const double number = value.trimmed().toDouble(&ok);
            if (!ok)
            {
                return QStringLiteral("%1: \"%2\" is not a number").arg(where(), value);
            }
            cell = WorkbookCell::FromNumber(number);
        }
        return std::nullopt;
    }
    return QStringLiteral("%1: unknown cell type \"%2\"").arg(where(), type);
}

} // namespace

bool XlsxReader::ParseSheet(const QString& part, const QByteArray& bytes,
                            std::vector<WorkbookRow>& rows)
{
    QXmlStreamReader xml(bytes);
    SheetGrid grid{rows};
    SheetPosition at;
    bool inSheetData = false;
    while (!xml.atEnd())
    {
        const auto token = xml.readNext();
        if (IsDtd(token))
        {
            return Fail(QStringLiteral("%1 holds a document type declaration").arg(part));
        }
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("sheetData"))
        {
            inSheetData = false;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
        {
            continue;
        }
        if (xml.name() == QLatin1String("sheetData"))
        {
            inSheetData = true;
            continue;
        }
        if (!inSheetData)
        {
            continue;
        }
        if (xml.name() == QLatin1String("row"))
        {
            if (const auto error = EnterRow(part, xml.attributes(), at))
            {
                return Fail(*error);
            }
            continue;
        }
        if (xml.name() != QLatin1String("c"))
        {
            continue;
        }
        const QXmlStreamAttributes attributes = xml.attributes();
        if (const auto error = EnterCell(part, attributes, at))
        {
            return Fail(*error);
        }
        const CellContent content = ReadCellContent(xml);
        if (xml.hasError())
        {
            break;
        }
        WorkbookCell cell;
        const auto where = [&]() { return part + QLatin1Char(' ') + CellName(at.column, at.row); };
        if (const auto error = MakeCell(attributes.value(QLatin1String("t")).toString(), content,
                                        m_sharedStrings, where, cell))
        {
            return Fail(*error);
        }
        if (!grid.Place(at.column, at.row, std::move(cell)))
        {
            return Fail(QStringLiteral("%1: more than %2 cells").arg(part).arg(kMaxCells));
        }
    }
    if (xml.hasError())
    {
        return Fail(XmlError(part, xml));
    }
    return true;
}
