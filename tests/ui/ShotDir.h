#pragma once

#include <QDir>
#include <QString>

// The folder review pictures go to: the one VANTRIQ_SCREENSHOT_DIR names (set it when taking
// them under xvfb-run for review), else screenshots/ under the working directory. Made when
// missing.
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
