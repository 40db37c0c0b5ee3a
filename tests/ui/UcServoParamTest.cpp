#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <thread>

#include "../unit/StoreTestSupport.h"
#include "PopupPick.h"
#include "core/FileReplace.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/Motor_Driver.h"
#include "formats/Workbook.h"
#include "stores/ParamImport.h"
#include "stores/ParamWorkbook.h"
#include "ui/device/ParamGridParts.h"
#include "ui/device/RowListModel.h"
#include "ui/device/UcServoParam.h"
#include "ui/tools/DropDownComboBox.h"

// The CAN parameter page without a drive: its grids over a small store, the states of their row
// sources, the filter, the cells, the bound timed-read controls and the hidden page.
namespace {

Motor_ParameterPtr Row(std::uint16_t code, const QString& name, const QString& prop,
                       DATA_TYPE type = DATA_TYPE::U16, int sub = 0, bool invalid = false)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Code(code);
    row->set_SubIndex(sub);
    row->set_Name(name);
    row->set_Prop(prop);
    row->set_Type(type);
    row->set_IsReadOnly(prop == QStringLiteral("只读"));
    row->set_Invalid(invalid);
    row->set_Value(QStringLiteral("1"));
    return row;
}

Motor_ParameterSnapshot List(Motor_ParameterList rows)
{
    return std::make_shared<const Motor_ParameterList>(std::move(rows));
}

QStringList Names(const RowListModel& model)
{
    QStringList names;
    for (int r = 0; r < model.rowCount(); ++r)
    {
        names << model.RowAt(r)->Name();
    }
    return names;
}

struct Answer
{
    PromptRequest Request;
};

class UcServoParamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Motor_ParamManager& store = driver.ParamManager();
        store.set_Items(
            List({Row(42, "cfg", "配置"), Row(0x2001, "set", "设定"), Row(0x2002, "rw", "读写"),
                  Row(0x3000, "ro", "只读"), Row(0x3001, "roText", "只读", DATA_TYPE::STR)}));
        store.set_SDOs(List({Row(0x7005, "mode", "RW", DATA_TYPE::U8, 0),
                             Row(0x7006, "missing", "RW", DATA_TYPE::U8, 5, true),
                             Row(0x7017, "poles", "RO", DATA_TYPE::F32, 0)}));
    }
    void Build()
    {
        page = std::make_unique<UcServoParam>(
            driver, nullptr,
            [this](QWidget*, const PromptRequest& request,
                   std::function<void(WinPrompt::Result)> done) {
                prompts.push_back(request);
                if (done)
                {
                    done(answer);
                }
            },
            [this](QWidget*, const FileDialogRequest& request,
                   std::function<void(const QString&)> done) {
                dialogs.push_back(request);
                done(chosen);
            });
    }
    void Show()
    {
        page->resize(800, 600);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void Filter(const QString& text)
    {
        auto* box = page->findChild<DropDownComboBox*>(QStringLiteral("cboFilter"));
        box->setCurrentIndex(box->findText(text));
        emit box->DropDownClosed();
    }
    QCheckBox* HideInvalid() const
    {
        return page->findChild<QCheckBox*>(QStringLiteral("chkHideInvalid"));
    }

    Motor_Driver driver;
    std::unique_ptr<UcServoParam> page;
    std::vector<PromptRequest> prompts;
    WinPrompt::Result answer = WinPrompt::Result::OK;
    std::vector<FileDialogRequest> dialogs;
    // The file the user picks in the next dialog; empty: cancelled.
    QString chosen;
};

TEST_F(UcServoParamTest, BuiltBeforeTheLinkTheGridsFillOnTheFirstMatchingUpdateOnly)
{
    Build();
    EXPECT_EQ(page->ServoSource(), UcServoParam::Source::None);
    EXPECT_EQ(page->SdoSource(), UcServoParam::Source::None);
    EXPECT_EQ(page->ServoModel().rowCount(), 0);

    // A failed update fills nothing and colours the read button red.
    driver.OnParamUpdate.Raise(false, false);
    EXPECT_EQ(page->ServoSource(), UcServoParam::Source::None);
    EXPECT_EQ(page->ReadInfoColour(), UcServoParam::kRed);

    driver.OnParamUpdate.Raise(true, false);
    EXPECT_EQ(page->ServoSource(), UcServoParam::Source::Live);
    EXPECT_EQ(page->ServoModel().Rows(), driver.ParamManager().Items());
    EXPECT_EQ(page->SdoSource(), UcServoParam::Source::None);
    EXPECT_EQ(page->ReadInfoColour(), UcServoParam::kGreen);

    // The SDO grid takes the whole list, invalid rows included, and hiding stays off.
    driver.OnParamUpdate.Raise(false, true);
    EXPECT_EQ(Names(page->SdoModel()), (QStringList{"mode", "missing", "poles"}));
    EXPECT_FALSE(HideInvalid()->isChecked());
    // A later update does not replace a grid that has rows.
    Filter(QStringLiteral("设定"));
    driver.OnParamUpdate.Raise(true, true);
    EXPECT_EQ(Names(page->ServoModel()), QStringList{"set"});
}

TEST_F(UcServoParamTest, BuiltWithTheLinkUpBothGridsShowAndInvalidRowsAreHidden)
{
    driver.set_CommOK(true);
    Build();
    EXPECT_EQ(page->ServoSource(), UcServoParam::Source::Live);
    EXPECT_EQ(page->ServoModel().rowCount(), 5);
    EXPECT_TRUE(HideInvalid()->isChecked());
    EXPECT_EQ(Names(page->SdoModel()), (QStringList{"mode", "poles"}));

    // Unticked: the store's own list again.
    HideInvalid()->click();
    EXPECT_EQ(page->SdoModel().Rows(), driver.ParamManager().SDOs());
}

// The quick filter applies the item picked in its own list (not the one picked before it), for
// each item in turn and back again, on both grids, through the real drop-down.
TEST_F(UcServoParamTest, TheQuickFilterShowsTheRowsOfTheItemPickedInItsList)
{
    driver.set_CommOK(true);
    Build();
    Show();
    HideInvalid()->click();
    ASSERT_FALSE(HideInvalid()->isChecked());
    driver.ParamManager().Items()->at(1)->set_ValSet(QStringLiteral("5"));
    struct Shown
    {
        QStringList Servo;
        QStringList Sdo;
    };
    const QStringList valid = {QStringLiteral("mode"), QStringLiteral("poles")};
    const std::map<QString, Shown> shown = {
        {QStringLiteral("全部"), {{"cfg", "set", "rw", "ro", "roText"}, valid}},
        {QStringLiteral("配置"), {{"cfg"}, valid}},
        {QStringLiteral("设定"), {{"set"}, valid}},
        {QStringLiteral("读写"), {{"rw"}, valid}},
        {QStringLiteral("只读"), {{"ro", "roText"}, valid}},
        {QStringLiteral("只读-数值"), {{"ro"}, valid}},
        {QStringLiteral("导入差异"), {{"set"}, {}}},
    };
    auto* box = page->findChild<DropDownComboBox*>(QStringLiteral("cboFilter"));
    ASSERT_EQ(box->count(), static_cast<int>(shown.size()));
    // Every item in the list's order, then back to "设定" and "全部".
    for (const int index : EveryItemThen(*box, {QStringLiteral("设定"), QStringLiteral("全部")}))
    {
        const QString text = box->itemText(index);
        SCOPED_TRACE(text.toStdString());
        PickInPopup(box, index);
        if (HasFatalFailure())
        {
            return;
        }
        EXPECT_EQ(box->currentText(), text);
        EXPECT_EQ(Names(page->ServoModel()), shown.at(text).Servo);
        EXPECT_EQ(Names(page->SdoModel()), shown.at(text).Sdo);
    }
    // "只读-数值" was the last to set the timed-read ticks.
    EXPECT_TRUE(driver.ParamManager().Items()->at(3)->IsRead());
    EXPECT_FALSE(driver.ParamManager().Items()->at(0)->IsRead());
}

TEST_F(UcServoParamTest, FiltersCopyTheRowsAndTheNumericFilterSetsTheTimedReadTicks)
{
    Build();
    // No selection: nothing happens.
    emit page->findChild<DropDownComboBox*>(QStringLiteral("cboFilter"))->DropDownClosed();
    EXPECT_EQ(page->ServoSource(), UcServoParam::Source::None);

    // A filter fills both grids, also before any update; the SDO grid drops invalid rows with
    // "隐藏无效" unticked.
    Filter(QStringLiteral("只读-数值"));
    EXPECT_EQ(page->ServoSource(), UcServoParam::Source::Copy);
    EXPECT_EQ(Names(page->ServoModel()), QStringList{"ro"});
    EXPECT_FALSE(HideInvalid()->isChecked());
    EXPECT_EQ(Names(page->SdoModel()), (QStringList{"mode", "poles"}));
    const auto ticked = [this] {
        QStringList names;
        for (const auto& row : *driver.ParamManager().Items())
        {
            if (row->IsRead())
            {
                names << row->Name();
            }
        }
        return names;
    };
    EXPECT_EQ(ticked(), QStringList{"ro"});
    // "全部" shows every row and keeps those ticks; the rows are the store's own.
    Filter(QStringLiteral("全部"));
    EXPECT_EQ(page->ServoModel().rowCount(), 5);
    EXPECT_EQ(page->ServoModel().RowAt(0), driver.ParamManager().Items()->at(0));
    EXPECT_EQ(ticked(), QStringList{"ro"});
    // Nothing marked: both grids empty.
    Filter(QStringLiteral("导入差异"));
    EXPECT_EQ(page->ServoModel().rowCount(), 0);
    EXPECT_EQ(page->SdoModel().rowCount(), 0);

    // The header check box ticks every row of the store, also those the filter hides.
    auto* header = page->findChild<CheckHeaderView*>(QStringLiteral("chkSelAll"));
    ASSERT_NE(header, nullptr);
    header->SetChecked(true);
    page->CheckBoxSelAll_Click();
    EXPECT_EQ(ticked().size(), 5);
}

TEST_F(UcServoParamTest, CellsShowCodesAndSubIndicesAndOnlyWritableRowsHaveABox)
{
    driver.set_CommOK(true);
    Build();
    HideInvalid()->click(); // all SDO rows
    const RowListModel& servo = page->ServoModel();
    const RowListModel& sdo = page->SdoModel();
    EXPECT_EQ(servo.data(servo.index(0, servo.ColumnOf(ParamColumn::Code)), Qt::DisplayRole),
              QStringLiteral("0x002A"));
    EXPECT_EQ(sdo.data(sdo.index(0, sdo.ColumnOf(ParamColumn::Index)), Qt::DisplayRole),
              QStringLiteral("0x7005 [0]"));
    EXPECT_EQ(sdo.data(sdo.index(1, sdo.ColumnOf(ParamColumn::Index)), Qt::DisplayRole),
              QStringLiteral("0x7006 [5]"));
    const int set = servo.ColumnOf(ParamColumn::ValSet);
    EXPECT_TRUE(servo.flags(servo.index(1, set)) & Qt::ItemIsEditable);
    EXPECT_FALSE(servo.flags(servo.index(3, set)) & Qt::ItemIsEditable) << "read-only row";
    // The invalid SDO row is disabled as a whole.
    EXPECT_EQ(sdo.flags(sdo.index(1, sdo.ColumnOf(ParamColumn::ValSet))), Qt::NoItemFlags);
    // Typing into the box stores the set value; the clear button empties it once.
    auto& model = page->ServoModel();
    ASSERT_TRUE(model.setData(model.index(1, set), QStringLiteral("12"), Qt::EditRole));
    EXPECT_EQ(model.RowAt(1)->ValSet(), QStringLiteral("12"));
    EXPECT_FALSE(model.setData(model.index(3, set), QStringLiteral("12"), Qt::EditRole));
    QSignalSpy changed(model.RowAt(1).get(), &ViewModelBase::PropertyChanged);
    page->ButtonDelVal_Click(model.index(1, set));
    page->ButtonDelVal_Click(model.index(1, set));
    EXPECT_EQ(model.RowAt(1)->ValSet(), QString());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(UcServoParamTest, TheGridsFollowAReplacedRowListAndNeverKeepStaleRows)
{
    driver.set_CommOK(true);
    Build();
    Motor_ParamManager& store = driver.ParamManager();
    const Motor_ParameterSnapshot fresh =
        List({Row(0x2001, "set", "设定"), Row(0x2005, "set2", "设定"), Row(0x3000, "ro", "只读")});
    // Live: the new list itself.
    store.set_Items(fresh);
    QApplication::processEvents();
    EXPECT_EQ(page->ServoModel().Rows(), fresh);
    // A copy is filtered again from the new rows: none of the old row objects stay.
    Filter(QStringLiteral("设定"));
    const Motor_ParameterSnapshot upload =
        List({Row(0x2001, "set", "设定"), Row(0x2009, "set9", "设定")});
    store.set_Items(upload);
    QApplication::processEvents();
    EXPECT_EQ(page->ServoSource(), UcServoParam::Source::Copy);
    ASSERT_EQ(page->ServoModel().rowCount(), 2);
    EXPECT_EQ(page->ServoModel().RowAt(0), upload->at(0));
    EXPECT_EQ(page->ServoModel().RowAt(1), upload->at(1));
    // The SDO copy of the filter drops invalid rows of the new list too.
    store.set_SDOs(List({Row(0x7005, "mode", "RW", DATA_TYPE::U8, 0, true),
                         Row(0x7018, "current", "RW", DATA_TYPE::F32)}));
    QApplication::processEvents();
    EXPECT_EQ(Names(page->SdoModel()), QStringList{"current"});
}

TEST_F(UcServoParamTest, RowChangesFromAnotherThreadRepaintWhileShownAndCatchUpAfterHiding)
{
    driver.set_CommOK(true);
    Build();
    Show();
    RowListModel& model = page->ServoModel();
    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
    // Many changes of several rows from a receive-like thread arrive as few announcements.
    std::thread writer([rows = driver.ParamManager().Items()] {
        for (int i = 0; i < 50; ++i)
        {
            rows->at(1)->set_Value(QString::number(i));
            rows->at(3)->set_Value(QString::number(-i));
        }
    });
    writer.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.ChangesSeen() >= 100; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 1; }, 10000));
    EXPECT_LT(spy.count(), 100);
    const QModelIndex first = spy.at(0).at(0).toModelIndex();
    EXPECT_LE(first.row(), 1);
    EXPECT_EQ(model.data(model.index(1, model.ColumnOf(ParamColumn::Value)), Qt::DisplayRole),
              QStringLiteral("49"));

    // Hidden: changes only mark the grid; showing it again announces once.
    page->hide();
    spy.clear();
    std::thread([rows = driver.ParamManager().Items()] { rows->at(2)->set_Value("x"); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.Stale(); }, 10000));
    QTest::qWait(2 * RowListModel::kFlushMs);
    EXPECT_EQ(spy.count(), 0);
    page->show();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(model.Stale());
}

TEST_F(UcServoParamTest, TheTimedReadControlsFollowTheStoreBothWays)
{
    Build();
    Motor_ParamManager& store = driver.ParamManager();
    auto* interval = page->findChild<QComboBox*>(QStringLiteral("cboInvTime"));
    auto* autoRead = page->findChild<QCheckBox*>(QStringLiteral("chkAuto"));
    // 1000 is selected before the binding, which then shows the store's 500 and writes nothing.
    EXPECT_EQ(interval->currentText(), QStringLiteral("500"));
    EXPECT_EQ(store.ReadInvMs(), QStringLiteral("500"));
    EXPECT_EQ(interval->count(), 9);
    store.set_ReadInvMs(QStringLiteral("300"));
    QApplication::processEvents();
    EXPECT_EQ(interval->currentText(), QStringLiteral("300"));
    emit interval->activated(interval->findText(QStringLiteral("800")));
    EXPECT_EQ(store.ReadInvMs(), QStringLiteral("800"));

    autoRead->click();
    EXPECT_TRUE(store.AutoRead());
    store.set_AutoRead(false);
    QApplication::processEvents();
    EXPECT_FALSE(autoRead->isChecked());
}

TEST_F(UcServoParamTest, WriteAllWithAnEmptyTableReportsFailureWithFourCounts)
{
    driver.ParamManager().set_Items(List({}));
    Build();
    page->ButtonWriteAll_Click();
    EXPECT_TRUE(page->BulkRunning());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !prompts.empty(); }, 10000));
    EXPECT_FALSE(page->BulkRunning());
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Title, QStringLiteral("参数"));
    EXPECT_EQ(prompts[0].Info, QStringLiteral("写入差异参数失败!"));
    // The SDO rows have no set value: written 0, succeeded 0, and that table is fine.
    EXPECT_EQ(prompts[0].Remark,
              QStringLiteral("伺服参数:\t 写入:0, 成功: 0\r\nSDO参数:\t 写入:0, 成功: 0"));
    EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Error);
    EXPECT_EQ(prompts[0].Buttons, WinPrompt::Buttons::OK);
}

TEST_F(UcServoParamTest, DuringATraceTheBulkButtonsAndRestoreDoNothing)
{
    Build();
    Show();
    driver.set_IsTrace(true);
    page->ButtonReadProp_Click();
    page->ButtonReadAll_Click();
    page->ButtonSdoReadAll_Click();
    page->ButtonWriteAll_Click();
    page->ButtonRestore_Click();
    EXPECT_FALSE(page->BulkRunning());
    EXPECT_FALSE(page->ReadInfoColour().has_value()) << "not even the white of a start";
    EXPECT_TRUE(prompts.empty());
}

} // namespace

// Import and export of parameter workbooks: the dialogs, the remembered file, the marks and the
// filter an import leaves, and exports that fail without losing the old file.
namespace {

const QString kPathSection = QStringLiteral("Path");
const QString kServoParam = QStringLiteral("Servo_Param");

QString StoredPath()
{
    return Global::ReadSettingText(kPathSection, kServoParam, QStringLiteral("<none>"))
        .value_or(QString());
}

// A workbook row as an edited file holds it: code, name and the value in VDef.
Motor_ParameterPtr FileRow(std::uint16_t code, const QString& name, const QString& vdef)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_sCode(QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0')));
    row->set_Code(code);
    row->set_Name(name);
    row->set_VDef(vdef);
    return row;
}

class UcServoParamFilesTest : public UcServoParamTest
{
protected:
    void SetUp() override
    {
        UcServoParamTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // The SDO rows a workbook may change carry "写" in their permission.
        const Motor_ParameterSnapshot sdos = driver.ParamManager().SDOs();
        sdos->at(0)->set_Prop(QStringLiteral("读写")); // 0x7005, the run mode
        sdos->at(2)->set_Prop(QStringLiteral("读写"));
        Global::SaveSettingText(kPathSection, kServoParam, dir.path());
        Global::LogLines().Clear();
        driver.set_CommOK(true);
        Build();
        Show();
    }
    void TearDown() override
    {
        Global::SetClockForTest({});
        FileReplace::SetSyncFailureForTest(false);
    }
    QString File(const QString& name) const { return dir.filePath(name); }
    Motor_ParameterPtr Servo(int i) { return driver.ParamManager().Items()->at(i); }
    Motor_ParameterPtr Sdo(int i) { return driver.ParamManager().SDOs()->at(i); }
    QString FilterText() const
    {
        return page->findChild<QComboBox*>(QStringLiteral("cboFilter"))->currentText();
    }
    void Import(const QString& path)
    {
        chosen = path;
        page->findChild<QAbstractButton*>(QStringLiteral("btnImport"))->click();
    }
    void Export(const QString& path)
    {
        chosen = path;
        page->findChild<QAbstractButton*>(QStringLiteral("btnExport"))->click();
    }
    static void WriteWorkbook(const QString& path, const Motor_ParameterList& svr,
                              const Motor_ParameterList& sdo)
    {
        QString error;
        ASSERT_TRUE(Workbook::Save(path,
                                   {ParamWorkbook::ToSheet(Motor_ParamManager::kServoSheet, svr),
                                    ParamWorkbook::ToSheet(Motor_ParamManager::kSdoSheet, sdo)},
                                   XlsxWriter::Existing::Replace, error))
            << error.toStdString();
    }

    QTemporaryDir dir;
};

TEST_F(UcServoParamFilesTest, AnExportReimportsWithNoDifferenceAndBothDialogsRememberTheFile)
{
    Global::SetClockForTest([] { return QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)); });
    driver.Data.MotorStatus.set_ModelText(QStringLiteral("VQ/IS:60\n"));
    const QString path = File(QStringLiteral("PRM_VQIS60_20250102_030405.xlsx"));
    Export(path);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].Kind, FileDialogRequest::Mode::Save);
    EXPECT_EQ(dialogs[0].Title, QStringLiteral("Export to Excel File"));
    EXPECT_EQ(dialogs[0].Filters, QStringList{QStringLiteral("Excel File (*.xlsx)")});
    EXPECT_EQ(dialogs[0].Folder, dir.path());
    // The model text of the click, without its separators and control characters.
    EXPECT_EQ(dialogs[0].Name, QStringLiteral("PRM_VQIS60_20250102_030405.xlsx"));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Title, QStringLiteral("参数"));
    EXPECT_EQ(prompts[0].Info, QStringLiteral("导出所有参数成功!"));
    EXPECT_EQ(prompts[0].Remark, path);
    EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Info);
    EXPECT_EQ(prompts[0].Buttons, WinPrompt::Buttons::OK);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(StoredPath(), QDir::toNativeSeparators(path));

    // Marks of an earlier import go; the filter of the page before is replaced.
    Filter(QStringLiteral("只读"));
    Servo(1)->set_ValSet(QStringLiteral("5"));
    Sdo(2)->set_ValSet(QStringLiteral("5"));
    Import(path);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].Kind, FileDialogRequest::Mode::Open);
    EXPECT_EQ(dialogs[1].Title, QStringLiteral("Open Servo Parameter file"));
    EXPECT_EQ(dialogs[1].Filters, QStringList{QStringLiteral("Excel File (*.xlsx *.csv)")});
    EXPECT_EQ(dialogs[1].Folder, dir.path());
    const QString text = QStringLiteral("参数导入: 伺服:1个, SDO:1个, 差异参数: 伺服:0个, SDO:0个");
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].Title, QStringLiteral("参数"));
    EXPECT_EQ(prompts[1].Info, QStringLiteral("导入所有参数"));
    EXPECT_EQ(prompts[1].Remark, text);
    EXPECT_EQ(prompts[1].Icon, WinPrompt::ShowIcon::Success);
    EXPECT_TRUE(Global::LogLines().Lines().last().contains(text));
    EXPECT_EQ(FilterText(), QStringLiteral("全部"));
    EXPECT_EQ(page->ServoModel().rowCount(), 5);
    EXPECT_EQ(Names(page->SdoModel()), (QStringList{"mode", "poles"}));
    // Every servo row is in the file; the SDO row without "写" is left as it was.
    for (const Motor_ParameterPtr& row : *driver.ParamManager().Items())
    {
        EXPECT_EQ(row->Color(), ParamImport::kFoundColor) << row->Name().toStdString();
        EXPECT_EQ(row->ValSet().value_or(QString()), QString());
    }
    EXPECT_EQ(Sdo(0)->Color(), ParamImport::kFoundColor);
    EXPECT_EQ(Sdo(1)->Color(), Motor_Parameter::kColorUnchanged);
    EXPECT_EQ(Sdo(2)->ValSet().value_or(QString()), QString());
}

TEST_F(UcServoParamFilesTest, AnEditedFileMarksItsDifferencesAndASecondImportResetsOnlyItsRows)
{
    WriteWorkbook(File(QStringLiteral("edited.xlsx")),
                  {FileRow(0x2001, QStringLiteral("set"), QStringLiteral("2")),
                   FileRow(42, QStringLiteral("cfg"), QStringLiteral("9")),
                   FileRow(0x2002, QStringLiteral("RW"), QStringLiteral("9"))},
                  {FileRow(0x7005, QStringLiteral("mode"), QStringLiteral("5")),
                   FileRow(0x7017, QStringLiteral("poles"), QStringLiteral("abc"))});
    Import(File(QStringLiteral("edited.xlsx")));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Remark,
              QStringLiteral("参数导入: 伺服:1个, SDO:1个, 差异参数: 伺服:1个, SDO:1个"));
    // Only the marked rows show, ready for write all.
    EXPECT_EQ(FilterText(), QStringLiteral("导入差异"));
    EXPECT_EQ(Names(page->ServoModel()), QStringList{"set"});
    EXPECT_EQ(Names(page->SdoModel()), QStringList{"poles"});
    EXPECT_EQ(Servo(1)->ValSet(), QStringLiteral("2"));
    EXPECT_EQ(Servo(1)->Color(), ParamImport::kDifferColor);
    EXPECT_EQ(Servo(0)->Color(), ParamImport::kFoundColor) << "named, not compared";
    EXPECT_EQ(Servo(2)->Color(), Motor_Parameter::kColorUnchanged) << "the name differs in case";
    EXPECT_EQ(Sdo(2)->ValSet(), QStringLiteral("abc"));
    EXPECT_EQ(Sdo(0)->ValSet().value_or(QString()), QString()) << "the run mode is never marked";

    // A csv file holds servo rows only: it resets the row it names and leaves the SDO mark.
    QFile csv(File(QStringLiteral("again.csv")));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("sCode,Name,VDef\r\n0x2001,set,1.0\r\n");
    csv.close();
    Import(csv.fileName());
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].Remark,
              QStringLiteral("参数导入: 伺服:1个, SDO:0个, 差异参数: 伺服:0个, SDO:0个"));
    EXPECT_EQ(FilterText(), QStringLiteral("全部"));
    EXPECT_EQ(Servo(1)->ValSet().value_or(QString()), QString());
    EXPECT_EQ(Servo(1)->Color(), ParamImport::kFoundColor);
    EXPECT_EQ(Sdo(2)->ValSet(), QStringLiteral("abc"));
    EXPECT_EQ(Sdo(2)->Color(), ParamImport::kDifferColor);
}

// One servo cell that does not read drops the servo sheet (a sheet is taken whole or not at all):
// the notice says which sheet and why with the warning icon, the servo rows keep what the user
// typed, and the SDO sheet's difference is marked in the imported colour, not in the colour of
// the write the drive confirmed before.
TEST_F(UcServoParamFilesTest, AnUnreadableServoCellIsNamedWithAWarningAndTheRestIsMarkedAsImported)
{
    Servo(1)->set_ValSet(QStringLiteral("7"));
    Sdo(2)->set_Prop(QStringLiteral("读写"));
    Sdo(2)->set_SetColor(Motor_Parameter::kColorVerified);
    WorkbookSheet servo = ParamWorkbook::ToSheet(
        Motor_ParamManager::kServoSheet,
        Motor_ParameterList{FileRow(0x2001, QStringLiteral("set"), QStringLiteral("2"))});
    const auto maximum = Motor_ParamManager::Columns().indexOf(QStringLiteral("Maximum"));
    servo.rows[1][static_cast<size_t>(maximum)] = WorkbookCell::FromText(QStringLiteral("abc"));
    const QString path = File(QStringLiteral("damaged.xlsx"));
    QString error;
    ASSERT_TRUE(Workbook::Save(
        path,
        {servo, ParamWorkbook::ToSheet(Motor_ParamManager::kSdoSheet,
                                       Motor_ParameterList{FileRow(0x7017, QStringLiteral("poles"),
                                                                   QStringLiteral("9"))})},
        XlsxWriter::Existing::Replace, error))
        << error.toStdString();

    Import(path);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Info, QStringLiteral("导入所有参数"));
    EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Warning);
    EXPECT_EQ(prompts[0].Remark,
              QStringLiteral("参数导入: 伺服:0个, SDO:1个, 差异参数: 伺服:0个, SDO:1个\n"
                             "打开伺服参数表错误! row 2, column Maximum: \"abc\" is not a "
                             "number"));
    EXPECT_EQ(Servo(1)->ValSet(), QStringLiteral("7")) << "its sheet was not read";
    EXPECT_EQ(Servo(1)->Color(), Motor_Parameter::kColorUnchanged);
    EXPECT_EQ(Sdo(2)->ValSet(), QStringLiteral("9"));
    EXPECT_EQ(Sdo(2)->Color(), ParamImport::kDifferColor);
    EXPECT_EQ(Sdo(2)->SetColor(), ParamImport::kImportedSetColor);
    // As the grid shows it: the set value in the imported colour.
    ASSERT_EQ(Names(page->SdoModel()), QStringList{"poles"});
    const QModelIndex setValue =
        page->SdoModel().index(0, page->SdoModel().ColumnOf(ParamColumn::ValSet));
    EXPECT_EQ(page->SdoModel().data(setValue, Qt::ForegroundRole).value<QColor>(),
              QColor::fromRgba(ParamImport::kImportedSetColor));

    // Neither sheet reads: nothing changes, and the notice says why.
    const QString csv = File(QStringLiteral("bad.csv"));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("sCode,Name,Maximum\r\n0x2001,set,abc\r\n");
    file.close();
    Import(csv);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].Info, QStringLiteral("导入所有参数失败!"));
    EXPECT_EQ(prompts[1].Icon, WinPrompt::ShowIcon::Warning);
    EXPECT_TRUE(prompts[1].Remark.startsWith(QStringLiteral("打开伺服参数表错误! ")))
        << prompts[1].Remark.toStdString();
    EXPECT_EQ(Sdo(2)->ValSet(), QStringLiteral("9"));
    EXPECT_EQ(Servo(1)->ValSet(), QStringLiteral("7"));
}

TEST_F(UcServoParamFilesTest, AFailedExportKeepsTheOldFileAndTheRememberedFile)
{
    const QString remembered = StoredPath();
    const QString path = File(QStringLiteral("old.xlsx"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old workbook");
    old.close();
    struct Case
    {
        const char* name;
        QString path;
        bool syncFails;
    };
    const Case cases[] = {
        {"the disk refuses the data", path, true},
        {"a folder that does not exist", File(QStringLiteral("gone/new.xlsx")), false},
        {"a type the writer does not know", File(QStringLiteral("new.txt")), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        prompts.clear();
        FileReplace::SetSyncFailureForTest(c.syncFails);
        Export(c.path);
        FileReplace::SetSyncFailureForTest(false);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].Info, QStringLiteral("导出所有参数失败!"));
        EXPECT_EQ(prompts[0].Remark, c.path);
        EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Info);
        EXPECT_EQ(StoredPath(), remembered);
    }
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the old workbook"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.xlsx"})
        << "no temporary file left behind";
    // The same export on a healthy disk replaces the old file.
    Export(path);
    EXPECT_EQ(prompts.back().Info, QStringLiteral("导出所有参数成功!"));
    EXPECT_EQ(Workbook::FormatOf(path), Workbook::Format::Xlsx);
    Motor_ParameterList svr;
    Motor_ParameterList sdo;
    EXPECT_TRUE(Motor_ParamManager::OpenExcel(path, svr, sdo));
    EXPECT_EQ(svr.size(), 5u);
    EXPECT_EQ(sdo.size(), 3u);
}

TEST_F(UcServoParamFilesTest, CancelledDialogsUnreadableFilesAndAHiddenPageChangeNothing)
{
    Servo(1)->set_ValSet(QStringLiteral("7"));
    const auto untouched = [this] {
        EXPECT_EQ(Servo(1)->ValSet(), QStringLiteral("7"));
        EXPECT_EQ(Servo(1)->Color(), Motor_Parameter::kColorUnchanged);
    };
    // Cancelled, or a blank name typed into the save dialog.
    Import(QString());
    Export(QString());
    Export(QStringLiteral("   "));
    EXPECT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(StoredPath(), dir.path());
    untouched();
    EXPECT_TRUE(prompts.empty());

    // A file that is no workbook is remembered (it was chosen), read, and changes nothing.
    const QString bad = File(QStringLiteral("bad.xlsx"));
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PK this is no workbook");
    file.close();
    Import(bad);
    EXPECT_EQ(StoredPath(), QDir::toNativeSeparators(bad));
    untouched();
    // The user learns why, with the warning icon.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Info, QStringLiteral("导入所有参数失败!"));
    EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Warning);
    EXPECT_TRUE(prompts[0].Remark.startsWith(QStringLiteral("打开伺服参数表错误! ")))
        << prompts[0].Remark.toStdString();
    prompts.clear();
    // The next dialog opens in that file's folder; once the folder is gone, at its own default.
    Import(QString());
    EXPECT_EQ(dialogs.back().Folder, dir.path());
    Global::SaveSettingText(kPathSection, kServoParam, File(QStringLiteral("gone/x.xlsx")));
    Import(QString());
    EXPECT_EQ(dialogs.back().Folder, QString());
    // A bare file name has no folder: the executable's.
    Global::SaveSettingText(kPathSection, kServoParam, QStringLiteral("x.xlsx"));
    Export(QString());
    EXPECT_EQ(dialogs.back().Folder, QDir(QCoreApplication::applicationDirPath()).absolutePath());

    // Not in a shown window: no dialog at all.
    const size_t asked = dialogs.size();
    page->hide();
    page->ButtonOpen_Click();
    page->ButtonExport_Click();
    EXPECT_EQ(dialogs.size(), asked);
    untouched();
}

// The exported file as another program sees it: it opens in openpyxl with both sheets, a value
// edited there comes back marked, and where LibreOffice is installed it converts the file
// without a repair.
TEST_F(UcServoParamFilesTest, TheExportOpensInOpenpyxlAndAnEditThereComesBackMarked)
{
    VANTRIQ_REQUIRE_OPENPYXL(python);
    Servo(1)->set_Value(QStringLiteral("1.5"));
    const QString path = File(QStringLiteral("ours.xlsx"));
    Export(path);
    ASSERT_EQ(prompts.size(), 1u);
    ASSERT_EQ(prompts[0].Info, QStringLiteral("导出所有参数成功!"));
    const QString edit = QStringLiteral("import sys, openpyxl\n"
                                        "wb = openpyxl.load_workbook(sys.argv[1])\n"
                                        "print(','.join(ws.title for ws in wb.worksheets))\n"
                                        "ws = wb['伺服参数']\n"
                                        "head = [c.value for c in ws[1]]\n"
                                        "print(len(head))\n"
                                        "for row in ws.iter_rows(min_row=2):\n"
                                        "    if row[head.index('Name')].value == 'set':\n"
                                        "        print(row[head.index('VDef')].value)\n"
                                        "        row[head.index('VDef')].value = '1.75'\n"
                                        "wb.save(sys.argv[1])\n");
    const QStringList out = QString::fromUtf8(RunPython(python, edit, {path})).split('\n');
    ASSERT_GE(out.size(), 3);
    EXPECT_EQ(out[0], QStringLiteral("伺服参数,SDO参数"));
    EXPECT_EQ(out[1], QString::number(Motor_ParamManager::Columns().size()));
    EXPECT_EQ(out[2], QStringLiteral("1.5")) << "the current value travels in VDef";

    Import(path);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].Remark,
              QStringLiteral("参数导入: 伺服:1个, SDO:1个, 差异参数: 伺服:1个, SDO:0个"));
    EXPECT_EQ(Servo(1)->ValSet(), QStringLiteral("1.75"));

    const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (office.isEmpty())
    {
        std::cout << "[ NOTE     ] no soffice on PATH: the LibreOffice conversion did not run\n";
        return;
    }
    Export(File(QStringLiteral("fresh.xlsx")));
    QProcess convert;
    convert.setWorkingDirectory(dir.path());
    convert.start(office, {QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                           QStringLiteral("csv"), QStringLiteral("--outdir"), dir.path(),
                           File(QStringLiteral("fresh.xlsx"))});
    ASSERT_TRUE(convert.waitForFinished(120000));
    EXPECT_EQ(convert.exitCode(), 0);
    EXPECT_FALSE(convert.readAllStandardError().contains("repair"));
    EXPECT_TRUE(QFileInfo::exists(File(QStringLiteral("fresh.csv"))));
}

} // namespace
