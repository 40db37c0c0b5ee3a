/*
 * Converts between workbook cells and the field types of the records, and reads, saves and logs
 * whole sheets. The Read overloads share one signature, so the field's type picks the conversion;
 * on failure they return false, put a message in error and leave out as it was. Most conversions
 * fall back on CellText, which gives any cell kind a text form. ReadTable and Save work a level
 * higher, on rows and sheets, and pass on the workbook's own error text.
 */
#include "stores/ParamWorkbook.h"

#include <cmath>

#include "core/Global.h"
#include "core/NumberText.h"
#include "records/Motor_Enums.h"

namespace ParamWorkbook {

namespace {
// Integers beyond this are written as text: a number cell is a double and would round them.
constexpr double kExactDoubleLimit = 9007199254740992.0; // 2^53
} // namespace

Cell Text(const QString& text)
{
    // Empty text becomes an empty cell rather than a text cell of length zero, so a row of such
    // fields still counts as blank in IsBlank.
    return text.isEmpty() ? Cell() : Cell::FromText(text);
}

Cell Text(const std::optional<QString>& text)
{
    return text ? Text(*text) : Cell();
}

Cell Integer(std::int64_t value)
{
    if (static_cast<double>(value) > kExactDoubleLimit ||
        static_cast<double>(value) < -kExactDoubleLimit)
    {
        return Cell::FromText(QString::number(value));
    }
    return Cell::FromNumber(static_cast<double>(value));
}

QString CellText(const Cell& cell)
{
    switch (cell.kind)
    {
    case Cell::Kind::Text:
        return cell.text;
    case Cell::Kind::Number:
        return QString::fromStdString(NumberText::RoundTrip(cell.number));
    case Cell::Kind::Bool:
        return cell.flag ? QStringLiteral("True") : QStringLiteral("False");
    case Cell::Kind::Empty:
        break;
    }
    // An empty cell gives a null string, not just an empty one. ParamRows::ConvProp makes that
    // distinction when it derives Value from VDef.
    return {};
}

bool Read(const Cell& cell, QString& out, QString&)
{
    out = CellText(cell);
    return true;
}

bool Read(const Cell& cell, std::optional<QString>& out, QString&)
{
    // The optional is set even for an empty cell, so an absent text that was written out comes
    // back as present but empty.
    out = CellText(cell);
    return true;
}

bool Read(const Cell& cell, double& out, QString& error)
{
    if (cell.kind == Cell::Kind::Number)
    {
        out = cell.number;
        return true;
    }
    // Numbers stored as text are accepted too; an empty or Bool cell is an error, not 0.
    if (cell.kind == Cell::Kind::Text)
    {
        if (const auto v = NumberText::ParseDouble(cell.text.toStdString()))
        {
            out = *v;
            return true;
        }
    }
    error = QStringLiteral("\"%1\" is not a number").arg(CellText(cell));
    return false;
}

bool ReadInteger(const Cell& cell, std::int64_t min, std::int64_t max, std::int64_t& out,
                 QString& error)
{
    std::optional<std::int64_t> value;
    // Finiteness and size are checked before the cast, because converting a double outside the
    // 64-bit range is undefined. 3.0 passes and 3.5 does not. Past 2^53 a double may already have
    // been rounded, so such number cells are refused.
    if (cell.kind == Cell::Kind::Number && std::isfinite(cell.number) &&
        cell.number == std::trunc(cell.number) && std::fabs(cell.number) <= kExactDoubleLimit)
    {
        value = static_cast<std::int64_t>(cell.number);
    }
    else if (cell.kind == Cell::Kind::Text)
    {
        // Text is parsed as an integer directly, without passing through double, so larger values
        // such as "9007199254740993" keep their last digit.
        value = NumberText::ParseInt64(cell.text.toStdString());
    }
    if (!value || *value < min || *value > max)
    {
        error = QStringLiteral("\"%1\" is not a whole number from %2 to %3")
                    .arg(CellText(cell))
                    .arg(min)
                    .arg(max);
        return false;
    }
    out = *value;
    return true;
}

bool Read(const Cell& cell, bool& out, QString& error)
{
    if (cell.kind == Cell::Kind::Bool)
    {
        out = cell.flag;
        return true;
    }
    // Cells of other kinds are judged by their text: surrounding blanks and the case of the words
    // are ignored, but an empty cell is an error, not false.
    const QString text = CellText(cell).trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
    {
        out = true;
        return true;
    }
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 ||
        text == QLatin1String("0"))
    {
        out = false;
        return true;
    }
    error = QStringLiteral("\"%1\" is not True or False").arg(CellText(cell));
    return false;
}

bool Read(const Cell& cell, DATA_TYPE& out, QString& error)
{
    const QString text = CellText(cell).trimmed();
    // The scan relies on U8 being the first and STR the last of consecutive enum values; a type
    // outside that range would be written by Write but not read back. Names must match in case.
    for (int t = static_cast<int>(DATA_TYPE::U8); t <= static_cast<int>(DATA_TYPE::STR); ++t)
    {
        if (EnumName(static_cast<DATA_TYPE>(t)) == text)
        {
            out = static_cast<DATA_TYPE>(t);
            return true;
        }
    }
    error = QStringLiteral("\"%1\" is not a data type").arg(text);
    return false;
}

Cell Write(DATA_TYPE v)
{
    return Cell::FromText(EnumName(v));
}

QString ColorText(std::uint32_t argb)
{
    // Padding to eight digits keeps a zero alpha visible: 0x00FFFFFF becomes "#00FFFFFF".
    // ReadColor depends on this fixed length.
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<std::uint32_t> ReadColor(const Cell& cell)
{
    const QString text = CellText(cell).trimmed();
    // Nine characters are the "#" and eight digits with alpha. The shorter "#A9A9A9" gives no
    // colour, and no message says so.
    if (text.size() == 9 && text.startsWith(u'#'))
    {
        if (const auto v = NumberText::ParseHex(text.mid(1).toStdString()))
        {
            return static_cast<std::uint32_t>(*v);
        }
    }
    return std::nullopt;
}

bool IsBlank(const WorkbookRow& row)
{
    // A row without cells is blank as well, but a text cell holding only spaces is not.
    return std::all_of(row.begin(), row.end(),
                       [](const Cell& c) { return c.kind == Cell::Kind::Empty; });
}

bool ReadTable(const Source& source, const QString& sheet, bool listFirst,
               std::vector<WorkbookRow>& table, QString& error)
{
    bool ok = source.opened;
    if (ok && source.csv)
    {
        ok = source.workbook.ReadTable(table);
    }
    else if (ok)
    {
        QStringList sheets;
        // With listFirst a failed listing stops before the sheet is read, so the error fetched
        // below is that of the listing. The names themselves are not used.
        ok = (!listFirst || source.workbook.ListSheets(sheets)) &&
             source.workbook.ReadSheet(sheet, table);
    }
    // Fetched after the last workbook call; if the file never opened, this is the error of the
    // open. Callers should go by the return value, since error is assigned on success too.
    error = source.workbook.Error();
    return ok;
}

QString MissingFile(const QString& path)
{
    return QStringLiteral("文件不存在: ") + path;
}

QString SheetError(const QString& sheet, const QString& error)
{
    // The error is appended after the placeholder is filled, so a percent sign in it is not taken
    // for another placeholder.
    return QStringLiteral("打开%1表错误! ").arg(sheet) + error;
}

void LogSheetRead(const QString& sheet, bool ok, size_t count, const QString& error,
                  const QString& logSource)
{
    if (ok)
    {
        Global::LogInfo(QStringLiteral("%1: %2个").arg(sheet).arg(count), logSource);
    }
    else
    {
        Global::LogInfo(SheetError(sheet, error), logSource);
    }
}

bool Save(const QString& path, const std::vector<WorkbookSheet>& sheets,
          XlsxWriter::Existing existing, const QString& logSource)
{
    QString error;
    if (!Workbook::Save(path, sheets, existing, error))
    {
        // The reason for the failure goes only to the log; the caller gets just false.
        Global::LogInfo(error, logSource);
        return false;
    }
    return true;
}

} // namespace ParamWorkbook
