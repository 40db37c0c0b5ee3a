#pragma once

#include <QDir>
#include <QString>

// The folder review pictures go to: VANTRIQ_SCREENSHOT_DIR (take them under xvfb-run for
// review), else screenshots/ under the working directory, so the drawing runs on every test run.
inline QString ShotDir()
{
    QString dir = qEnvironmentVariable("VANTRIQ_SCREENSHOT_DIR");
    if (dir.isEmpty())
    {
        dir = QDir::current().filePath(QStringLiteral("screenshots"));
    }
    QDir().mkpath(dir);
    return dir;
}
