// UcServoParamEth: import and export of the one-sheet parameter workbook. Neither sends anything
// to a slave: the import marks the "设定" rows whose file value differs (set value and colour),
// ready for write-all; the export writes the rows as they are shown now.

#include <QPointer>

#include <exception>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "stores/Motor_ParamManager_eth.h"
#include "stores/ParamImport.h"
#include "ui/device/UcServoParamEth.h"
#include "ui_UcServoParamEth.h"

namespace {
// The kind of file both parameter tables remember their last workbook by.
const QString kServoParamPath = QStringLiteral("Servo_Param");
const QString kImportDiffFilter = QStringLiteral("导入差异");
} // namespace

void UcServoParamEth::ButtonOpen_Click()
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
    const QPointer<UcServoParamEth> self(this);
    m_files(this, request, [self](const QString& path) {
        if (self && !path.isEmpty())
        {
            self->ImportFrom(path);
        }
    });
}

void UcServoParamEth::ImportFrom(const QString& path)
{
    StoreLastFile(kServoParamPath, path);
    Motor_Parameter_ethList file;
    if (!Motor_ParamManager_eth::OpenExcel_eth(path, file))
    {
        // The store has logged why; no row has changed.
        return;
    }
    const ParamImport::Counts counts = ParamImport::MarkEth(*Store().Items(), file);
    DataGridColumnAutosize();
    const QString text = ParamImport::LogTextEth(counts);
    Global::LogInfo(text, QStringLiteral("ButtonOpen_Click"));
    // Also without differences: the grid then shows that nothing is left to write.
    ui->cboFilter->setCurrentIndex(ui->cboFilter->findText(kImportDiffFilter));
    ComboBoxFilter_DropDownClosed();
    PromptRequest request;
    request.Title = QStringLiteral("参数");
    request.Info = QStringLiteral("导入所有参数");
    request.Remark = text;
    request.Buttons = WinPrompt::Buttons::OK;
    request.Icon = WinPrompt::ShowIcon::Success;
    m_prompt(this, request, {});
}

void UcServoParamEth::ButtonExport_Click()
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
    request.Name =
        ParamImport::ExportFileName(m_driver.Data.MotorStatus.ModelText(), Global::Now());
    const QPointer<UcServoParamEth> self(this);
    m_files(this, request, [self](const QString& path) {
        if (self && !path.trimmed().isEmpty())
        {
            self->ExportTo(path);
        }
    });
}

void UcServoParamEth::ExportTo(const QString& path)
{
    PromptRequest request;
    request.Title = QStringLiteral("参数");
    request.Buttons = WinPrompt::Buttons::OK;
    request.Icon = WinPrompt::ShowIcon::Info;
    request.Remark = path;
    try
    {
        // No deleting first: the new workbook replaces an existing file only once it is
        // complete on disk, so a failed export keeps the old file.
        const bool ok = Store().Export_eth(path, XlsxWriter::Existing::Replace);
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
