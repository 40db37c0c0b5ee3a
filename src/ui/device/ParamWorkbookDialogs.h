#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "ui/tools/FileDialogAsker.h"
#include "ui/tools/PromptAsker.h"

class QWidget;

// The dialogs and message boxes that the CAN and the EtherCAT parameter tables share around their
// workbooks: both remember the last workbook under one kind ("Servo_Param"), ask with the same
// titles and filters and report with the same texts. What is read or written, and how an import
// marks the rows, stays with each table. UI thread only.
namespace ParamWorkbookDialogs {

// Asks for a workbook to import ("Open Servo Parameter file", xlsx or csv) in the folder of the
// last one; [in] chosen gets the path, which is remembered first, so a file that fails still
// opens its folder next time. Nothing when the user cancels or [in] page has gone meanwhile.
void AskImport(QWidget* page, const FileDialogAsker& files,
               std::function<void(const QString& path)> chosen);

// Asks where to export ("Export to Excel File", xlsx only), suggesting "PRM_" + [in] model + the
// time; [in] chosen gets a path that is not blank, while [in] page lives.
void AskExport(QWidget* page, const FileDialogAsker& files, const QString& model,
               std::function<void(const QString& path)> chosen);

// The message box after an import, with [in] logText (the counts) as its remark. With
// [in] problems (a sheet that could not be read, and why) they follow the counts and the box
// shows the warning icon: the workbook was not taken whole.
void ShowImported(QWidget* page, const PromptAsker& prompt, const QString& logText,
                  const QStringList& problems = {});

// The message box for a workbook of which nothing could be read: "导入所有参数失败!" with
// [in] problems (which sheet and why, or the missing file) and the warning icon.
void ShowUnreadable(QWidget* page, const PromptAsker& prompt, const QStringList& problems);

// Runs [in] write (the store's export to [in] path, which replaces an existing file only once the
// new one is complete) and reports its outcome; the path is remembered on success only. A write
// that throws is reported with its message.
void ExportAndShow(QWidget* page, const PromptAsker& prompt, const QString& path,
                   const std::function<bool()>& write);

} // namespace ParamWorkbookDialogs
