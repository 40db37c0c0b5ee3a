#pragma once

#include <QString>

class QLabel;

// Names from the parameter database, the drive or files are shown as they are, never read as
// markup: a label is switched to plain text, and a tooltip (which Qt reads as rich text whenever
// it looks like markup) is escaped exactly when it would be read so.
namespace OscPlainText {
// The tooltip text that shows text literally.
QString ToolTip(const QString& text);
// Shows text on label as plain text.
void SetLabel(QLabel* label, const QString& text);
} // namespace OscPlainText
