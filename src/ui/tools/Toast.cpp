/*
 * Shows short messages stacked at the bottom of a window and removes them after a time. A
 * notification from any thread is brought to the UI thread, where the owner widget leads to its
 * window and the window to its one host, made on first use. The host keeps guarded pointers to its
 * toasts, drops the oldest when the stack is full, and lays the stack out again after each
 * addition, removal or resize of the window.
 */
#include "ui/tools/Toast.h"

#include "core/Handover.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>

namespace {
constexpr int kToastWidthPx = 360;
constexpr int kMarginPx = 16;
constexpr int kSpacingPx = 8;

// Zero or less means no override, and the normal expiry time applies.
std::atomic_int g_expiryOverrideMs{0};

const char* ColourOf(NotificationType type)
{
    switch (type)
    {
    case NotificationType::Information:
        return "#FF1976D2";
    case NotificationType::Success:
        return "#FF2E7D32";
    case NotificationType::Warning:
        return "#FFED6C02";
    case NotificationType::Error:
        return "#FFD32F2F";
    }
    // Reached only by a value outside the enumeration, which gets the information colour.
    return "#FF1976D2";
}

// #AARRGGBB to the #RRGGBB a style sheet takes (all toast colours are opaque).
QString StyleColour(const char* argb)
{
    // Skips the '#' and the two alpha digits: "#FF1976D2" becomes "#1976D2".
    return QLatin1Char('#') + QLatin1String(argb + 3);
}

void ShowOnUiThread(QObject* owner, const QString& title, const QString& message,
                    NotificationType type)
{
    // An owner that is not a widget has no window to show the toast in, so the message is dropped.
    auto* widget = qobject_cast<QWidget*>(owner);
    QWidget* window = widget != nullptr ? widget->window() : nullptr;
    if (window == nullptr)
    {
        return;
    }
    ToastHost::For(window)->Show(title, message, type);
}
} // namespace

void ShowNotify(QObject* owner, const QString& title, const QString& message, NotificationType type)
{
    if (owner == nullptr || QCoreApplication::instance() == nullptr)
    {
        return;
    }
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
    {
        // Posted with the owner as context, so it is dropped if the owner is deleted first;
        // the caller never waits for the UI thread.
        PostQueued(owner,
                   [owner, title, message, type] { ShowOnUiThread(owner, title, message, type); });
        return;
    }
    ShowOnUiThread(owner, title, message, type);
}

void InstallNotifyHook()
{
    Global::SetNotifyHook(&ShowNotify);
}

Toast::Toast(const QString& title, const QString& message, NotificationType type, QWidget* parent)
    : QFrame(parent), m_type(type)
{
    setObjectName(QStringLiteral("Toast"));
    setAttribute(Qt::WA_StyledBackground);
    // The #Toast selector matches the object name set above; with another name the frame would
    // lose its background.
    setStyleSheet(QStringLiteral("#Toast { background: %1; border-radius: 4px; }"
                                 " QLabel { color: white; background: transparent; }")
                      .arg(StyleColour(ColourOf(type))));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(2);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    titleLabel->setWordWrap(true);
    auto* messageLabel = new QLabel(message, this);
    messageLabel->setObjectName(QStringLiteral("lblMessage"));
    messageLabel->setWordWrap(true);
    layout->addWidget(titleLabel);
    layout->addWidget(messageLabel);
}

ToastHost* ToastHost::For(QWidget* window)
{
    // Direct children only: a dialog parented to this window may have a host of its own, which
    // must not be taken for this one.
    if (auto* host = window->findChild<ToastHost*>(QString(), Qt::FindDirectChildrenOnly))
    {
        return host;
    }
    return new ToastHost(window);
}

ToastHost::ToastHost(QWidget* window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

void ToastHost::Show(const QString& title, const QString& message, NotificationType type)
{
    while (Toasts().size() >= kMaxToasts)
    {
        Remove(Toasts().first());
    }
    auto* toast = new Toast(title, message, type, m_window);
    m_toasts.append(toast);
    const int overrideMs = g_expiryOverrideMs.load();
    // The toast is the timer's context, so the timer does nothing once the toast has been
    // destroyed.
    QTimer::singleShot(overrideMs > 0 ? overrideMs : kExpiryMs, toast,
                       [this, toast] { Remove(toast); });
    // A child added to a window already on screen stays hidden until it is shown explicitly.
    toast->show();
    Relayout();
}

QList<Toast*> ToastHost::Toasts() const
{
    QList<Toast*> toasts;
    for (const QPointer<Toast>& toast : m_toasts)
    {
        if (toast)
        {
            toasts.append(toast);
        }
    }
    return toasts;
}

void ToastHost::SetExpiryMsForTest(int ms)
{
    g_expiryOverrideMs.store(ms);
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
    {
        Relayout();
    }
    return QObject::eventFilter(watched, event);
}

void ToastHost::Remove(Toast* toast)
{
    // Taken off the list first: deleteLater leaves the object alive until the event loop runs, and
    // Show's loop would go on counting it and never end.
    m_toasts.removeAll(QPointer<Toast>(toast));
    toast->hide();
    toast->deleteLater();
    Relayout();
}

// Newest at the bottom, older ones stacked above it, all centred.
void ToastHost::Relayout()
{
    // Toasts destroyed elsewhere leave null entries, which the loop below would dereference.
    m_toasts.removeAll(QPointer<Toast>());
    // A window 1000 wide gives 360, one 300 wide gives 268, and one 20 wide gives 1 instead of a
    // negative width.
    const int width = std::max(1, std::min(kToastWidthPx, m_window->width() - 2 * kMarginPx));
    int bottom = m_window->height() - kMarginPx;
    for (auto it = m_toasts.crbegin(); it != m_toasts.crend(); ++it)
    {
        Toast* toast = *it;
        // The labels wrap, so the height depends on the width chosen above.
        const int height =
            toast->hasHeightForWidth() ? toast->heightForWidth(width) : toast->sizeHint().height();
        toast->setGeometry((m_window->width() - width) / 2, bottom - height, width, height);
        toast->raise();
        // In a window 600 high the newest toast ends at 584; if it is 50 high, the next one ends
        // at 584 - 58 = 526.
        bottom -= height + kSpacingPx;
    }
}
