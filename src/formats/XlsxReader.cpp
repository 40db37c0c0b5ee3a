#include "formats/XlsxReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <unzip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats/XmlScan.h"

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
bool ParseReference(std::string_view reference, int& column, int& row)
{
    std::size_t i = 0;
    qint64 col = 0;
    while (i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z')
    {
        col = col * 26 + (reference[i] - 'A' + 1);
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
        if (reference[i] < '0' || reference[i] > '9')
        {
            return false;
        }
        r = r * 10 + (reference[i] - '0');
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
// without the phonetic runs <rPh>, appended to [out] text. The scanner stands on the item's start
// element and ends on its end element; returns the token that ended the item (EndElement when it
// ended well).
XmlScan::Token ScanStringItem(XmlScan& xml, std::string& text)
{
    int depth = 1;
    int phoneticDepth = 0;
    int textDepth = 0; // depth of the <t> being read, 0 outside one
    while (depth > 0)
    {
        const XmlScan::Token token = xml.Next();
        switch (token)
        {
        case XmlScan::Token::StartElement:
            ++depth;
            if (xml.Name() == "rPh")
            {
                ++phoneticDepth;
            }
            else if (xml.Name() == "t" && phoneticDepth == 0 && textDepth == 0)
            {
                textDepth = depth;
            }
            break;
        case XmlScan::Token::EndElement:
            if (depth == textDepth)
            {
                textDepth = 0;
            }
            else if (xml.Name() == "rPh")
            {
                --phoneticDepth;
            }
            --depth;
            break;
        case XmlScan::Token::Text:
            // Only the <t>'s own text: what its child elements hold is skipped.
            if (textDepth != 0 && depth == textDepth)
            {
                xml.AppendText(text);
            }
            break;
        default:
            return token;
        }
    }
    return XmlScan::Token::EndElement;
}

QString ScanError(const QString& part, const XmlScan& xml)
{
    return QStringLiteral("%1 is not valid XML (line %2): %3")
        .arg(part)
        .arg(xml.LineNumber())
        .arg(xml.ErrorString());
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
    XmlScan xml(bytes);
    std::string text;
    for (;;)
    {
        const XmlScan::Token token = xml.Next();
        if (token == XmlScan::Token::End)
        {
            return true;
        }
        if (token == XmlScan::Token::Dtd)
        {
            return Fail(QStringLiteral("%1 holds a document type declaration").arg(part));
        }
        if (token == XmlScan::Token::Error)
        {
            return Fail(ScanError(part, xml));
        }
        if (token == XmlScan::Token::StartElement && xml.Name() == "si")
        {
            text.clear();
            const XmlScan::Token last = ScanStringItem(xml, text);
            if (last == XmlScan::Token::Dtd)
            {
                return Fail(QStringLiteral("%1 holds a document type declaration").arg(part));
            }
            if (last == XmlScan::Token::Error || last == XmlScan::Token::End)
            {
                return Fail(ScanError(part, xml));
            }
            m_sharedStrings.append(
                QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        }
    }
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

QString Text(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string_view TrimmedAscii(std::string_view text)
{
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front()))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back()))
    {
        text.remove_suffix(1);
    }
    return text;
}

// A <row> start element: its number, or the next one. An error text, or nothing.
std::optional<QString> EnterRow(const QString& part, const XmlScan& xml, std::string& scratch,
                                SheetPosition& at)
{
    if (!xml.Attribute("r", scratch) || scratch.empty())
    {
        ++at.row;
    }
    else
    {
        bool ok = false;
        const int number = Text(scratch).toInt(&ok);
        if (!ok || number < 1 || number > XlsxReader::kMaxRows)
        {
            return QStringLiteral("%1: bad row number \"%2\"").arg(part, Text(scratch));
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
std::optional<QString> EnterCell(const QString& part, const XmlScan& xml, std::string& scratch,
                                 SheetPosition& at)
{
    if (at.row < 0)
    {
        return QStringLiteral("%1: a cell outside a row").arg(part);
    }
    if (!xml.Attribute("r", scratch) || scratch.empty())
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
    if (!ParseReference(scratch, at.column, at.row))
    {
        return QStringLiteral("%1: bad cell reference \"%2\"").arg(part, Text(scratch));
    }
    return std::nullopt;
}

// What a cell element holds: its <v> text and its inline string <is>.
struct CellContent
{
    std::string value;
    bool hasValue = false;
    std::string inlineText;
    bool hasInline = false;
};

// Reads the cell's content up to its end element; the token that ended it (EndElement when
// the cell ended well).
XmlScan::Token ReadCellContent(XmlScan& xml, CellContent& content)
{
    content.value.clear();
    content.hasValue = false;
    content.inlineText.clear();
    content.hasInline = false;
    int depth = 1;
    int valueDepth = 0; // depth of the <v> being read, 0 outside one
    while (depth > 0)
    {
        const XmlScan::Token token = xml.Next();
        switch (token)
        {
        case XmlScan::Token::StartElement:
            ++depth;
            if (valueDepth != 0)
            {
                break; // an element inside <v>: its text is not the value's
            }
            if (xml.Name() == "v")
            {
                valueDepth = depth;
                content.value.clear();
                content.hasValue = true;
            }
            else if (xml.Name() == "is")
            {
                content.inlineText.clear();
                const XmlScan::Token last = ScanStringItem(xml, content.inlineText);
                if (last != XmlScan::Token::EndElement)
                {
                    return last;
                }
                content.hasInline = true;
                --depth; // the item's end element was read
            }
            break;
        case XmlScan::Token::EndElement:
            if (depth == valueDepth)
            {
                valueDepth = 0;
            }
            --depth;
            break;
        case XmlScan::Token::Text:
            if (valueDepth != 0 && depth == valueDepth)
            {
                xml.AppendText(content.value);
            }
            break;
        default:
            return token;
        }
    }
    return XmlScan::Token::EndElement;
}

// A number in the C format, as QString::toDouble reads it. The common forms are read straight
// from the bytes; anything else goes the long way, so both accept exactly the same.
bool ReadNumber(std::string_view text, double& number)
{
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
    {
        digits.remove_prefix(1);
    }
    if (!digits.empty() && ((digits.front() >= '0' && digits.front() <= '9') ||
                            digits.front() == '.' || digits.front() == '-'))
    {
        const char* end = digits.data() + digits.size();
        const auto [ptr, ec] = std::from_chars(digits.data(), end, number);
        if (ec == std::errc() && ptr == end)
        {
            return true;
        }
    }
    bool ok = false;
    number = Text(text).trimmed().toDouble(&ok);
    return ok;
}

// The cell of a type ("t") and content; [in] where names the cell for an error text.
std::optional<QString> MakeCell(std::string_view type, const CellContent& content,
                                const QStringList& sharedStrings,
                                const std::function<QString()>& where, WorkbookCell& cell)
{
    if (type == "inlineStr")
    {
        if (content.hasInline)
        {
            cell = WorkbookCell::FromText(Text(content.inlineText));
        }
        return std::nullopt;
    }
    if (!content.hasValue)
    {
        return std::nullopt; // no value: an empty (perhaps only formatted) cell
    }
    const std::string_view value = content.value;
    const std::string_view trimmed = TrimmedAscii(value);
    if (type == "s")
    {
        qlonglong index = -1;
        const char* end = trimmed.data() + trimmed.size();
        const auto [ptr, ec] = std::from_chars(trimmed.data(), end, index);
        bool ok = ec == std::errc() && ptr == end && !trimmed.empty();
        if (!ok)
        {
            index = Text(value).trimmed().toLongLong(&ok);
        }
        if (!ok || index < 0 || index >= sharedStrings.size())
        {
            return QStringLiteral("%1: shared string index \"%2\" out of range (%3 strings)")
                .arg(where(), Text(value))
                .arg(sharedStrings.size());
        }
        cell = WorkbookCell::FromText(sharedStrings[static_cast<qsizetype>(index)]);
        return std::nullopt;
    }
    if (type == "b")
    {
        const QString v = Text(value).trimmed();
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
            return QStringLiteral("%1: \"%2\" is not a boolean").arg(where(), Text(value));
        }
        return std::nullopt;
    }
    if (type == "str" || type == "e" || type == "d")
    {
        cell = WorkbookCell::FromText(Text(value));
        return std::nullopt;
    }
    if (type.empty() || type == "n")
    {
        if (!Text(value).trimmed().isEmpty())
        {
            double number = 0;
            if (!ReadNumber(value, number))
            {
                return QStringLiteral("%1: \"%2\" is not a number").arg(where(), Text(value));
            }
            cell = WorkbookCell::FromNumber(number);
        }
        return std::nullopt;
    }
    return QStringLiteral("%1: unknown cell type \"%2\"").arg(where(), Text(type));
}

} // namespace

bool XlsxReader::ParseSheet(const QString& part, const QByteArray& bytes,
                            std::vector<WorkbookRow>& rows)
{
    XmlScan xml(bytes);
    SheetGrid grid{rows};
    SheetPosition at;
    bool inSheetData = false;
    std::string scratch;
    std::string type;
    CellContent content;
    const QString dtd = QStringLiteral("%1 holds a document type declaration").arg(part);
    for (;;)
    {
        const XmlScan::Token token = xml.Next();
        if (token == XmlScan::Token::End)
        {
            return true;
        }
        if (token == XmlScan::Token::Dtd)
        {
            return Fail(dtd);
        }
        if (token == XmlScan::Token::Error)
        {
            return Fail(ScanError(part, xml));
        }
        if (token == XmlScan::Token::EndElement && xml.Name() == "sheetData")
        {
            inSheetData = false;
            continue;
        }
        if (token != XmlScan::Token::StartElement)
        {
            continue;
        }
        if (xml.Name() == "sheetData")
        {
            inSheetData = true;
            continue;
        }
        if (!inSheetData)
        {
            continue;
        }
        if (xml.Name() == "row")
        {
            if (const auto error = EnterRow(part, xml, scratch, at))
            {
                return Fail(*error);
            }
            continue;
        }
        if (xml.Name() != "c")
        {
            continue;
        }
        if (const auto error = EnterCell(part, xml, scratch, at))
        {
            return Fail(*error);
        }
        xml.Attribute("t", type);
        const XmlScan::Token last = ReadCellContent(xml, content);
        if (last == XmlScan::Token::Dtd)
        {
            return Fail(dtd);
        }
        if (last != XmlScan::Token::EndElement)
        {
            return Fail(ScanError(part, xml));
        }
        WorkbookCell cell;
        const auto where = [&]() { return part + QLatin1Char(' ') + CellName(at.column, at.row); };
        if (const auto error = MakeCell(type, content, m_sharedStrings, where, cell))
        {
            return Fail(*error);
        }
        if (!grid.Place(at.column, at.row, std::move(cell)))
        {
            return Fail(QStringLiteral("%1: more than %2 cells").arg(part).arg(kMaxCells));
        }
    }
}
