#include "ui/styles/ThemeStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace {
const QColor kFrame = QColor::fromRgba(0xFF808080);
const QColor kAccent = QColor::fromRgba(0xFF0078D7);
const QColor kMark = QColor::fromRgba(0xFFFFFFFF);
constexpr double kDisabledOpacity = 0.5;

void DrawCheck(const QStyleOption* option, QPainter* painter)
{
    const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
    const bool on = option->state & QStyle::State_On;
    const bool partial = option->state & QStyle::State_NoChange;
    painter->setPen(QPen(on || partial ? kAccent : kFrame, 1));
    painter->setBrush(on || partial ? kAccent : Qt::transparent);
    painter->drawRoundedRect(box, 2, 2);
    painter->setPen(QPen(kMark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (on)
    {
        QPainterPath tick;
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
    }
    else if (partial)
    {
        const double y = box.center().y();
        painter->drawLine(QPointF(box.left() + 3, y), QPointF(box.right() - 3, y));
    }
}

void DrawRadio(const QStyleOption* option, QPainter* painter)
{
    const QRectF circle = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
    const bool on = option->state & QStyle::State_On;
    painter->setPen(QPen(on ? kAccent : kFrame, 1));
    painter->setBrush(Qt::transparent);
    painter->drawEllipse(circle);
    if (on)
    {
        painter->setPen(Qt::NoPen);
        painter->setBrush(kAccent);
        const double inset = circle.width() * 0.25;
        painter->drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
    }
}
} // namespace

ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int ThemeStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const
{
    if (hint == SH_LineEdit_PasswordCharacter)
    {
        return '*';
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const
{
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!(option->state & State_Enabled))
    {
        painter->setOpacity(kDisabledOpacity);
    }
    if (element == PE_IndicatorCheckBox)
    {
        DrawCheck(option, painter);
    }
    else
    {
        DrawRadio(option, painter);
    }
    painter->restore();
}
