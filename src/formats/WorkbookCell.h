#pragma once

#include <QString>

#include <vector>

// One cell of a parameter workbook as the readers give it and the writers take it.
struct WorkbookCell
{
    enum class Kind
    {
        Empty,
        Text,
        Number,
        Bool
    };

    Kind kind = Kind::Empty;
    QString text;      // Kind::Text
    double number = 0; // Kind::Number
    bool flag = false; // Kind::Bool

    static WorkbookCell FromText(QString value)
    {
        WorkbookCell cell;
        cell.kind = Kind::Text;
        cell.text = std::move(value);
        return cell;
    }
    static WorkbookCell FromNumber(double value)
    {
        WorkbookCell cell;
        cell.kind = Kind::Number;
        cell.number = value;
        return cell;
    }
    static WorkbookCell FromBool(bool value)
    {
        WorkbookCell cell;
        cell.kind = Kind::Bool;
        cell.flag = value;
        return cell;
    }

    bool operator==(const WorkbookCell&) const = default;
};

// A row of cells from column A on; a missing cell at the end is simply absent.
using WorkbookRow = std::vector<WorkbookCell>;

// One named sheet: rows from row 1 on (the first row is the header where a header is used).
struct WorkbookSheet
{
    QString name;
    std::vector<WorkbookRow> rows;
};
