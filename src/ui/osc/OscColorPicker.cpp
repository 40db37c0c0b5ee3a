/*
 * Opens a colour dialog embedded in a window of its own and reports each change through a
 * callback, and paints buttons in a chosen colour. The two halves are independent: a caller passes
 * a button's stored colour to the picker and shows the new one itself. The button holds its colour
 * as a dynamic property, so reading it back needs no parsing of the style sheet.
 */
#include "ui/osc/OscColorPicker.h"

#include <QColorDialog>
#include <QPushButton>

#include "ui/template/WinTemplate.h"

namespace {
constexpr const char* kShownProperty = "shownColor";
} // namespace

namespace OscColorPicker {
WinTemplate* Open(QWidget* owner, const QColor& initial, QObject* context,
                  std::function<void(const QColor&)> onChanged)
{
    QWidget* ownerWindow = owner != nullptr ? owner->window() : nullptr;
    // Checked before anything is allocated, so a refusal leaves nothing to delete.
    if (ownerWindow == nullptr || !ownerWindow->isVisible() || context == nullptr)
    {
        return nullptr;
    }
    auto* picker = new QColorDialog;
    // A panel inside the tool window, not a dialog of its own: no buttons, never native.
    picker->setWindowFlags(Qt::Widget);
    picker->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::NoButtons |
                       QColorDialog::DontUseNativeDialog);
    // After the options, so the alpha is kept, and before the connection, so it is no change.
    picker->setCurrentColor(initial);
    auto* window = new WinTemplate(picker, QString(), kWidth, kHeight, ownerWindow);
    window->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(picker, &QColorDialog::currentColorChanged, context,
                     [onChanged = std::move(onChanged)](const QColor& color) { onChanged(color); });
    window->setWindowModality(Qt::WindowModal);
    window->open();
    return window;
}

void ShowOn(QPushButton* button, const QColor& color)
{
    button->setProperty(kShownProperty, color);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: ") + Css(color) +
                          QStringLiteral("; border: 1px solid rgba(128, 128, 128, 128); "
                                         "border-radius: 3px; }"));
}

// The alpha is written as an integer from 0 to 255, like the other channels: half-transparent red
// gives "rgba(255, 0, 0, 128)".
QString Css(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QColor ShownOn(const QPushButton* button)
{
    return button->property(kShownProperty).value<QColor>();
}
} // namespace OscColorPicker
