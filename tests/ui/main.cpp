#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../TestRunFolder.h"

#include "core/Global.h"

namespace {
// The offscreen platform's one screen, "WIDTHxHEIGHT" from VANTRIQ_TEST_SCREEN: a laptop's
// 1366 x 768 unless a test run asks for another. Written as the platform's configuration file in
// [in] dir; false when it cannot be.
bool ConfigureScreen(const QTemporaryDir& dir)
{
    QByteArray size = qgetenv("VANTRIQ_TEST_SCREEN");
    if (size.isEmpty())
    {
        size = "1366x768";
    }
    const QList<QByteArray> parts = size.split('x');
    bool widthOk = false;
    bool heightOk = false;
    const int width = parts.value(0).toInt(&widthOk);
    const int height = parts.size() == 2 ? parts[1].toInt(&heightOk) : 0;
    if (!widthOk || !heightOk || width <= 0 || height <= 0 || !dir.isValid())
    {
        return false;
    }
    const QString path = dir.filePath(QStringLiteral("screen.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
    {
        return false;
    }
    file.write(QStringLiteral("{\"screens\": [{\"name\": \"TestScreen\", \"x\": 0, \"y\": 0, "
                              "\"width\": %1, \"height\": %2, \"logicalDpi\": 96, "
                              "\"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                   .arg(width)
                   .arg(height)
                   .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + path.toLocal8Bit());
    return true;
}
} // namespace

// Test discovery runs this program at build time too, so the platform is forced here rather than
// left to the test environment.
int main(int argc, char** argv)
{
    // Outlives the application, which reads the screen's file when it starts.
    const QTemporaryDir screenDir;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
    {
        if (!ConfigureScreen(screenDir))
        {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const TestRunFolder runFolder;
    // Windows read and write their placement: keep it out of the user's settings.
    QTemporaryDir settingsDir;
    Global::SetSettingsFileForTest(settingsDir.filePath(QStringLiteral("settings.ini")));
    return RUN_ALL_TESTS();
}
