// UcServoParamEth: import and export of the one-sheet parameter workbook. Neither sends anything
// to a slave: the import marks the rows write-all would write whose file value differs (set
// value and colour), ready for write-all; the export writes the rows as they are shown now.

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "stores/Motor_ParamManager_eth.h"
#include "stores/ParamFilter.h"
#include "stores/ParamImport.h"
#include "ui/device/ParamWorkbookDialogs.h"
#include "ui/device/UcServoParamEth.h"
#include "ui_UcServoParamEth.h"

void UcServoParamEth::ButtonOpen_Click()
{
    if (!window()->isVisible())
    {
        return;
    }
    ParamWorkbookDialogs::AskImport(this, m_files,
                                    [this](const QString& path) { ImportFrom(path); });
}

void UcServoParamEth::ImportFrom(const QString& path)
{
    Motor_Parameter_ethList file;
    QStringList problems;
    if (!Motor_ParamManager_eth::OpenExcel_eth(path, file, &problems))
    {
        // No row has changed; the user learns why.
        ParamWorkbookDialogs::ShowUnreadable(this, m_prompt, problems);
        return;
    }
    const ParamImport::Counts counts = ParamImport::MarkEth(*Store().Items(), file);
    DataGridColumnAutosize();
    const QString text = ParamImport::LogTextEth(counts);
    Global::LogInfo(text, QStringLiteral("ButtonOpen_Click"));
    // Also without differences: the grid then shows that nothing is left to write.
    ui->cboFilter->setCurrentIndex(ui->cboFilter->findText(ParamFilter::kImportDiffText));
    ComboBoxFilter_DropDownClosed();
    ParamWorkbookDialogs::ShowImported(this, m_prompt, text);
}

void UcServoParamEth::ButtonExport_Click()
{
    if (!window()->isVisible())
    {
        return;
    }
    ParamWorkbookDialogs::AskExport(this, m_files, m_driver.Data.MotorStatus.ModelText(),
                                    [this](const QString& path) { ExportTo(path); });
}

void UcServoParamEth::ExportTo(const QString& path)
{
    // No deleting first: the new workbook replaces an existing file only once it is complete on
    // disk, so a failed export keeps the old file.
    ParamWorkbookDialogs::ExportAndShow(this, m_prompt, path, [this, &path] {
        return Store().Export_eth(path, XlsxWriter::Existing::Replace);
    });
}
