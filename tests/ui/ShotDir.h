#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <algorithm>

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

// Saves [in] left and [in] right side by side, on a dark ground, as [in] fileName in ShotDir();
// false when the file cannot be written.
inline bool SaveSideBySide(QWidget& left, QWidget& right, const QString& fileName)
{
    const QImage a = left.grab().toImage();
    const QImage b = right.grab().toImage();
    constexpr int kGap = 12;
    QImage shot(a.width() + kGap + b.width(), std::max(a.height(), b.height()),
                QImage::Format_RGB32);
    shot.fill(QColor(0x10, 0x10, 0x10));
    {
        QPainter painter(&shot);
        painter.drawImage(0, 0, a);
        painter.drawImage(a.width() + kGap, 0, b);
    }
    return shot.save(QDir(ShotDir()).filePath(fileName));
}
