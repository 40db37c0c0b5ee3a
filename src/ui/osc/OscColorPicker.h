#pragma once

#include <QColor>
#include <QString>

#include <functional>

class QObject;
class QPushButton;
class QWidget;
class WinTemplate;

// The colour picker of the oscilloscope forms: a colour dialog with an alpha channel in a tool
// window without title (380 x 450), shown modal to the owner's window without waiting. UI
// thread only.
namespace OscColorPicker {
constexpr double kWidth = 380;
constexpr double kHeight = 450;

// [in] owner: the widget asking; its top-level window owns the picker. Nothing opens (nullptr)
// when it is not shown. [in] initial: the colour shown first. [in] context, onChanged: onChanged
// runs with every colour change, while context lives. The window deletes itself when closed;
// the caller closes it (at the first change) and holds it only in a QPointer.
WinTemplate* Open(QWidget* owner, const QColor& initial, QObject* context,
                  std::function<void(const QColor&)> onChanged);

// A colour button's background: solid, in color (its alpha kept). The colour shown is kept on
// the button, so it reads back exactly (invalid before the first ShowOn).
void ShowOn(QPushButton* button, const QColor& color);
// A colour as style-sheet text: "rgba(r, g, b, a)".
QString Css(const QColor& color);
QColor ShownOn(const QPushButton* button);
} // namespace OscColorPicker
