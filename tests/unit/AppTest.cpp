#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "core/App.h"

TEST(AppTest, InitializeTakesTheExecutablesNameAndFolder)
{
    const QString oldPath = App::AppPath();
    const QString oldName = App::AppName();
    App::SetLocation({}, {});
    App::Initialize();
    EXPECT_EQ(App::AppName(), QStringLiteral("vantriq_unit_tests"));
    EXPECT_EQ(App::AppPath(), QCoreApplication::applicationDirPath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^V\\d+\\.\\d+\\.\\d+$"))
                    .match(App::Version())
                    .hasMatch())
        << App::Version().toStdString();
    App::SetLocation(oldPath, oldName);
}
