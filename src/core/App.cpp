#include "core/App.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

#include "core/platform/TimerResolution.h"

namespace {
struct Location
{
    std::mutex mutex;
    QString appPath; // guarded by mutex; empty until set
    QString appName; // guarded by mutex; empty until set
};

// Never destroyed, so a thread that logs while the process exits still finds it.
Location& TheLocation()
{
    static auto* location = new Location;
    return *location;
}

QString DefaultAppName()
{
    if (QCoreApplication::instance() != nullptr)
    {
        return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    }
    return QStringLiteral("Vantriq");
}

QString DefaultAppPath()
{
    if (QCoreApplication::instance() != nullptr)
    {
        return QCoreApplication::applicationDirPath();
    }
    // A program without an application object (a benchmark) logs into the temporary folder,
    // never into the working folder, which may be the checkout.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("Vantriq"));
}
} // namespace

void App::Initialize()
{
    const QFileInfo file(QCoreApplication::applicationFilePath());
    bool accepted = file.exists();
#ifdef Q_OS_WIN
    accepted = accepted && file.suffix().compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0;
#endif
    if (accepted)
    {
        const QString dir = file.absolutePath();
        SetLocation(dir.isEmpty() ? DefaultAppPath() : dir, file.completeBaseName());
    }
    // Raised once and never lowered: the engine's pacing relies on 1 ms sleeps for the whole run.
    RaiseTimerResolution();
}

QString App::Version()
{
#if defined(VANTRIQ_VERSION_MAJOR) && defined(VANTRIQ_VERSION_MINOR) &&                            \
    defined(VANTRIQ_VERSION_PATCH)
    return QStringLiteral("V%1.%2.%3")
        .arg(VANTRIQ_VERSION_MAJOR)
        .arg(VANTRIQ_VERSION_MINOR)
        .arg(VANTRIQ_VERSION_PATCH);
#else
    return QStringLiteral("V0.0.0");
#endif
}

QString App::AppName()
{
    Location& location = TheLocation();
    std::lock_guard lock(location.mutex);
    return location.appName.isEmpty() ? DefaultAppName() : location.appName;
}

QString App::AppPath()
{
    Location& location = TheLocation();
    std::lock_guard lock(location.mutex);
    return location.appPath.isEmpty() ? DefaultAppPath() : location.appPath;
}

void App::SetLocation(const QString& appPath, const QString& appName)
{
    Location& location = TheLocation();
    std::lock_guard lock(location.mutex);
    location.appPath = appPath;
    location.appName = appName;
}
