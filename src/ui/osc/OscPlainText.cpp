#include "ui/osc/OscPlainText.h"

#include <QLabel>
#include <QTextDocument>

namespace OscPlainText {
QString ToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
    {
        return text;
    }
    // As rich text whose only content is the escaped text, with its blanks kept.
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void SetLabel(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}
} // namespace OscPlainText
