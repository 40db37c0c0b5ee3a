/*
 * Runs one round trip of the parameter table: the page exports a workbook, the test changes three
 * values in it, and the page imports the result and marks the rows that differ. The helpers poll
 * for each dialog or prompt while the event loop runs, then answer it. Windows must be answered in
 * the order they appear: export dialog, its prompt, import dialog, its prompt. The settings file
 * and the clock are process-wide, so the test replaces them first and puts them back last.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "ShotDir.h"
#include "ShotWindow.h"

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "formats/Workbook.h"
#include "stores/Motor_ParamManager.h"
#include "stores/ParamImport.h"
#include "stores/ParamWorkbook.h"
#include "ui/device/RowListModel.h"
#include "ui/device/UcServoParam.h"
#include "ui/main/MainWindow.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/WinPrompt.h"

// The parameter table of the main window against the simulated drive, through the toolkit's own
// file dialogs: an export, an edit of that file and its import (marks, filter, prompt; the
// review picture).
namespace {
// Limit of one wait, in milliseconds. A wait ends as soon as its condition holds, so only a
// failing run uses up the full minute.
constexpr int kLongWaitMs = 60000;

// Looks through the top-level windows until a visible one of type T exists. Returns null on
// time-out, so callers check before use; with several matches the last one in Qt's list is
// returned.
template <class T>
T* WaitForTopLevel()
{
    T* found = nullptr;
    (void)QTest::qWaitFor(
        [&found] {
            for (QWidget* w : QApplication::topLevelWidgets())
            {
                if (auto* t = qobject_cast<T*>(w); t != nullptr && t->isVisible())
                {
                    found = t;
                }
            }
            return found != nullptr;
        },
        kLongWaitMs);
    return found;
}

// Answers the open or save dialog the page shows with [in] path.
void ChooseInDialog(const QString& path, QString* suggested = nullptr)
{
    QFileDialog* dialog = WaitForTopLevel<QFileDialog>();
    // ASSERT macros return from the enclosing function without a value, so this helper has to be
    // void and hands the suggestion back through a pointer.
    ASSERT_NE(dialog, nullptr);
    // Read before the name box is overwritten, because selectedFiles() follows the text in that
    // box.
    if (suggested != nullptr && !dialog->selectedFiles().isEmpty())
    {
        *suggested = dialog->selectedFiles().constFirst();
    }
    // Typed into the name box as a user would (selectFile may lose to the folder's listing
    // arriving later).
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(path);
    // Proves that the dialog resolved the typed text to exactly this one file before it is
    // accepted.
    ASSERT_EQ(dialog->selectedFiles(), QStringList{path});
    // Through QDialog, where accept() is public; the file dialog's own runs.
    static_cast<QDialog*>(dialog)->accept();
    QApplication::processEvents();
}

// Closes the prompt and returns once no modal window is left, so that the next search for a window
// cannot find this one again.
void ClosePrompt()
{
    WinPrompt* prompt = WaitForTopLevel<WinPrompt>();
    ASSERT_NE(prompt, nullptr);
    prompt->close();
    ASSERT_TRUE(
        QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, kLongWaitMs));
}

// Returns the first row of that name, or null if there is none. The pointer shares the row with
// the list, so a change made through it is a change to the list's own row.
Motor_ParameterPtr ByName(const Motor_ParameterList& rows, const QString& name)
{
    for (const Motor_ParameterPtr& row : rows)
    {
        if (row->Name() == name)
        {
            return row;
        }
    }
    return nullptr;
}

TEST(ParamImportScreenshotTest, AnEditedExportIsImportedThroughTheToolkitsDialogs)
{
    Theme::Apply();
    QTemporaryDir dir;
    const QString previous = Global::SettingsFileForTest();
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    // This is the remembered folder that the export dialog's suggestion is compared with further
    // down.
    Global::SaveSettingText(QStringLiteral("Path"), QStringLiteral("Servo_Param"), dir.path());
    // The suggested file name contains the time and is built twice, once by the page and once by
    // the check. A clock that stands still makes both come out the same.
    Global::SetClockForTest([] { return QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)); });
    drivesim::DriveSim sim;
    const std::string path = sim.Start();
    ASSERT_FALSE(path.empty()) << sim.LastError();
    {
        // The inner block destroys the window and the driver while the simulated drive and the
        // replaced settings still exist.
        Motor_Driver driver;
        driver.SetClockForTest([] { return std::uint64_t{1000}; });
        LoadShippedParameters(driver);
        MainWindow window(driver);
        ASSERT_TRUE(ShowLinkedOverCan(driver, window, path, kLongWaitMs));
        // The export writes the rows as they stand, so linking and initialising have to be
        // finished before the page is used.
        ASSERT_TRUE(WaitInitialised(driver, kLongWaitMs));
        window.findChild<QAbstractButton*>(QStringLiteral("btnMotorParamEth"))->click();
        QApplication::processEvents();
        WinTemplate* paramWindow = window.ToolWindow(ToolPage::UcServoParam);
        ASSERT_NE(paramWindow, nullptr);
        auto* page = qobject_cast<UcServoParam*>(paramWindow->Panel());
        ASSERT_NE(page, nullptr);
        auto* import = page->findChild<QAbstractButton*>(QStringLiteral("btnImport"));
        auto* exportButton = page->findChild<QAbstractButton*>(QStringLiteral("btnExport"));
        ASSERT_TRUE(import->isVisible());
        ASSERT_TRUE(exportButton->isVisible());

        // Export: the dialog suggests the drive's model and the time in the remembered folder.
        const QString exported = dir.filePath(QStringLiteral("exported.xlsx"));
        // The click has to return while the dialog is still open, since the call after it is what
        // answers the dialog.
        exportButton->click();
        QString suggested;
        ChooseInDialog(exported, &suggested);
        EXPECT_EQ(suggested, dir.filePath(ParamImport::ExportFileName(
                                 driver.Data.MotorStatus.ModelText(), Global::Now())));
        ClosePrompt();
        ASSERT_TRUE(QFileInfo::exists(exported));

        // The file edited elsewhere: two values that fit, one that no U8 holds.
        Motor_ParameterList svr;
        Motor_ParameterList sdo;
        ASSERT_TRUE(Motor_ParamManager::OpenExcel(exported, svr, sdo));
        // An unsigned 8-bit value ends at 255, so 300 does not fit. The import is still expected
        // to list that row with its text unchanged.
        const std::pair<const char*, const char*> edits[] = {
            {"CurKp", "0.25"}, {"LimitSpd", "3.5"}, {"PolePairs", "300"}};
        for (const auto& [name, value] : edits)
        {
            const Motor_ParameterPtr row = ByName(svr, QString::fromLatin1(name));
            ASSERT_NE(row, nullptr) << name;
            // The edit goes into the default value of the file's row; after the import the same
            // text is expected as the set value of the driver's row.
            row->set_VDef(QString::fromLatin1(value));
        }
        const QString edited = dir.filePath(QStringLiteral("edited.xlsx"));
        QString error;
        ASSERT_TRUE(Workbook::Save(edited,
                                   {ParamWorkbook::ToSheet(Motor_ParamManager::kServoSheet, svr),
                                    ParamWorkbook::ToSheet(Motor_ParamManager::kSdoSheet, sdo)},
                                   XlsxWriter::Existing::Fail, error))
            << error.toStdString();

        import->click();
        ChooseInDialog(edited);
        WinPrompt* prompt = WaitForTopLevel<WinPrompt>();
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(page->findChild<QComboBox*>(QStringLiteral("cboFilter"))->currentText(),
                  QStringLiteral("导入差异"));
        // Three edits give three rows: the filter leaves out servo rows whose values match, and
        // the untouched SDO sheet gives none.
        ASSERT_EQ(page->ServoModel().rowCount(), 3);
        EXPECT_EQ(page->SdoModel().rowCount(), 0);
        const Motor_ParameterList items = *driver.ParamManager().Items();
        for (const auto& [name, value] : edits)
        {
            const Motor_ParameterPtr row = ByName(items, QString::fromLatin1(name));
            EXPECT_EQ(row->ValSet(), QString::fromLatin1(value));
            EXPECT_EQ(row->Color(), ParamImport::kDifferColor);
        }
        QTest::qWait(200);
        // The page's window with the prompt over its centre, as the user sees them (on a real
        // screen the screen shows the prompt over it).
        QPixmap shot = ShotOf(*paramWindow);
        // Grabbing a window does not include another top-level window, so the prompt is painted in
        // by hand. Half the difference in size centres it: a 400 pixel wide prompt on a 1000 pixel
        // wide window starts at 300.
        if (!OnRealScreen())
        {
            const QPixmap over = prompt->grab();
            QPainter painter(&shot);
            painter.drawPixmap((shot.width() - over.width()) / 2,
                               (shot.height() - over.height()) / 2, over);
        }
        EXPECT_TRUE(shot.save(QDir(ShotDir()).filePath(QStringLiteral("parameter-import.png"))));
        ClosePrompt();
        window.close();
        driver.Close();
        // Lets background jobs finish while the driver and the window still exist.
        QThreadPool::globalInstance()->waitForDone();
    }
    Global::SetClockForTest({});
    Global::SetSettingsFileForTest(previous);
}
} // namespace
