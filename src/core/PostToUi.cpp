#include "core/PostToUi.h"

#include "core/Handover.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtGlobal>

#include <atomic>

bool IsUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

bool PostToUi(std::function<void()> fn)
{
    if (!fn)
    {
        return false;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
    {
        static std::atomic_bool warned{false};
        if (!warned.exchange(true))
        {
            qWarning("PostToUi: no application object, call dropped");
        }
        return false;
    }
    if (QThread::currentThread() == app->thread())
    {
        fn();
        return true;
    }
    // Queued on purpose: the caller is an engine thread that must never wait for the UI.
    return PostQueued(app, std::move(fn));
}
