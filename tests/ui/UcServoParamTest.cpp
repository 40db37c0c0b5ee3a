#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "device/engine/Motor_Driver.h"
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
        page = std::make_unique<UcServoParam>(driver, nullptr,
                                              [this](QWidget*, const PromptRequest& request,
                                                     std::function<void(WinPrompt::Result)> done) {
                                                  prompts.push_back(request);
                                                  if (done)
                                                  {
                                                      done(answer);
                                                  }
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
