#pragma once

#include <QString>

#include <functional>

class QWidget;

// Asks the user for one existing file: [in] owner the window the dialog belongs to, [in] title
// its caption, [in] filter its named filters ("BIN (*.bin)"). Gives the chosen file's full local
// path, or an empty text when the user cancelled. Pages take one so that tests answer for the
// user. UI thread only.
using FilePicker =
    std::function<QString(QWidget* owner, const QString& title, const QString& filter)>;

// The platform's file-open dialog, single selection.
FilePicker SystemFilePicker();
