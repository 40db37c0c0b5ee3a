/*
 * Builds the file and message box requests around reading and writing a parameter workbook and
 * hands them to the askers it is given. The answer to a file request comes through a callback,
 * which passes the path on only while the page still exists. Importing stores the path as soon as
 * it is chosen; exporting stores it in ExportAndShow, after the write has succeeded. Both use the
 * same key, so each starts in the folder the other used last.
 */
#include "ui/device/ParamWorkbookDialogs.h"

#include <QPointer>
#include <QWidget>

#include <exception>

#include "core/Global.h"
#include "stores/ParamImport.h"

namespace {
// The kind of file both parameter tables remember their last workbook by.
const QString kServoParamPath = QStringLiteral("Servo_Param");
} // namespace

namespace ParamWorkbookDialogs {

void AskImport(QWidget* page, const FileDialogAsker& files,
               std::function<void(const QString& path)> chosen)
{
    FileDialogRequest request;
    request.Kind = FileDialogRequest::Mode::Open;
    request.Title = QStringLiteral("Open Servo Parameter file");
    request.Filters = {QStringLiteral("Excel File (*.xlsx *.csv)")};
    request.Folder = LastFileFolder(kServoParamPath);
    // The page may be closed before the answer arrives. The guarded pointer then reads as null and
    // chosen, which may refer to the page, is not called.
    const QPointer<QWidget> self(page);
    files(page, request, [self, chosen = std::move(chosen)](const QString& path) {
        if (self && !path.isEmpty())
        {
            StoreLastFile(kServoParamPath, path);
            chosen(path);
        }
    });
}

void AskExport(QWidget* page, const FileDialogAsker& files, const QString& model,
               std::function<void(const QString& path)> chosen)
{
    FileDialogRequest request;
    request.Kind = FileDialogRequest::Mode::Save;
    request.Title = QStringLiteral("Export to Excel File");
    // Only the workbook type: the writer refuses any other.
    request.Filters = {QStringLiteral("Excel File (*.xlsx)")};
    request.Folder = LastFileFolder(kServoParamPath);
    // The model the drive reports at the time of the click, made safe for a file name.
    request.Name = ParamImport::ExportFileName(model, Global::Now());
    const QPointer<QWidget> self(page);
    files(page, request, [self, chosen = std::move(chosen)](const QString& path) {
        // A path of spaces counts as no choice, but a usable path is passed on untrimmed. It is
        // not stored yet, as the write can still fail.
        if (self && !path.trimmed().isEmpty())
        {
            chosen(path);
        }
    });
}

void ShowImported(QWidget* page, const PromptAsker& prompt, const QString& logText,
                  const QStringList& problems)
{
    PromptRequest request;
    request.Title = QStringLiteral("参数");
    request.Info = QStringLiteral("导入所有参数");
    request.Remark = logText;
    request.Buttons = WinPrompt::Buttons::OK;
    request.Icon = WinPrompt::ShowIcon::Success;
    // The problems start on a new line below the counts, one per line.
    if (!problems.isEmpty())
    {
        request.Remark += QLatin1Char('\n') + problems.join(QLatin1Char('\n'));
        request.Icon = WinPrompt::ShowIcon::Warning;
    }
    prompt(page, request, {});
}

void ShowUnreadable(QWidget* page, const PromptAsker& prompt, const QStringList& problems)
{
    PromptRequest request;
    request.Title = QStringLiteral("参数");
    request.Info = QStringLiteral("导入所有参数失败!");
    request.Remark = problems.join(QLatin1Char('\n'));
    request.Buttons = WinPrompt::Buttons::OK;
    request.Icon = WinPrompt::ShowIcon::Warning;
    prompt(page, request, {});
}

// All three outcomes end in the one prompt at the bottom. True and false keep the path as the
// remark and differ in the text; an exception replaces the path with its message. Exceptions not
// derived from std::exception pass through to the caller.
void ExportAndShow(QWidget* page, const PromptAsker& prompt, const QString& path,
                   const std::function<bool()>& write)
{
    PromptRequest request;
    request.Title = QStringLiteral("参数");
    request.Buttons = WinPrompt::Buttons::OK;
    request.Icon = WinPrompt::ShowIcon::Info;
    request.Remark = path;
    try
    {
        const bool ok = write();
        if (ok)
        {
            // Stored before the prompt, so the next dialog opens in this folder.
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
    prompt(page, request, {});
}

} // namespace ParamWorkbookDialogs
