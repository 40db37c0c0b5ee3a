// Motor_ParamManager_eth: import and export of its one-sheet parameter workbook (ParamWorkbook),
// 39 columns.
#include <QFileInfo>

#include "stores/Motor_ParamManager_eth.h"
#include "stores/ParamWorkbook.h"

const QStringList& Motor_ParamManager_eth::Columns()
{
    return ParamWorkbook::ColumnNames<Motor_Parameter_eth>();
}

// The result says whether any row was read, not whether everything went well: a workbook that
// opens but holds no rows gives false, and entries in problems alone do not.
bool Motor_ParamManager_eth::OpenExcel_eth(const QString& path, Motor_Parameter_ethList& rows,
                                           QStringList* problems)
{
    rows.clear();
    if (!QFileInfo::exists(path))
    {
        if (problems)
        {
            problems->append(ParamWorkbook::MissingFile(path));
        }
        return false;
    }
    Workbook workbook;
    // A failed open does not return here. It travels on in the Source, where
    // ParamWorkbook::ReadTable turns it into a read error carrying the workbook's own text.
    const bool opened = workbook.Open(path);
    const ParamWorkbook::Source file{workbook, opened,
                                     Workbook::FormatOf(path) == Workbook::Format::Csv};
    ParamWorkbook::ReadSheetLogged(file, kServoSheet, true, rows, &ConvProp_eth,
                                   QStringLiteral("OpenExcel_eth"), problems);
    return !rows.empty();
}

bool Motor_ParamManager_eth::Export_eth(const QString& path, XlsxWriter::Existing existing)
{
    if (path.isEmpty())
    {
        return false;
    }
    // One snapshot serves both steps, so the sheet is built from the same rows whose VDef was just
    // filled. Building the sheet first would export the old defaults.
    const Motor_Parameter_ethSnapshot items = Items();
    // The workbook carries the values read from the slave in the VDef column.
    ParamWorkbook::CarryValuesIntoVDef(*items);
    return ParamWorkbook::Save(path, {ParamWorkbook::ToSheet(kServoSheet, *items)}, existing,
                               QStringLiteral("Export_eth"));
}
