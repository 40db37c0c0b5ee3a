#include "ui/styles/StylePolisher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>

#include "ui/styles/Expander.h"
#include "ui/styles/ThemeFonts.h"

namespace {
bool IsInsideExpander(const QWidget* widget)
{
    for (const QWidget* p = widget->parentWidget(); p != nullptr; p = p->parentWidget())
    {
        if (qobject_cast<const Expander*>(p) != nullptr)
        {
            return true;
        }
    }
    return false;
}

bool IsExactly(const QWidget* widget, const QMetaObject& kind)
{
    return widget->metaObject() == &kind;
}

bool WantsHandCursor(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QSlider*>(widget) != nullptr ||
           qobject_cast<const QTabBar*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr;
}
} // namespace

void StylePolisher::Install()
{
    static StylePolisher* polisher = nullptr;
    if (polisher == nullptr)
    {
        polisher = new StylePolisher(qApp);
        qApp->installEventFilter(polisher);
    }
}

void StylePolisher::PolishWidget(QWidget* widget)
{
    // A line edit sets its own I-beam when it is built; that one is not the form's choice.
    const bool ownCursor =
        widget->testAttribute(Qt::WA_SetCursor) && !(qobject_cast<QLineEdit*>(widget) != nullptr &&
                                                     widget->cursor().shape() == Qt::IBeamCursor);
    if (WantsHandCursor(widget) && !ownCursor)
    {
        widget->setCursor(Qt::PointingHandCursor);
    }
    // Plain push buttons fill their slot; a form that chose another policy keeps it.
    if (IsExactly(widget, QPushButton::staticMetaObject))
    {
        const QSizePolicy policy = widget->sizePolicy();
        if (policy.horizontalPolicy() == QSizePolicy::Minimum &&
            policy.verticalPolicy() == QSizePolicy::Fixed)
        {
            widget->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        }
    }
    if (auto* label = qobject_cast<QLabel*>(widget))
    {
        label->setAlignment((label->alignment() & ~Qt::AlignVertical_Mask) | Qt::AlignVCenter);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
    {
        // The line edit inside a spin box or combo box belongs to that control's look.
        const bool ownBox = qobject_cast<QComboBox*>(edit->parentWidget()) == nullptr &&
                            qobject_cast<QAbstractSpinBox*>(edit->parentWidget()) == nullptr;
        if (ownBox && !edit->testAttribute(Qt::WA_SetFont))
        {
            QFont font = edit->font();
            font.setFamilies(ThemeFonts::Families(QStringLiteral("Cascadia Code")));
            edit->setFont(font);
        }
        Qt::Alignment horizontal = edit->alignment() & Qt::AlignHorizontal_Mask;
        if (ownBox && IsInsideExpander(edit))
        {
            horizontal = Qt::AlignRight;
        }
        edit->setAlignment(horizontal | Qt::AlignVCenter);
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget);
        text != nullptr && !text->testAttribute(Qt::WA_SetFont))
    {
        QFont font = text->font();
        font.setFamilies(ThemeFonts::Families(QStringLiteral("Cascadia Code")));
        text->setFont(font);
    }
}

bool StylePolisher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Polish && watched->isWidgetType())
    {
        PolishWidget(static_cast<QWidget*>(watched));
    }
    return QObject::eventFilter(watched, event);
}
