/*
 * Draws a fixed-size ring with an arc and a centred text; the setters store their value and
 * schedule a repaint, and painting reads both.
 */
#include "ui/osc/OscProgressRing.h"

#include <QPainter>

#include <cmath>

#include "ui/styles/Theme.h"

namespace {
constexpr int kStrokePx = 4;
constexpr QRgb kRingColor = 0xFF1E90FF; // DodgerBlue
constexpr QRgb kArcColor = 0xFF00008B;
constexpr QRgb kTextColor = 0xFFA9A9A9;
constexpr int kTextPx = 8;
} // namespace

OscProgressRing::OscProgressRing(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kSizePx, kSizePx);
}

void OscProgressRing::SetSweep(double degrees)
{
    // NaN or infinity becomes an empty arc, since rounding it to an integer for the painter would
    // have no defined result.
    if (!std::isfinite(degrees))
    {
        degrees = 0;
    }
    m_sweepDeg = degrees;
    update();
}

void OscProgressRing::SetText(const QString& text)
{
    m_text = text;
    update();
}

void OscProgressRing::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen straddles its path, so the ring is inset by half the stroke: 2 px per side leaves 24
    // px of 28.
    const QRectF ring = QRectF(rect()).adjusted(kStrokePx / 2.0, kStrokePx / 2.0, -kStrokePx / 2.0,
                                                -kStrokePx / 2.0);
    painter.setPen(QPen(QColor::fromRgba(kRingColor), kStrokePx));
    painter.drawEllipse(ring);
    // Flat caps end the arc exactly at its angle; 45 degrees are drawn as -720 sixteenths.
    painter.setPen(QPen(QColor::fromRgba(kArcColor), kStrokePx, Qt::SolidLine, Qt::FlatCap));
    // Qt counts angles counter-clockwise from three o'clock in 1/16 degree; the arc runs
    // clockwise from twelve o'clock.
    painter.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(m_sweepDeg * 16)));
    painter.setPen(QColor::fromRgba(kTextColor));
    painter.setFont(Theme::FormFont(QString(), kTextPx));
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}
