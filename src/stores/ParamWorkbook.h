#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/DataType.h"
#include "formats/Workbook.h"
#include "formats/WorkbookCell.h"
#include "formats/XlsxWriter.h"

// The parameter workbook both stores read and write: one sheet per row list, the header at A1
// holding the row type's public property names in declaration order, one row per parameter.
// Cells hold text for text properties (a missing text gives an empty cell), numbers for numbers,
// booleans for the flags, the member name for Type and "#AARRGGBB" for the colours. On import a
// column is matched to the writable property of its name; other columns are ignored, and a cell
// that does not fit its property stops the sheet with an error naming row and column.
//
// The row types differ in a few columns only (the EtherCAT row's text SubIndex, its "size" and
// "Default"); everything else here serves both. Used on the calling thread.
namespace ParamWorkbook {

using Cell = WorkbookCell;

// ---- Cells ----

Cell Text(const QString& text);
Cell Text(const std::optional<QString>& text);
// Whole numbers as number cells, those a double cannot hold exactly as text.
Cell Integer(std::int64_t value);
// The text of any cell: numbers in their shortest round-trip form, flags as True or False.
QString CellText(const Cell& cell);

// Each reads a cell into [out]; false with [out] error when the cell does not fit.
bool Read(const Cell& cell, QString& out, QString& error);
bool Read(const Cell& cell, std::optional<QString>& out, QString& error);
bool Read(const Cell& cell, double& out, QString& error);
bool Read(const Cell& cell, bool& out, QString& error);
bool Read(const Cell& cell, DATA_TYPE& out, QString& error);
bool ReadInteger(const Cell& cell, std::int64_t min, std::int64_t max, std::int64_t& out,
                 QString& error);
template <std::integral T>
requires(!std::same_as<T, bool>) bool Read(const Cell& cell, T& out, QString& error)
{
    std::int64_t v = 0;
    if (!ReadInteger(cell, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v, error))
    {
        return false;
    }
    out = static_cast<T>(v);
    return true;
}

inline Cell Write(const QString& v)
{
    return Text(v);
}
inline Cell Write(const std::optional<QString>& v)
{
    return Text(v);
}
inline Cell Write(double v)
{
    return Cell::FromNumber(v);
}
inline Cell Write(bool v)
{
    return Cell::FromBool(v);
}
Cell Write(DATA_TYPE v);
template <std::integral T>
requires(!std::same_as<T, bool>) Cell Write(T v)
{
    return Integer(static_cast<std::int64_t>(v));
}

QString ColorText(std::uint32_t argb);
// A colour cell "#AARRGGBB"; any other text carries nothing the import uses: nothing.
std::optional<std::uint32_t> ReadColor(const Cell& cell);

// ---- Columns ----

template <class Row>
struct Column
{
    QString name;
    std::function<Cell(const Row&)> write;
    // Empty: the column is not read back (Range, Import, Children).
    std::function<bool(Row&, const Cell&, QString& error)> read;
};

// A property read and written by its value type.
template <class Row, class T, class R, class A>
Column<Row> Field(const char* name, T (Row::*get)() const, R (Row::*set)(A))
{
    return {QString::fromLatin1(name), [get](const Row& r) { return Write((r.*get)()); },
            [set](Row& r, const Cell& cell, QString& error) {
                std::remove_cvref_t<T> v{};
                if (!Read(cell, v, error))
                {
                    return false;
                }
                (r.*set)(v);
                return true;
            }};
}

template <class Row, class R>
Column<Row> ColorField(const char* name, std::uint32_t (Row::*get)() const,
                       R (Row::*set)(const std::uint32_t&))
{
    return {QString::fromLatin1(name),
            [get](const Row& r) { return Cell::FromText(ColorText((r.*get)())); },
            [set](Row& r, const Cell& cell, QString&) {
                if (const auto v = ReadColor(cell))
                {
                    (r.*set)(*v);
                }
                return true;
            }};
}

// The EtherCAT row's columns beyond the CAN row's.
template <class Row>
concept HasEthColumns = requires(const Row& r)
{
    r.size();
    r.Default();
};

// The row type's columns in its declaration order: 37 for the CAN row, 39 for the EtherCAT row.
template <class Row>
const std::vector<Column<Row>>& Columns()
{
    static const std::vector<Column<Row>> columns = [] {
        std::vector<Column<Row>> c;
        c.push_back(Field("sCode", &Row::sCode, &Row::set_sCode));
        c.push_back(Field("SubIndex", &Row::SubIndex, &Row::set_SubIndex));
        if constexpr (HasEthColumns<Row>)
        {
            c.push_back(Field("size", &Row::size, &Row::set_size));
        }
        c.push_back(Field("Name", &Row::Name, &Row::set_Name));
        c.push_back(Field("Desc", &Row::Desc, &Row::set_Desc));
        c.push_back(Field("DataType", &Row::DataType, &Row::set_DataType));
        c.push_back(Field("Prop", &Row::Prop, &Row::set_Prop));
        c.push_back(Field("Maximum", &Row::Maximum, &Row::set_Maximum));
        c.push_back(Field("Minimum", &Row::Minimum, &Row::set_Minimum));
        c.push_back(Field("VDef", &Row::VDef, &Row::set_VDef));
        c.push_back(Field("Unit", &Row::Unit, &Row::set_Unit));
        if constexpr (HasEthColumns<Row>)
        {
            c.push_back(Field("Default", &Row::Default, &Row::set_Default));
        }
        c.push_back(Field("User", &Row::User, &Row::set_User));
        c.push_back(Field("Group", &Row::Group, &Row::set_Group));
        c.push_back(Field("Remark", &Row::Remark, &Row::set_Remark));
        c.push_back({QStringLiteral("Range"), [](const Row& r) { return Text(r.Range()); }, {}});
        c.push_back(Field("Number", &Row::Number, &Row::set_Number));
        c.push_back(Field("Code", &Row::Code, &Row::set_Code));
        c.push_back(Field("Type", &Row::Type, &Row::set_Type));
        c.push_back(Field("IsReadOnly", &Row::IsReadOnly, &Row::set_IsReadOnly));
        c.push_back(Field("IsWriteOnly", &Row::IsWriteOnly, &Row::set_IsWriteOnly));
        c.push_back(Field("IsEdit", &Row::IsEdit, &Row::set_IsEdit));
        c.push_back(Field("IsChanged", &Row::IsChanged, &Row::set_IsChanged));
        c.push_back(Field("TxCount", &Row::TxCount, &Row::set_TxCount));
        c.push_back(Field("RxCount", &Row::RxCount, &Row::set_RxCount));
        c.push_back(Field("DataSize", &Row::DataSize, &Row::set_DataSize));
        c.push_back(Field("ValueI", &Row::ValueI, &Row::set_ValueI));
        c.push_back(Field("ValueF", &Row::ValueF, &Row::set_ValueF));
        c.push_back(Field("Value", &Row::Value, &Row::set_Value));
        c.push_back(Field("ValSet", &Row::ValSet, &Row::set_ValSet));
        c.push_back(Field("ValFmt", &Row::ValFmt, &Row::set_ValFmt));
        c.push_back(Field("IsRead", &Row::IsRead, &Row::set_IsRead));
        c.push_back(Field("Status", &Row::Status, &Row::set_Status));
        c.push_back(Field("Invalid", &Row::Invalid, &Row::set_Invalid));
        c.push_back(ColorField("Color", &Row::Color, &Row::set_Color));
        c.push_back(ColorField("SetColor", &Row::SetColor, &Row::set_SetColor));
        c.push_back(Field("Yaxes", &Row::Yaxes, &Row::set_Yaxes));
        // Carried, not interpreted: nothing to write, nothing the import uses.
        c.push_back({QStringLiteral("Import"), [](const Row&) { return Cell(); }, {}});
        c.push_back({QStringLiteral("Children"), [](const Row&) { return Cell(); }, {}});
        return c;
    }();
    return columns;
}

template <class Row>
const QStringList& ColumnNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const Column<Row>& column : Columns<Row>())
        {
            list.append(column.name);
        }
        return list;
    }();
    return names;
}

// ---- Sheets ----

template <class Row>
using Rows = std::vector<std::shared_ptr<Row>>;

template <class Row>
WorkbookSheet ToSheet(const QString& name, const Rows<Row>& rows)
{
    const auto& columns = Columns<Row>();
    WorkbookSheet sheet{name, {}};
    sheet.rows.reserve(rows.size() + 1);
    WorkbookRow header;
    for (const Column<Row>& column : columns)
    {
        header.push_back(Cell::FromText(column.name));
    }
    sheet.rows.push_back(std::move(header));
    for (const auto& row : rows)
    {
        WorkbookRow cells;
        cells.reserve(columns.size());
        for (const Column<Row>& column : columns)
        {
            cells.push_back(column.write(*row));
        }
        sheet.rows.push_back(std::move(cells));
    }
    return sheet;
}

bool IsBlank(const WorkbookRow& row);

// Rows of a sheet or table whose first row is the header; blank rows carry no parameter.
// Unknown headers are ignored, the first of a duplicate wins. False, [out] rows empty and
// error set, at the first cell that does not fit.
template <class Row>
bool FromTable(const std::vector<WorkbookRow>& table, Rows<Row>& rows, QString& error)
{
    rows.clear();
    if (table.empty())
    {
        return true;
    }
    const auto& columns = Columns<Row>();
    std::vector<const Column<Row>*> byIndex(table[0].size(), nullptr);
    for (size_t i = 0; i < table[0].size(); ++i)
    {
        const QString header = CellText(table[0][i]);
        for (const Column<Row>& column : columns)
        {
            if (column.name == header && column.read &&
                std::find(byIndex.begin(), byIndex.end(), &column) == byIndex.end())
            {
                byIndex[i] = &column;
            }
        }
    }
    for (size_t r = 1; r < table.size(); ++r)
    {
        if (IsBlank(table[r]))
        {
            continue;
        }
        auto row = std::make_shared<Row>();
        for (size_t c = 0; c < table[r].size() && c < byIndex.size(); ++c)
        {
            const Cell& cell = table[r][c];
            if (byIndex[c] == nullptr || cell.kind == Cell::Kind::Empty)
            {
                continue;
            }
            QString why;
            if (!byIndex[c]->read(*row, cell, why))
            {
                error =
                    QStringLiteral("row %1, column %2: %3").arg(r + 1).arg(byIndex[c]->name, why);
                rows.clear();
                return false;
            }
        }
        rows.push_back(std::move(row));
    }
    return true;
}

// An opened workbook (or csv file) to read row lists from.
struct Source
{
    Workbook& workbook;
    bool opened; // Open succeeded
    bool csv;    // a csv file: its one table stands for the first sheet
};

// The table of one sheet; for a csv file its one table. With listFirst the sheets are listed
// first (a file that is not a workbook fails there). False with error.
bool ReadTable(const Source& source, const QString& sheet, bool listFirst,
               std::vector<WorkbookRow>& table, QString& error);

// Logs how reading one sheet went (see ReadSheetLogged).
void LogSheetRead(const QString& sheet, bool ok, size_t count, const QString& error,
                  const QString& logSource);

// The text that tells that no file is at [in] path.
QString MissingFile(const QString& path);
// The text that tells why [in] sheet could not be read: "打开<sheet>表错误! " + [in] error.
QString SheetError(const QString& sheet, const QString& error);

// Reads one sheet into [out] rows, normalised by convert, and logs "<sheet>: N个", or
// SheetError, both with [in] logSource. [out] rows changes only on success; on failure the
// logged text is appended to [out] problems when given. True when the sheet was read.
template <class Row>
bool ReadSheetLogged(const Source& source, const QString& sheet, bool listFirst, Rows<Row>& out,
                     void (*convert)(const Rows<Row>&), const QString& logSource,
                     QStringList* problems = nullptr)
{
    std::vector<WorkbookRow> table;
    QString error;
    Rows<Row> rows;
    const bool ok =
        ReadTable(source, sheet, listFirst, table, error) && FromTable(table, rows, error);
    if (ok)
    {
        out = std::move(rows);
        convert(out);
    }
    LogSheetRead(sheet, ok, out.size(), error, logSource);
    if (!ok && problems)
    {
        problems->append(SheetError(sheet, error));
    }
    return ok;
}

// The workbook carries the values read from the drive in the VDef column.
template <class Row>
void CarryValuesIntoVDef(const Rows<Row>& rows)
{
    for (const auto& row : rows)
    {
        row->set_VDef(row->Value().value_or(QString()));
    }
}

// Saves the sheets; an error is logged with [in] logSource and gives false.
bool Save(const QString& path, const std::vector<WorkbookSheet>& sheets,
          XlsxWriter::Existing existing, const QString& logSource);

} // namespace ParamWorkbook
