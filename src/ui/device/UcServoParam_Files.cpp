// UcServoParam: import and export of parameter workbooks. Neither sends anything to the drive:
// the import marks the rows whose file value differs (set value and colour), the export writes
// the current values of both tables.

#include <QPointer>

#include <exception>

#include "core/Global.h"
#include "stores/ParamImport.h"
#include "ui/device/UcServoParam.h"
#include "ui_UcServoParam.h"

namespace {
// The kind of file both parameter tables remember their last workbook by.
const QString kServoParamPath = QStringLiteral("Servo_Param");
const QString kImportDiffFilter = QStringLiteral("导入差异");
const QString kAllFilter = QStringLiteral("全部");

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
    FileDialogRequest request;
    request.Kind = FileDialogRequest::Mode::Open;
    request.Title = QStringLiteral("Open Servo Parameter file");
    request.Filters = {QStringLiteral("Excel File (*.xlsx *.csv)")};
    request.Folder = LastFileFolder(kServoParamPath);
    const QPointer<UcServoParam> self(this);
    m_files(this, request, [self](const QString& path) {
        if (self && !path.isEmpty())
        {
            self->ImportFrom(path);
        }
    });
}

void UcServoParam::ImportFrom(const QString& path)
{
    // Remembered before the file is read, so a file that fails still opens its folder next time.
    StoreLastFile(kServoParamPath, path);
    Motor_ParameterList fileSvr;
    Motor_ParameterList fileSdo;
    if (!Motor_ParamManager::OpenExcel(path, fileSvr, fileSdo))
    {
        // The store has logged why; no row has changed.
        return;
    }
    const Motor_ParamManager& store = m_driver.ParamManager();
    const ParamImport::Counts counts =
        ParamImport::Mark(Rows(store.Items()), Rows(store.SDOs()), fileSvr, fileSdo);
    DataGridColumnAutosize(ui->dtgParm);
    const QString text = ParamImport::LogText(counts);
    Global::LogInfo(text, QStringLiteral("ButtonOpen_Click"));
    // After an import with differences both grids show only the marked rows.
    const QString filter = counts.SvrDiff + counts.SdoDiff > 0 ? kImportDiffFilter : kAllFilter;
    ui->cboFilter->setCurrentIndex(ui->cboFilter->findText(filter));
    ComboBoxFilter_DropDownClosed();
    PromptRequest request;
    request.Title = QStringLiteral("参数");
    request.Info = QStringLiteral("导入所有参数");
    request.Remark = text;
    request.Buttons = WinPrompt::Buttons::OK;
    request.Icon = WinPrompt::ShowIcon::Success;
    m_prompt(this, request, {});
}

void UcServoParam::ButtonExport_Click()
{
    if (!window()->isVisible())
    {
        return;
    }
    FileDialogRequest request;
    request.Kind = FileDialogRequest::Mode::Save;
    request.Title = QStringLiteral("Export to Excel File");
    // Only the workbook type: the writer refuses any other.
    request.Filters = {QStringLiteral("Excel File (*.xlsx)")};
    request.Folder = LastFileFolder(kServoParamPath);
    // The model the drive reports at the time of the click, made safe for a file name.
    request.Name =
        ParamImport::ExportFileName(m_driver.Data.MotorStatus.ModelText(), Global::Now());
    const QPointer<UcServoParam> self(this);
    m_files(this, request, [self](const QString& path) {
        if (self && !path.trimmed().isEmpty())
        {
            self->ExportTo(path);
        }
    });
}

void UcServoParam::ExportTo(const QString& path)
{
    PromptRequest request;
    request.Title = QStringLiteral("参数");
    request.Buttons = WinPrompt::Buttons::OK;
    request.Icon = WinPrompt::ShowIcon::Info;
    request.Remark = path;
    try
    {
        // The new workbook replaces an existing file only once it is complete on disk: a failed
        // export keeps the old file.
        const bool ok = m_driver.ParamManager().Export(path, XlsxWriter::Existing::Replace);
        if (ok)
        {
            StoreLastFile(kServoParamPath, path);
        }
        request.Info = QStringLiteral("导出所有参数") +
                       (ok ? QStringLiteral("成功!") : QStringLiteral("失败!"));
    }
    catch (const std::exception& e)
    {
        request.Info = QStringLiteral("导出所有参数失败!");
        request.Remark = QString::fromLocal8Bit(e.what());
    }
    m_prompt(this, request, {});
}
