// Motor_ParamManager: import and export of its two-sheet parameter workbook (ParamWorkbook).
#include <QFileInfo>

#include "stores/Motor_ParamManager.h"
#include "stores/ParamWorkbook.h"

const QStringList& Motor_ParamManager::Columns()
{
    return ParamWorkbook::ColumnNames<Motor_Parameter>();
}

bool Motor_ParamManager::OpenExcel(const QString& path, Motor_ParameterList& svr,
                                   Motor_ParameterList& sdo, QStringList* problems)
{
    const QString source = QStringLiteral("OpenExcel");
    svr.clear();
    sdo.clear();
    if (!QFileInfo::exists(path))
    {
        if (problems)
        {
            problems->append(ParamWorkbook::MissingFile(path));
        }
        return false;
    }
    Workbook workbook;
    const bool opened = workbook.Open(path);
    const bool csv = Workbook::FormatOf(path) == Workbook::Format::Csv;
    const ParamWorkbook::Source file{workbook, opened, csv};
    // Servo rows: the sheet "伺服参数", or a csv file's one table.
    ParamWorkbook::ReadSheetLogged(file, kServoSheet, true, svr, &ConvProp, source, problems);
    // SDO rows: the sheet "SDO参数". A csv file holds only the servo table.
    if (!csv)
    {
        ParamWorkbook::ReadSheetLogged(file, kSdoSheet, false, sdo, &ConvProp, source, problems);
    }
    return svr.size() + sdo.size() > 0;
}

bool Motor_ParamManager::Export(const QString& path, XlsxWriter::Existing existing)
{
    if (path.isEmpty())
    {
        return false;
    }
    const Motor_ParameterSnapshot items = Items();
    const Motor_ParameterSnapshot sdos = SDOs();
    ParamWorkbook::CarryValuesIntoVDef(*items);
    ParamWorkbook::CarryValuesIntoVDef(*sdos);
    return ParamWorkbook::Save(
        path,
        {ParamWorkbook::ToSheet(kServoSheet, *items), ParamWorkbook::ToSheet(kSdoSheet, *sdos)},
        existing, QStringLiteral("Export"));
}
