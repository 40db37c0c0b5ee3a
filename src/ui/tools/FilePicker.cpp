/*
 * Wraps Qt's blocking file-open dialog in a callable that returns the path.
 */
#include "ui/tools/FilePicker.h"

#include <QFileDialog>

FilePicker SystemFilePicker()
{
    return [](QWidget* owner, const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileName(owner, title, QString(), filter);
    };
}
