#pragma once

#include <QTemporaryDir>

#include "core/App.h"

// For a whole test run: the application's folder, where the daily logs and data logs go, is a
// temporary folder, so no run writes beside the test programs or into the checkout. Tests that
// point it elsewhere put back what they found (App::AppPath() and App::AppName()).
class TestRunFolder
{
public:
    TestRunFolder() { App::SetLocation(m_dir.path(), QStringLiteral("VantriqTestRun")); }
    ~TestRunFolder() { App::SetLocation({}, {}); }
    TestRunFolder(const TestRunFolder&) = delete;
    TestRunFolder& operator=(const TestRunFolder&) = delete;

private:
    QTemporaryDir m_dir;
};
