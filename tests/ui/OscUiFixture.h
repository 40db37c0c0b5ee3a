/*
 * Gives each test a fresh start and removes what it leaves behind. SetUp redirects the settings
 * into a temporary folder before it creates the store; TearDown closes a picker still open, runs
 * pending deletions, then drops the store and restores the former settings file.
 */
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/Global.h"
#include "osc/OSC_Config.h"
#include "stores/Motor_ParamManager.h"
#include "ui/osc/OscSelParam.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"

// Shared by the oscilloscope form tests: a settings file of its own per test, a parameter store
// without database whose servo rows the test sets, and the picker's window helpers.
namespace OscUiFixture {
inline Motor_ParameterPtr Row(int code, const QString& name, const QString& desc, DATA_TYPE type,
                              bool readOnly, int yaxes = 0)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Code(static_cast<std::uint16_t>(code));
    row->set_sCode(QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0')).toUpper());
    row->set_Name(name);
    row->set_Desc(desc);
    row->set_Type(type);
    row->set_IsReadOnly(readOnly);
    // Two bytes for the 16-bit types only; every other type, U8 and STR included, gets 4.
    row->set_DataSize(type == DATA_TYPE::S16 || type == DATA_TYPE::U16 ? 2 : 4);
    row->set_Yaxes(yaxes);
    return row;
}

// Deletes what closed windows left for deletion.
inline void Settle()
{
    // processEvents alone does not deliver deferred deletions when no event loop is running, so
    // they are sent explicitly; the null receiver means all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static bool themed = false;
        if (!themed)
        {
            Theme::Apply();
            themed = true;
        }
        ASSERT_TRUE(m_dir.isValid());
        m_previousFile = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(m_dir.filePath(QStringLiteral("settings.ini")));
        m_store = std::make_unique<Motor_ParamManager>(m_dir.filePath(QStringLiteral("none.db")));
    }
    void TearDown() override
    {
        // The picker is static state and could otherwise carry over into the next test.
        if (WinTemplate* picker = OscSelParam::PickerWindow())
        {
            picker->close();
        }
        Settle();
        m_store.reset();
        Global::SetSettingsFileForTest(m_previousFile);
    }

    void SetRows(Motor_ParameterList rows)
    {
        m_store->set_Items(std::make_shared<const Motor_ParameterList>(std::move(rows)));
    }
    static QString Read(const QString& name, const QString& section = QStringLiteral("OSC"))
    {
        // Two different markers, so a test can tell a setting that is not stored from a read that
        // gave no value.
        return Global::ReadSettingText(section, name, QStringLiteral("<absent>"))
            .value_or(QStringLiteral("<error>"));
    }
    static void Write(const QString& name, const QString& text,
                      const QString& section = QStringLiteral("OSC"))
    {
        // A failure here ends only Write; the calling test goes on.
        ASSERT_TRUE(Global::SaveSettingText(section, name, text));
    }

    QTemporaryDir m_dir;
    QString m_previousFile;
    std::unique_ptr<Motor_ParamManager> m_store;
};
} // namespace OscUiFixture
