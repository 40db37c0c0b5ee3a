#include "ui/template/WinTemplate.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include <cmath>

#include "ui_WinTemplate.h"

namespace {
// A push button in a dialog is an auto-default button unless told otherwise: it becomes the
// dialog's default when it gets the focus, and the dialog makes the first one its default when
// shown, so that Enter in any box would press it.
void ClearDefault(QObject* object)
{
    if (auto* button = qobject_cast<QPushButton*>(object))
    {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

// Around the panel when the title strip is hidden: left, top, right, bottom.
constexpr int kBareMarginLeft = 10;
constexpr int kBareMarginTop = 30;
constexpr int kBareMarginRight = 10;
constexpr int kBareMarginBottom = 10;
} // namespace

WinTemplate::WinTemplate(QWidget* panel, const QString& title, double width, double height,
                         QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::WinTemplate>()), m_panel(panel)
{
    ui->setupUi(this);
    if (title.isEmpty())
    {
        ui->brdTitle->hide();
        ui->grdRoot->setContentsMargins(kBareMarginLeft, kBareMarginTop, kBareMarginRight,
                                        kBareMarginBottom);
    }
    setWindowTitle(title);
    resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    ui->txbTitle->setText(title);
    // One blank, so the line keeps its height before the panel writes to it (uic trims the
    // form's blank away).
    ui->txbInfo->setText(QStringLiteral(" "));
    if (m_panel != nullptr)
    {
        ui->ccBodyLayout->addWidget(m_panel);
    }
    Watch(this);
}

WinTemplate::~WinTemplate() = default;

void WinTemplate::SetInfo(const QString& text)
{
    ui->txbInfo->setText(text);
}

QString WinTemplate::Info() const
{
    return ui->txbInfo->text();
}

void WinTemplate::Watch(QWidget* widget)
{
    widget->installEventFilter(this);
    ClearDefault(widget);
    for (QWidget* child : widget->findChildren<QWidget*>())
    {
        child->installEventFilter(this);
        ClearDefault(child);
    }
}

bool WinTemplate::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::ChildAdded:
    {
        // A widget is announced while its base is being built: watched now, its button role
        // is cleared once it is polished (before it is first shown, so before it can take the
        // focus).
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType())
        {
            Watch(static_cast<QWidget*>(child));
        }
        break;
    }
    case QEvent::ChildPolished:
        ClearDefault(static_cast<QChildEvent*>(event)->child());
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void WinTemplate::keyPressEvent(QKeyEvent* event)
{
    // QDialog presses its default button on Enter. A line edit lets Enter go on after its own
    // returnPressed, so whatever a page gives a box as its Enter action has run by now; nothing
    // else may answer the key.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
    {
        event->accept();
        return;
    }
    // QDialog closes on Escape; a tool window stops instead. The key comes up from the focused
    // widget: the toolkit's widgets let it go on, a cell editor keeps it to cancel its edit, and
    // the oscilloscope resets its zoom and lets it go on. Message boxes, file dialogs and open
    // drop-down lists are windows of their own and keep it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
    {
        event->accept();
        emit StopKeyPressed();
        return;
    }
    QDialog::keyPressEvent(event);
}

void WinTemplate::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->position().y() < kDragStripHeight &&
        windowHandle() != nullptr)
    {
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}
