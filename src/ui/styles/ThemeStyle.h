#pragma once

#include <QProxyStyle>

// Fusion with indicators that stay visible on the dark palette (Fusion draws the frames of
// check boxes and radio buttons in shades of the window colour, which vanish on FF202020), and
// "*" as the mask of every password box.
class ThemeStyle : public QProxyStyle
{
    Q_OBJECT

public:
    ThemeStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};
