#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../TestRunFolder.h"

#include "core/Global.h"

// Test discovery runs this program at build time too, so the platform is forced here rather than
// left to the test environment.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const TestRunFolder runFolder;
    // Windows read and write their placement: keep it out of the user's settings.
    QTemporaryDir settingsDir;
    Global::SetSettingsFileForTest(settingsDir.filePath(QStringLiteral("settings.ini")));
    return RUN_ALL_TESTS();
}
