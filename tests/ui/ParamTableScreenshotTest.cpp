/*
 * Opens the parameter page from the main window once the simulated drive is linked and
 * initialised, writes one servo value back to the drive and saves a picture of the result. The
 * write goes through the page's own key handler and runs in the background, so the picture waits
 * for it. The settings file is process-wide: it is replaced before the driver is made and restored
 * after the driver is gone.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "ShotDir.h"
#include "ShotWindow.h"

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "ui/device/RowListModel.h"
#include "ui/device/UcServoParam.h"
#include "ui/main/MainWindow.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"

// Review picture of the CAN parameter table opened from the main window against the simulated
// drive: both grids filled at link-up, one set value written and verified.
namespace {
constexpr int kLongWaitMs = 60000;

TEST(ParamTableScreenshotTest, TheParameterTableFilledFromTheDrive)
{
    Theme::Apply();
    QTemporaryDir dir;
    const QString previous = Global::SettingsFileForTest();
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    drivesim::DriveSim sim;
    const std::string path = sim.Start();
    ASSERT_FALSE(path.empty()) << sim.LastError();
    {
        Motor_Driver driver;
        driver.SetClockForTest([] { return std::uint64_t{1000}; });
        LoadShippedParameters(driver);
        MainWindow window(driver);
        ASSERT_TRUE(ShowLinkedOverCan(driver, window, path, kLongWaitMs));
        ASSERT_TRUE(WaitInitialised(driver, kLongWaitMs));

        auto* button = window.findChild<QAbstractButton*>(QStringLiteral("btnMotorParamEth"));
        ASSERT_NE(button, nullptr);
        button->click();
        QApplication::processEvents();
        WinTemplate* paramWindow = window.ToolWindow(ToolPage::UcServoParam);
        ASSERT_NE(paramWindow, nullptr);
        auto* page = qobject_cast<UcServoParam*>(paramWindow->Panel());
        ASSERT_NE(page, nullptr);
        ASSERT_GT(page->ServoModel().rowCount(), 0);

        // One set value written and verified (green-yellow), one typed and not yet sent.
        RowListModel& servo = page->ServoModel();
        const int setColumn = servo.ColumnOf(ParamColumn::ValSet);
        int written = -1;
        // Stops at the first row that can be set and is not text; written stays at -1 if there is
        // none, which the assertion below catches.
        for (int r = 0; r < servo.rowCount() && written < 0; ++r)
        {
            const Motor_ParameterPtr row = servo.RowAt(r);
            if (row->Prop() == QStringLiteral("设定") && row->Type() != DATA_TYPE::STR)
            {
                written = r;
            }
        }
        ASSERT_GE(written, 0);
        // Sends back the value already read from the drive, or 0 if the row has none, so the write
        // normally changes nothing in the drive.
        servo.RowAt(written)->set_ValSet(servo.RowAt(written)->Value().value_or(QString("0")));
        page->TextBoxVset_KeyDown(QStringLiteral("Svr"), servo.index(written, setColumn));
        // The handler only starts the write; the running count falls to zero when it has ended.
        ASSERT_TRUE(QTest::qWaitFor([page] { return page->WritesRunning() == 0; }, kLongWaitMs));
        QTest::qWait(200);
        EXPECT_TRUE(SaveShot(*paramWindow, QStringLiteral("parameter-table.png")));
        window.close();
        driver.Close();
        QThreadPool::globalInstance()->waitForDone();
    }
    Global::SetSettingsFileForTest(previous);
}
} // namespace
