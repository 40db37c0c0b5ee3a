#pragma once

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QTest>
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

// Whether the tests draw on a real screen (an X server: scripts/screenshots.sh runs them under
// Xvfb with a window manager), not offscreen.
inline bool OnRealScreen()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// What the screen shows of [in] rect (global coordinates) once the window manager and the
// server have caught up.
inline QPixmap ScreenShot(const QRect& rect)
{
    QTest::qWait(300);
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (screen == nullptr)
    {
        screen = QGuiApplication::primaryScreen();
    }
    return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height());
}

// The review picture of [in] widget: on a real screen what the screen shows where it lies (a
// window with its frame, and whatever lies over it, as a prompt), else its own drawing.
inline QPixmap ShotOf(QWidget& widget)
{
    if (!OnRealScreen())
    {
        return widget.grab();
    }
    QWidget* window = widget.window();
    if (&widget == window)
    {
        window->raise();
        return ScreenShot(window->frameGeometry());
    }
    return ScreenShot(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
}

// Saves ShotOf([in] widget) as [in] fileName in ShotDir(); false when the file cannot be written.
inline bool SaveShot(QWidget& widget, const QString& fileName)
{
    return ShotOf(widget).save(QDir(ShotDir()).filePath(fileName));
}

// Saves [in] left and [in] right side by side (on a real screen, two windows as the screen shows
// them once the second stands beside the first), on a dark ground, as [in] fileName in ShotDir();
// false when the file cannot be written.
inline bool SaveSideBySide(QWidget& left, QWidget& right, const QString& fileName)
{
    constexpr int kGap = 12;
    if (OnRealScreen() && left.isWindow() && right.isWindow())
    {
        // The second window moves beside the first, and the screen shows both.
        right.move(left.frameGeometry().topRight() + QPoint(kGap + 1, 0));
        right.raise();
        left.raise();
        QTest::qWait(200);
        const QRect both = left.frameGeometry().united(right.frameGeometry());
        return ScreenShot(both).save(QDir(ShotDir()).filePath(fileName));
    }
    const QImage a = ShotOf(left).toImage();
    const QImage b = ShotOf(right).toImage();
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
