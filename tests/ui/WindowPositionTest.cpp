#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/Global.h"
#include "core/WindowPlacement.h"
#include "device/engine/Motor_Driver.h"
#include "ui/main/MainWindow.h"

namespace {
// Each test keeps the settings in its own temporary INI file.
class WindowPositionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousFile = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(m_dir.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override { Global::SetSettingsFileForTest(m_previousFile); }

    static QString Stored()
    {
        return Global::ReadAppSettings<QString>(MainWindow::kSettingsSection,
                                                WindowPlacement::kValueName, QString());
    }
    static void Store(const QString& text)
    {
        ASSERT_TRUE(Global::SaveAppSettings(MainWindow::kSettingsSection,
                                            WindowPlacement::kValueName, text));
    }

    QTemporaryDir m_dir;
    QString m_previousFile;
    Motor_Driver m_driver;
};

TEST_F(WindowPositionTest, FirstStartOpensAtTheOriginAndStoresOnClose)
{
    MainWindow window(m_driver);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.pos(), QPoint(0, 0));
    EXPECT_EQ(window.size(), QSize(800, 480));
    EXPECT_EQ(window.maximumSize(), QGuiApplication::primaryScreen()->size());
    window.move(30, 40);
    window.resize(640, 420);
    window.close();
    EXPECT_EQ(Stored(), QStringLiteral("30,40,640,420,Normal"));
}

TEST_F(WindowPositionTest, MaximizedKeepsTheNormalGeometryAndRestoresMaximized)
{
    Store(QStringLiteral("100,50,640,420,Normal"));
    {
        MainWindow window(m_driver);
        EXPECT_EQ(window.pos(), QPoint(100, 50));
        EXPECT_EQ(window.size(), QSize(640, 420));
        window.showMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.close();
    }
    EXPECT_EQ(Stored(), QStringLiteral("100,50,640,420,Maximized"));

    MainWindow again(m_driver);
    EXPECT_TRUE(again.windowState().testFlag(Qt::WindowMaximized));
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_TRUE(again.isMaximized());
}

TEST_F(WindowPositionTest, ClosingMinimizedStoresNothing)
{
    Store(QStringLiteral("100,50,640,420,Normal"));
    MainWindow window(m_driver);
    window.showMinimized();
    window.move(5, 5);
    window.close();
    EXPECT_EQ(Stored(), QStringLiteral("100,50,640,420,Normal"));
}
} // namespace
