#include "ui/tools/JogGuard.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <utility>

JogGuard::JogGuard(QWidget* panel, QWidget* plus, QWidget* minus, QWidget* focusAfter,
                   std::function<void(int direction)> start, std::function<void()> stop)
    : m_panel(panel), m_plus(plus), m_minus(minus), m_focusAfter(focusAfter),
      m_start(std::move(start)), m_stop(std::move(stop))
{
    // Application-wide: a release outside the panel (or outside the window) ends the jog too.
    qApp->installEventFilter(this);
}

JogGuard::~JogGuard()
{
    qApp->removeEventFilter(this);
}

void JogGuard::End()
{
    if (m_jog)
    {
        Stop(false);
    }
}

void JogGuard::Start()
{
    if (m_jog)
    {
        return;
    }
    QWidget* focused = QApplication::focusWidget();
    if (focused == m_plus)
    {
        m_jog = 1;
    }
    else if (focused == m_minus)
    {
        m_jog = -1;
    }
    else
    {
        return;
    }
    m_start(*m_jog);
}

void JogGuard::Stop(bool released)
{
    const bool jogFocused = m_plus->hasFocus() || m_minus->hasFocus();
    if (!m_jog && !(released && jogFocused))
    {
        return;
    }
    // Cleared first: moving the focus below raises a focus-out that must not stop again.
    m_jog.reset();
    m_stop();
    // A stop on a focus change leaves the focus where it went.
    if (released && jogFocused)
    {
        m_focusAfter->setFocus();
    }
}

bool JogGuard::InPanel(QObject* object) const
{
    auto* widget = qobject_cast<QWidget*>(object);
    return widget != nullptr && (widget == m_panel || m_panel->isAncestorOf(widget));
}

bool JogGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::MouseButtonPress:
        if (InPanel(watched))
        {
            Start();
        }
        break;
    case QEvent::MouseButtonRelease:
        // Any release ends a jog, wherever the pointer is; a release in the panel also ends
        // the jog state of a focused jog button.
        if (m_jog || InPanel(watched))
        {
            Stop(true);
        }
        break;
    case QEvent::FocusOut:
        if (m_jog && (watched == m_plus || watched == m_minus))
        {
            Stop(false);
        }
        break;
    case QEvent::WindowDeactivate:
    case QEvent::ApplicationDeactivate:
        End();
        break;
    default:
        break;
    }
    return false;
}
