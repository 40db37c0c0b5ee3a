// Motor_ParamManager_eth: import and export of the one-sheet EtherCAT parameter workbook, one
// column per row property (39 columns), cells as in the CAN store's workbook.
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/Global.h"
#include "core/NumberText.h"
#include "device/records/Motor_Enums.h"
#include "formats/Workbook.h"
#include "stores/Motor_ParamManager_eth.h"

namespace {

using Cell = WorkbookCell;
using Row = Motor_Parameter_eth;

// Integers beyond this are written as text: a number cell is a double and would round them.
constexpr double kExactDoubleLimit = 9007199254740992.0; // 2^53

Cell Text(const QString& text)
{
    return text.isEmpty() ? Cell() : Cell::FromText(text);
}

Cell Text(const std::optional<QString>& text)
{
    return text ? Text(*text) : Cell();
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
    return {};
}

QString ColorText(std::uint32_t argb)
{
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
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

// Reading a cell into a property: false with `error` when the cell does not fit the property.
using Reader = std::function<bool(Row&, const Cell&, QString& error)>;

struct Column
{
    QString name;
    std::function<Cell(const Row&)> write;
    Reader read; // empty: the column is not read back (Range, Import, Children)
};

bool ReadDouble(const Cell& cell, double& out, QString& error)
{
    if (cell.kind == Cell::Kind::Number)
    {
        out = cell.number;
        return true;
    }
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
    if (cell.kind == Cell::Kind::Number && std::isfinite(cell.number) &&
        cell.number == std::trunc(cell.number) && std::fabs(cell.number) <= kExactDoubleLimit)
    {
        value = static_cast<std::int64_t>(cell.number);
    }
    else if (cell.kind == Cell::Kind::Text)
    {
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

bool ReadBool(const Cell& cell, bool& out, QString& error)
{
    if (cell.kind == Cell::Kind::Bool)
    {
        out = cell.flag;
        return true;
    }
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

template <void (Row::*Set)(QString)>
Reader TextReader()
{
    return [](Row& row, const Cell& cell, QString&) {
        (row.*Set)(CellText(cell));
        return true;
    };
}

template <bool (Row::*Set)(const std::optional<QString>&)>
Reader OptionalTextReader()
{
    return [](Row& row, const Cell& cell, QString&) {
        (row.*Set)(CellText(cell));
        return true;
    };
}

template <typename T, void (Row::*Set)(T)>
Reader IntegerReader()
{
    return [](Row& row, const Cell& cell, QString& error) {
        std::int64_t v = 0;
        if (!ReadInteger(cell, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v,
                         error))
        {
            return false;
        }
        (row.*Set)(static_cast<T>(v));
        return true;
    };
}

template <void (Row::*Set)(double)>
Reader DoubleReader()
{
    return [](Row& row, const Cell& cell, QString& error) {
        double v = 0;
        if (!ReadDouble(cell, v, error))
        {
            return false;
        }
        (row.*Set)(v);
        return true;
    };
}

template <void (Row::*Set)(bool)>
Reader BoolReader()
{
    return [](Row& row, const Cell& cell, QString& error) {
        bool v = false;
        if (!ReadBool(cell, v, error))
        {
            return false;
        }
        (row.*Set)(v);
        return true;
    };
}

template <bool (Row::*Set)(const bool&)>
Reader NotifyingBoolReader()
{
    return [](Row& row, const Cell& cell, QString& error) {
        bool v = false;
        if (!ReadBool(cell, v, error))
        {
            return false;
        }
        (row.*Set)(v);
        return true;
    };
}

// A colour cell "#AARRGGBB"; any other text carries nothing the import uses and is ignored.
template <bool (Row::*Set)(const std::uint32_t&)>
Reader ColorReader()
{
    return [](Row& row, const Cell& cell, QString&) {
        const QString text = CellText(cell).trimmed();
        if (text.size() == 9 && text.startsWith(u'#'))
        {
            if (const auto v = NumberText::ParseHex(text.mid(1).toStdString()))
            {
                (row.*Set)(static_cast<std::uint32_t>(*v));
            }
        }
        return true;
    };
}

Reader TypeReader()
{
    return [](Row& row, const Cell& cell, QString& error) {
        const QString text = CellText(cell).trimmed();
        for (int t = static_cast<int>(DATA_TYPE::U8); t <= static_cast<int>(DATA_TYPE::STR); ++t)
        {
            if (EnumName(static_cast<DATA_TYPE>(t)) == text)
            {
                row.set_Type(static_cast<DATA_TYPE>(t));
                return true;
            }
        }
        error = QStringLiteral("\"%1\" is not a data type").arg(text);
        return false;
    };
}

// The 39 columns in the row's declaration order.
const std::vector<Column>& SheetColumns()
{
    static const std::vector<Column> columns = {
        {QStringLiteral("sCode"), [](const Row& r) { return Text(r.sCode()); },
         TextReader<&Row::set_sCode>()},
        {QStringLiteral("SubIndex"), [](const Row& r) { return Text(r.SubIndex()); },
         TextReader<&Row::set_SubIndex>()},
        {QStringLiteral("size"), [](const Row& r) { return Text(r.size()); },
         TextReader<&Row::set_size>()},
        {QStringLiteral("Name"), [](const Row& r) { return Text(r.Name()); },
         TextReader<&Row::set_Name>()},
        {QStringLiteral("Desc"), [](const Row& r) { return Text(r.Desc()); },
         TextReader<&Row::set_Desc>()},
        {QStringLiteral("DataType"), [](const Row& r) { return Text(r.DataType()); },
         TextReader<&Row::set_DataType>()},
        {QStringLiteral("Prop"), [](const Row& r) { return Text(r.Prop()); },
         TextReader<&Row::set_Prop>()},
        {QStringLiteral("Maximum"), [](const Row& r) { return Cell::FromNumber(r.Maximum()); },
         DoubleReader<&Row::set_Maximum>()},
        {QStringLiteral("Minimum"), [](const Row& r) { return Cell::FromNumber(r.Minimum()); },
         DoubleReader<&Row::set_Minimum>()},
        {QStringLiteral("VDef"), [](const Row& r) { return Text(r.VDef()); },
         TextReader<&Row::set_VDef>()},
        {QStringLiteral("Unit"), [](const Row& r) { return Text(r.Unit()); },
         TextReader<&Row::set_Unit>()},
        {QStringLiteral("Default"), [](const Row& r) { return Cell::FromNumber(r.Default()); },
         DoubleReader<&Row::set_Default>()},
        {QStringLiteral("User"), [](const Row& r) { return Text(r.User()); },
         TextReader<&Row::set_User>()},
        {QStringLiteral("Group"), [](const Row& r) { return Text(r.Group()); },
         TextReader<&Row::set_Group>()},
        {QStringLiteral("Remark"), [](const Row& r) { return Text(r.Remark()); },
         TextReader<&Row::set_Remark>()},
        {QStringLiteral("Range"), [](const Row& r) { return Text(r.Range()); }, {}},
        {QStringLiteral("Number"), [](const Row& r) { return Integer(r.Number()); },
         IntegerReader<int, &Row::set_Number>()},
        {QStringLiteral("Code"), [](const Row& r) { return Integer(r.Code()); },
         IntegerReader<std::uint16_t, &Row::set_Code>()},
        {QStringLiteral("Type"), [](const Row& r) { return Cell::FromText(EnumName(r.Type())); },
         TypeReader()},
        {QStringLiteral("IsReadOnly"), [](const Row& r) { return Cell::FromBool(r.IsReadOnly()); },
         BoolReader<&Row::set_IsReadOnly>()},
        {QStringLiteral("IsWriteOnly"),
         [](const Row& r) { return Cell::FromBool(r.IsWriteOnly()); },
         BoolReader<&Row::set_IsWriteOnly>()},
        {QStringLiteral("IsEdit"), [](const Row& r) { return Cell::FromBool(r.IsEdit()); },
         BoolReader<&Row::set_IsEdit>()},
        {QStringLiteral("IsChanged"), [](const Row& r) { return Cell::FromBool(r.IsChanged()); },
         BoolReader<&Row::set_IsChanged>()},
        {QStringLiteral("TxCount"), [](const Row& r) { return Integer(r.TxCount()); },
         IntegerReader<int, &Row::set_TxCount>()},
        {QStringLiteral("RxCount"), [](const Row& r) { return Integer(r.RxCount()); },
         IntegerReader<int, &Row::set_RxCount>()},
        {QStringLiteral("DataSize"), [](const Row& r) { return Integer(r.DataSize()); },
         IntegerReader<int, &Row::set_DataSize>()},
        {QStringLiteral("ValueI"), [](const Row& r) { return Integer(r.ValueI()); },
         IntegerReader<std::int64_t, &Row::set_ValueI>()},
        {QStringLiteral("ValueF"), [](const Row& r) { return Cell::FromNumber(r.ValueF()); },
         DoubleReader<&Row::set_ValueF>()},
        {QStringLiteral("Value"), [](const Row& r) { return Text(r.Value()); },
         OptionalTextReader<&Row::set_Value>()},
        {QStringLiteral("ValSet"), [](const Row& r) { return Text(r.ValSet()); },
         OptionalTextReader<&Row::set_ValSet>()},
        {QStringLiteral("ValFmt"), [](const Row& r) { return Text(r.ValFmt()); },
         OptionalTextReader<&Row::set_ValFmt>()},
        {QStringLiteral("IsRead"), [](const Row& r) { return Cell::FromBool(r.IsRead()); },
         NotifyingBoolReader<&Row::set_IsRead>()},
        {QStringLiteral("Status"), [](const Row& r) { return Text(r.Status()); },
         OptionalTextReader<&Row::set_Status>()},
        {QStringLiteral("Invalid"), [](const Row& r) { return Cell::FromBool(r.Invalid()); },
         NotifyingBoolReader<&Row::set_Invalid>()},
        {QStringLiteral("Color"), [](const Row& r) { return Cell::FromText(ColorText(r.Color())); },
         ColorReader<&Row::set_Color>()},
        {QStringLiteral("SetColor"),
         [](const Row& r) { return Cell::FromText(ColorText(r.SetColor())); },
         ColorReader<&Row::set_SetColor>()},
        {QStringLiteral("Yaxes"), [](const Row& r) { return Integer(r.Yaxes()); },
         IntegerReader<int, &Row::set_Yaxes>()},
        // Carried, not interpreted: nothing to write, nothing the import uses.
        {QStringLiteral("Import"), [](const Row&) { return Cell(); }, {}},
        {QStringLiteral("Children"), [](const Row&) { return Cell(); }, {}},
    };
    return columns;
}

WorkbookSheet ToSheet(const QString& name, const Motor_Parameter_ethList& rows)
{
    const auto& columns = SheetColumns();
    WorkbookSheet sheet{name, {}};
    sheet.rows.reserve(rows.size() + 1);
    WorkbookRow header;
    for (const Column& column : columns)
    {
        header.push_back(Cell::FromText(column.name));
    }
    sheet.rows.push_back(std::move(header));
    for (const Motor_Parameter_ethPtr& row : rows)
    {
        WorkbookRow cells;
        cells.reserve(columns.size());
        for (const Column& column : columns)
        {
            cells.push_back(column.write(*row));
        }
        sheet.rows.push_back(std::move(cells));
    }
    return sheet;
}

bool IsBlank(const WorkbookRow& row)
{
    return std::all_of(row.begin(), row.end(),
                       [](const Cell& c) { return c.kind == Cell::Kind::Empty; });
}

// Rows of a sheet or table whose first row is the header; blank rows carry no parameter.
bool FromTable(const std::vector<WorkbookRow>& table, Motor_Parameter_ethList& rows, QString& error)
{
    rows.clear();
    if (table.empty())
    {
        return true;
    }
    const auto& columns = SheetColumns();
    // Header cell index -> column rule; unknown headers are ignored, the first of a duplicate wins.
    std::vector<const Column*> byIndex(table[0].size(), nullptr);
    for (size_t i = 0; i < table[0].size(); ++i)
    {
        const QString header = CellText(table[0][i]);
        for (const Column& column : columns)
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

} // namespace

const QStringList& Motor_ParamManager_eth::Columns()
{
    static const QStringList names = [] {
        QStringList list;
        for (const Column& column : SheetColumns())
        {
            list.append(column.name);
        }
        return list;
    }();
    return names;
}

bool Motor_ParamManager_eth::OpenExcel_eth(const QString& path, Motor_Parameter_ethList& rows)
{
    const QString source = QStringLiteral("OpenExcel_eth");
    rows.clear();
    if (!QFileInfo::exists(path))
    {
        return false;
    }
    Workbook workbook;
    bool ok = workbook.Open(path);
    std::vector<WorkbookRow> table;
    if (ok && Workbook::FormatOf(path) == Workbook::Format::Csv)
    {
        ok = workbook.ReadTable(table);
    }
    else if (ok)
    {
        QStringList sheets;
        ok = workbook.ListSheets(sheets) && workbook.ReadSheet(kServoSheet, table);
    }
    QString error = workbook.Error();
    Motor_Parameter_ethList read;
    if (ok && FromTable(table, read, error))
    {
        rows = std::move(read);
        ConvProp_eth(rows);
        Global::LogInfo(QStringLiteral("伺服参数: %1个").arg(rows.size()), source);
    }
    else
    {
        Global::LogInfo(QStringLiteral("打开伺服参数表错误! ") + error, source);
    }
    return !rows.empty();
}

bool Motor_ParamManager_eth::Export_eth(const QString& path, XlsxWriter::Existing existing)
{
    if (path.isEmpty())
    {
        return false;
    }
    const Motor_Parameter_ethSnapshot items = Items();
    // The workbook carries the values read from the slave in the VDef column.
    for (const Motor_Parameter_ethPtr& row : *items)
    {
        row->set_VDef(row->Value().value_or(QString()));
    }
    QString error;
    if (!Workbook::Save(path, {ToSheet(kServoSheet, *items)}, existing, error))
    {
        Global::LogInfo(error, QStringLiteral("Export_eth"));
        return false;
    }
    return true;
}
