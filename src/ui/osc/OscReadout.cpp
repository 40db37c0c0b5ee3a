/*
 * Sizes a label for its widest expected texts and elides what is still too long. The full text is
 * kept apart from the label's own, so a later resize can restore it. An event filter drives the
 * updates: a new size or showing only refits the text, while a new font, style or contents
 * rectangle first measures the minimum width again.
 */
#include "ui/osc/OscReadout.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

namespace {
const char* const kProperty = "oscReadout";
} // namespace

OscReadout::OscReadout(QLabel* label, QStringList widest)
    : QObject(label), m_label(label), m_widest(std::move(widest)), m_text(label->text())
{
    // Stored as a QObject pointer, which Of casts back; this is how a label leads to its read-out.
    label->setProperty(kProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    label->installEventFilter(this);
    Reserve();
}

OscReadout* OscReadout::Attach(QLabel* label, QStringList widest)
{
    return new OscReadout(label, std::move(widest));
}

OscReadout* OscReadout::Of(const QLabel* label)
{
    return label == nullptr
               ? nullptr
               : qobject_cast<OscReadout*>(label->property(kProperty).value<QObject*>());
}

int OscReadout::Overhead() const
{
    // The style sheet's padding and border are the label's contents margins; the text is drawn
    // inside them and its own margin. One pixel more for the rounding of fractional advances.
    const QMargins margins = m_label->contentsMargins();
    return margins.left() + margins.right() + 2 * m_label->margin() + 1;
}

// Needs the label's current font and margins, so it runs again whenever these change.
void OscReadout::Reserve()
{
    const QFontMetrics metrics = m_label->fontMetrics();
    int widest = 0;
    for (const QString& text : m_widest)
    {
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    m_label->setMinimumWidth(widest + Overhead());
    Fit();
}

void OscReadout::SetText(const QString& text)
{
    m_text = text;
    Fit();
}

void OscReadout::Fit()
{
    const QFontMetrics metrics = m_label->fontMetrics();
    const int room = m_label->width() - Overhead();
    // The width of a label not yet visible says nothing about its final room.
    const bool fits = metrics.horizontalAdvance(m_text) <= room || !m_label->isVisible();
    // Hidden or not laid out yet: the whole text, fitted at the first resize.
    const QString shown = fits ? m_text : metrics.elidedText(m_text, Qt::ElideRight, room);
    m_elided = shown != m_text;

    if (m_label->text() != shown)
    {
        m_label->setText(shown);
    }
    // An empty tooltip removes the one left from an earlier, longer text.
    m_label->setToolTip(m_elided ? m_text : QString());
}

// Only observes: the base class returns false, so the label still handles the event itself.
bool OscReadout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label)
    {
        switch (event->type())
        {
        case QEvent::Resize:
        case QEvent::Show:
            Fit();
            break;
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::ContentsRectChange:
            Reserve();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
