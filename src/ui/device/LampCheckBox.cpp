/*
 * Paints a check box as a round lamp with its caption, filled in the lit colour while isChecked()
 * is true, and keeps the user from changing it by refusing mouse events, focus and button hits.
 */
#include "ui/device/LampCheckBox.h"

#include <QPainter>

#include <algorithm>

LampCheckBox::LampCheckBox(QWidget* parent) : LampCheckBox(QString(), parent) {}

LampCheckBox::LampCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
    // A lamp shows a state; it never takes one from the user.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void LampCheckBox::SetLitColor(const QColor& color)
{
    m_litColor = color;
    update();
}

QSize LampCheckBox::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // A caption 40 px wide asks for 11 + 5 + 40 + 2 = 58 px. The height is at least 13, which
    // leaves a pixel above and below the circle.
    const int width = kLampSize + kCaptionGap + metrics.horizontalAdvance(text()) + 2;
    return {width, std::max(kLampSize + 2, metrics.height())};
}

bool LampCheckBox::hitButton(const QPoint& /*pos*/) const
{
    return false;
}

void LampCheckBox::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // In a height of 20 the square starts at (20 - 11) / 2 = 4.
    const int top = (height() - kLampSize) / 2;
    // The outline of width 1 lies inside the 11 x 11 square.
    const QRectF lamp(0.5, top + 0.5, kLampSize - 1, kLampSize - 1);
    painter.setPen(QPen(kOutlineColor, 1));
    painter.setBrush(isChecked() ? QBrush(m_litColor) : QBrush(Qt::NoBrush));
    painter.drawEllipse(lamp);
    painter.setPen(kCaptionColor);
    const QRect caption(kLampSize + kCaptionGap, 0, width() - kLampSize - kCaptionGap, height());
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter, text());
}
