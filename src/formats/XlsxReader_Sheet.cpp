// XlsxReader: the sheet scanner. ParseSheet walks the sheet's XML with XmlScan on the bytes in
// place: the rows and cells of <sheetData> with their references, each cell's value or inline
// string, placed in a grid padded with empty cells within the kMaxCells budget.

#include <optional>
#include <string>
#include <string_view>

#include "formats/XlsxReader.h"
#include "formats/XlsxReader_Shared.h"
#include "formats/XmlScan.h"

using xlsx_detail::CellContent;
using xlsx_detail::MakeCell;
using xlsx_detail::ScanError;
using xlsx_detail::ScanStringItem;
using xlsx_detail::Text;

namespace {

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
