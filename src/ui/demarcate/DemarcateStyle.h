#pragma once

#include <QLineEdit>
#include <QProgressBar>
#include <QRgb>
#include <QString>

// What the calibration pages share in showing their state. UI thread only.

// The bar's busy state is the range 0..0; determinate again is the forms' range 0..100, empty.
inline void ShowBusy(QProgressBar& bar, bool busy)
{
    bar.setRange(0, busy ? 0 : 100);
    bar.setValue(0);
}

// Colours the box's text; a new style sheet restyles the box, so only when the colour changed.
inline void SetTextColour(QLineEdit& box, QRgb colour)
{
    const QString css =
        QStringLiteral("color: #%1;").arg(colour & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
    if (box.styleSheet() != css)
    {
        box.setStyleSheet(css);
    }
}

// Back to the theme's text colour.
inline void ClearTextColour(QLineEdit& box)
{
    if (!box.styleSheet().isEmpty())
    {
        box.setStyleSheet(QString());
    }
}
