#include "ui/main/MainArt.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {
const QColor kLogoOrange(0xEE, 0x88, 0x00);
const QColor kLogoLight(0xFF, 0xC0, 0x40);
const QColor kStopRed(0xD0, 0x10, 0x10);
const QColor kStopYellow(0xFF, 0xD0, 0x00);

QPixmap Canvas(int width, int height)
{
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(qRound(width * ratio), qRound(height * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}
} // namespace

QPixmap MainArt::Logo(int width, int height)
{
    QPixmap pixmap = Canvas(width, height);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0.5, 0.5, width - 1.0, height - 1.0);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0.0, kLogoLight);
    fill.setColorAt(1.0, kLogoOrange);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 4.0, 4.0);
    // A shaft with its rotor: a ring and a hub, the drive the tool serves.
    const qreal d = qMin(box.width(), box.height()) * 0.7;
    const QRectF ring(box.center().x() - d / 2.0, box.center().y() - d / 2.0, d, d);
    painter.setPen(QPen(Qt::white, 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(ring, 30 * 16, 300 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(ring.center(), d * 0.16, d * 0.16);
    return pixmap;
}

QPixmap MainArt::EStop(int size)
{
    QPixmap pixmap = Canvas(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0.5, 0.5, size - 1.0, size - 1.0);
    painter.setPen(QPen(QColor(0x40, 0x30, 0x00), 1.0));
    painter.setBrush(kStopYellow);
    painter.drawEllipse(box);
    const QRectF button = box.adjusted(size * 0.2, size * 0.2, -size * 0.2, -size * 0.2);
    QRadialGradient shade(button.center() - QPointF(size * 0.08, size * 0.08), button.width());
    shade.setColorAt(0.0, QColor(0xFF, 0x60, 0x60));
    shade.setColorAt(0.6, kStopRed);
    shade.setColorAt(1.0, QColor(0x80, 0x00, 0x00));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawEllipse(button);
    return pixmap;
}

QIcon MainArt::AppIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
    {
        icon.addPixmap(Logo(size, size));
    }
    return icon;
}
