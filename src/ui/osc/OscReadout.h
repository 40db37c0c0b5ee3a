#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLabel;

// Keeps a read-out label whole: its minimum width fits the widest texts it is sized for (sign,
// digits and decimals of its format), so the layout never narrows it below them; a longer text
// is elided at its end (the sign and leading digits stay) with the whole text as its tooltip.
// Refits when the label is resized or restyled. A child of its label; UI thread only.
class OscReadout : public QObject
{
    Q_OBJECT

public:
    // Attaches a read-out to [in] label sized for [in] widest texts.
    static OscReadout* Attach(QLabel* label, QStringList widest);
    // The read-out attached to [in] label, or null.
    static OscReadout* Of(const QLabel* label);

    // Shows [in] text: whole when it fits, else elided at its end with a tooltip.
    void SetText(const QString& text);
    const QString& Text() const { return m_text; }
    // Whether the text shown is cut short.
    bool Elided() const { return m_elided; }
    // Pixels the label needs beyond its text's advance (padding, margins).
    int Overhead() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OscReadout(QLabel* label, QStringList widest);
    void Reserve();
    void Fit();

    QLabel* m_label;
    QStringList m_widest;
    QString m_text;
    bool m_elided = false;
};
