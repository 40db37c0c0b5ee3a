#include "ui/tools/WinPrompt.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <iterator>

#include "ui_WinPrompt.h"

namespace {
const QColor kWarningColor(0xFF, 0xB3, 0x00);
const QColor kErrorColor(0xE5, 0x39, 0x35);
const QColor kQueryColor(0x1E, 0x88, 0xE5);
const QColor kInfoColor(0x03, 0x9B, 0xE5);
const QColor kSuccessColor(0x43, 0xA0, 0x47);

// A filled disc with a white mark drawn by markFn on a 24-unit square.
template <typename MarkFn>
QPixmap Disc(const QColor& color, MarkFn markFn)
{
    QPixmap pixmap(WinPrompt::kIconSize, WinPrompt::kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(1, 1, 22, 22));
    QPen pen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    markFn(painter);
    return pixmap;
}

QPixmap WarningImage()
{
    QPixmap pixmap(WinPrompt::kIconSize, WinPrompt::kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(12, 1.5);
    triangle.lineTo(23, 22);
    triangle.lineTo(1, 22);
    triangle.closeSubpath();
    painter.setPen(QPen(kWarningColor, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(kWarningColor);
    painter.drawPath(triangle);
    painter.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(12, 8.5), QPointF(12, 14.5));
    painter.drawPoint(QPointF(12, 18.5));
    return pixmap;
}
} // namespace

WinPrompt::WinPrompt(const QString& title, const QString& message, const QString& remark,
                     Buttons buttons, ShowIcon icon, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::WinPrompt>())
{
    ui->setupUi(this);
    setWindowTitle(title);
    ui->txbInfo->setText(message);
    ui->txbRemark->setText(remark);

    for (QPushButton* button : {ui->btnOK, ui->btnYes, ui->btnNo, ui->btnCancel})
    {
        button->hide();
        button->setAutoDefault(false);
        button->setDefault(false);
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, &WinPrompt::Button_Click);
    }
    // btnCancel is the cancel button of the form; YesNo moves the flag to btnNo.
    m_cancelButton = ui->btnCancel;
    switch (buttons)
    {
    case Buttons::OK:
        ui->btnOK->show();
        break;
    case Buttons::OKCancel:
        ui->btnOK->show();
        ui->btnCancel->show();
        break;
    case Buttons::YesNo:
        ui->btnYes->show();
        ui->btnNo->show();
        m_cancelButton = ui->btnNo;
        break;
    case Buttons::YesNoCancel:
        ui->btnYes->show();
        ui->btnNo->show();
        ui->btnCancel->show();
        break;
    }

    QLabel* const images[] = {ui->imgWarning, ui->imgQuery, ui->imgInfo, ui->imgSuccess,
                              ui->imgError};
    for (QLabel* image : images)
    {
        image->hide();
    }
    const auto index = static_cast<std::int32_t>(icon);
    if (index >= 0 && index < static_cast<std::int32_t>(std::size(images)))
    {
        images[index]->setPixmap(IconImage(icon));
        images[index]->show();
    }
}

WinPrompt::~WinPrompt() = default;

QPixmap WinPrompt::IconImage(ShowIcon icon)
{
    switch (icon)
    {
    case ShowIcon::Warning:
        return WarningImage();
    case ShowIcon::Query:
        return Disc(kQueryColor, [](QPainter& painter) {
            QPainterPath hook;
            hook.moveTo(8.8, 9.2);
            hook.cubicTo(8.8, 5.0, 15.2, 5.0, 15.2, 9.2);
            hook.cubicTo(15.2, 11.8, 12.0, 11.8, 12.0, 14.6);
            painter.drawPath(hook);
            painter.drawPoint(QPointF(12, 18.2));
        });
    case ShowIcon::Info:
        return Disc(kInfoColor, [](QPainter& painter) {
            painter.drawPoint(QPointF(12, 6.8));
            painter.drawLine(QPointF(12, 10.8), QPointF(12, 17.5));
        });
    case ShowIcon::Success:
        return Disc(kSuccessColor, [](QPainter& painter) {
            painter.drawPolyline(
                QPolygonF({QPointF(6.8, 12.4), QPointF(10.4, 16.0), QPointF(17.4, 8.6)}));
        });
    case ShowIcon::Error:
        return Disc(kErrorColor, [](QPainter& painter) {
            painter.drawLine(QPointF(8, 8), QPointF(16, 16));
            painter.drawLine(QPointF(16, 8), QPointF(8, 16));
        });
    }
    return {};
}

void WinPrompt::Button_Click()
{
    const QObject* source = sender();
    if (source == nullptr)
    {
        return;
    }
    Result result = Result::Cancel;
    if (source == ui->btnOK)
    {
        result = Result::OK;
    }
    else if (source == ui->btnYes)
    {
        result = Result::Yes;
    }
    else if (source == ui->btnNo)
    {
        result = Result::No;
    }
    done(static_cast<int>(result));
}

void WinPrompt::done(int code)
{
    if (code >= static_cast<int>(Result::OK) && code <= static_cast<int>(Result::No))
    {
        m_result = static_cast<Result>(code);
    }
    QDialog::done(code);
}

void WinPrompt::reject()
{
    done(static_cast<int>(Result::Cancel));
}

bool WinPrompt::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress)
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (enter && mods == Qt::NoModifier && button != nullptr && button->isEnabled())
        {
            button->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void WinPrompt::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // OK alone takes the focus; in a question the button that Escape presses does.
    QPushButton* first = ui->btnOK;
    if (m_cancelButton != nullptr && !m_cancelButton->isHidden())
    {
        first = m_cancelButton;
    }
    if (!first->isHidden())
    {
        first->setFocus(Qt::OtherFocusReason);
    }
}

void WinPrompt::keyPressEvent(QKeyEvent* event)
{
    // What reaches the box itself answers nothing: only a focused button takes Enter.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
    {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
    {
        // Only a shown cancel button answers Escape; otherwise the key does nothing.
        if (m_cancelButton != nullptr && !m_cancelButton->isHidden())
        {
            m_cancelButton->click();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
