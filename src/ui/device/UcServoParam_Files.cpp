// UcServoParam: import and export of parameter workbooks. Neither sends anything to the drive:
// the import marks the rows whose file value differs (set value and colour), the export writes
// the current values of both tables.

#include "core/Global.h"
#include "stores/ParamFilter.h"
#include "stores/ParamImport.h"
#include "ui/device/ParamWorkbookDialogs.h"
#include "ui/device/UcServoParam.h"
#include "ui_UcServoParam.h"

namespace {
Motor_ParameterList Rows(const Motor_ParameterSnapshot& snapshot)
{
    return snapshot ? *snapshot : Motor_ParameterList();
}
} // namespace

void UcServoParam::ButtonOpen_Click()
{
    if (!window()->isVisible())
    {
        return;
    }
    ParamWorkbookDialogs::AskImport(this, m_files,
                                    [this](const QString& path) { ImportFrom(path); });
}

void UcServoParam::ImportFrom(const QString& path)
{
    Motor_ParameterList fileSvr;
    Motor_ParameterList fileSdo;
    QStringList problems;
    if (!Motor_ParamManager::OpenExcel(path, fileSvr, fileSdo, &problems))
    {
        // No row has changed; the user learns which sheet failed and why.
        ParamWorkbookDialogs::ShowUnreadable(this, m_prompt, problems);
        return;
    }
    const Motor_ParamManager& store = m_driver.ParamManager();
    const ParamImport::Counts counts =
        ParamImport::Mark(Rows(store.Items()), Rows(store.SDOs()), fileSvr, fileSdo);
    DataGridColumnAutosize(ui->dtgParm);
    const QString text = ParamImport::LogText(counts);
    Global::LogInfo(text, QStringLiteral("ButtonOpen_Click"));
    // After an import with differences both grids show only the marked rows.
    const QString filter =
        counts.SvrDiff + counts.SdoDiff > 0 ? ParamFilter::kImportDiffText : ParamFilter::kAllText;
    ui->cboFilter->setCurrentIndex(ui->cboFilter->findText(filter));
    ComboBoxFilter_DropDownClosed();
    // A sheet that did not read is said beside the counts of the one that did.
    ParamWorkbookDialogs::ShowImported(this, m_prompt, text, problems);
}

void UcServoParam::ButtonExport_Click()
{
    if (!window()->isVisible())
    {
        return;
    }
    ParamWorkbookDialogs::AskExport(this, m_files, m_driver.Data.MotorStatus.ModelText(),
                                    [this](const QString& path) { ExportTo(path); });
}

void UcServoParam::ExportTo(const QString& path)
{
    ParamWorkbookDialogs::ExportAndShow(this, m_prompt, path, [this, &path] {
        return m_driver.ParamManager().Export(path, XlsxWriter::Existing::Replace);
    });
}
