#include "ui/binding/ShownRefresh.h"

#include <QEvent>
#include <QWidget>

#include "core/ViewModelBase.h"

ShownRefresh::ShownRefresh(QWidget* view, std::function<void()> refresh)
    : QObject(view), m_view(view), m_refresh(std::move(refresh))
{
    view->installEventFilter(this);
}

void ShownRefresh::Watch(ViewModelBase* model)
{
    // This object as the context: a change on an engine thread is queued to the UI thread, and
    // no queued call reaches the helper once its view is gone.
    connect(model, &ViewModelBase::PropertyChanged, this, [this] { Request(); });
}

void ShownRefresh::Request()
{
    if (!m_view->isVisible())
    {
        m_stale = true;
        return;
    }
    m_stale = false;
    m_refresh();
}

bool ShownRefresh::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Show && m_stale)
    {
        // The view is visible once its show event has been delivered; refresh right after.
        m_stale = false;
        m_refresh();
    }
    return QObject::eventFilter(watched, event);
}
