/*
 * Opens Qt's file dialog without blocking and remembers, per kind of dialog, the last file the
 * user chose. The asker builds a dialog on the heap, opens it and returns; the answer comes later
 * through the dialog's finished signal, and the dialog then deletes itself. The stored path goes
 * through the settings with native separators and comes back with Qt's, so a caller can store a
 * result and later take the start folder from it.
 */
#include "ui/tools/FileDialogAsker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "core/Global.h"

namespace {
const QString kPathSection = QStringLiteral("Path");
}

FileDialogAsker SystemFileDialogAsker()
{
    return [](QWidget* owner, const FileDialogRequest& request,
              std::function<void(const QString&)> done) {
        const bool save = request.Kind == FileDialogRequest::Mode::Save;
        auto* dialog = new QFileDialog(owner != nullptr ? owner->window() : nullptr, request.Title,
                                       request.Folder);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog->setNameFilters(request.Filters);
        if (!request.DefaultSuffix.isEmpty())
        {
            dialog->setDefaultSuffix(request.DefaultSuffix);
        }
        if (!request.Name.isEmpty())
        {
            dialog->selectFile(request.Name);
        }
        QObject::connect(
            dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
                // A cancelled dialog can still have a file selected, so the result code decides
                // along with the list.
                const QStringList files = dialog->selectedFiles();
                if (done)
                {
                    done(result == QDialog::Accepted && !files.isEmpty() ? files.constFirst()
                                                                         : QString());
                }
            });
        dialog->open();
    };
}

QString LastFileFolder(const QString& name)
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    // A stored "C:\data\a.csv" that is no directory gives "C:/data", even when the file itself is
    // gone; a bare "a.csv" gives "." and falls back to the executable's directory.
    const QString stored = QDir::fromNativeSeparators(
        Global::ReadSettingText(kPathSection, name, exeDir).value_or(exeDir));
    const QFileInfo info(stored);
    QString folder = info.isDir() ? stored : info.path();
    if (stored.isEmpty() || folder == QLatin1String("."))
    {
        // A bare file name has no folder part.
        folder = exeDir;
    }
    return QDir(folder).exists() ? QDir(folder).absolutePath() : QString();
}

void StoreLastFile(const QString& name, const QString& path)
{
    Global::SaveSettingText(kPathSection, name, QDir::toNativeSeparators(path));
}
