#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// One open or save dialog for a single file.
struct FileDialogRequest
{
    enum class Mode
    {
        Open, // an existing file
        Save  // any name; the dialog asks before it names an existing file
    };
    Mode Kind = Mode::Open;
    QString Title;
    // Named filters, "Excel File (*.xlsx *.csv)".
    QStringList Filters;
    // The folder the dialog starts in; empty: the dialog's own default place.
    QString Folder;
    // The suggested file name (save).
    QString Name;
    // Added to a name typed without one (save), "csv"; empty adds nothing.
    QString DefaultSuffix;
};

// Shows [in] request as a dialog modal to the window that holds [in] owner and calls [in] done
// with the chosen file's full local path, or an empty text when the user cancelled. It returns
// at once, so the caller's thread runs no nested event loop. Pages take one so that tests
// answer for the user. UI thread only.
using FileDialogAsker = std::function<void(QWidget* owner, const FileDialogRequest& request,
                                           std::function<void(const QString& path)> done)>;

// The toolkit's file dialog.
FileDialogAsker SystemFileDialogAsker();

// The folder of the file last chosen in a dialog of kind [in] name (settings section "Path",
// which holds that file's full path; the executable's directory when none was stored). Empty
// when that folder no longer exists, so the dialog opens at its own default place.
QString LastFileFolder(const QString& name);

// Stores [in] path as the last file chosen in a dialog of kind [in] name.
void StoreLastFile(const QString& name, const QString& path);
