#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>

#include "DriveSimPage.h"
#include "GridCells.h"
#include "core/TickMs.h"
#include "formats/Workbook.h"
#include "stores/ParamImport.h"
#include "stores/ParamWorkbook.h"
#include "ui/device/RowListModel.h"
#include "ui/device/UcServoParam.h"
#include "ui/template/WinTemplate.h"

// The CAN parameter page against the simulated drive: single writes verified by their
// read-back (also while the data thread reads on its own), single reads, the summary of write
// all, restore defaults behind its question, and read attributes against a silent drive.
namespace {
class UcServoParamSimTest : public DriveSimPage
{
protected:
    void Open()
    {
        page = new UcServoParam(
            driver, nullptr,
            [this](QWidget*, const PromptRequest& request,
                   std::function<void(WinPrompt::Result)> done) {
                prompts.push_back(request);
                if (done)
                {
                    done(answer);
                }
            },
            [this](QWidget*, const FileDialogRequest&, std::function<void(const QString&)> done) {
                done(chosen);
            });
        window = std::make_unique<WinTemplate>(page, QStringLiteral("参数设置"), 800, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        if (page != nullptr)
        {
            EXPECT_TRUE(QTest::qWaitFor(
                [this] { return !page->BulkRunning() && page->WritesRunning() == 0; },
                kLongWaitMs));
        }
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
        DriveSimPage::TearDown();
    }
    // The first servo row the page shows that is a writable number with a range.
    int SettableRow() const
    {
        const RowListModel& model = page->ServoModel();
        for (int r = 0; r < model.rowCount(); ++r)
        {
            const Motor_ParameterPtr row = model.RowAt(r);
            // A maximum below the type's own, so one more still travels as that number.
            if (row->Prop() == QStringLiteral("设定") && row->Type() == DATA_TYPE::U8 &&
                row->Minimum() < row->Maximum() && row->Maximum() < 255)
            {
                return r;
            }
        }
        return -1;
    }
    // Types the set value and presses Enter in the row's box; waits for the write to end.
    void Enter(int r, const QString& text)
    {
        RowListModel& model = page->ServoModel();
        model.RowAt(r)->set_ValSet(text);
        page->TextBoxVset_KeyDown(QStringLiteral("Svr"),
                                  model.index(r, model.ColumnOf(ParamColumn::ValSet)));
        ASSERT_TRUE(QTest::qWaitFor([this] { return page->WritesRunning() == 0; }, kLongWaitMs));
    }

    UcServoParam* page = nullptr;
    std::unique_ptr<WinTemplate> window;
    std::vector<PromptRequest> prompts;
    WinPrompt::Result answer = WinPrompt::Result::OK;
    // The file the user picks in a file dialog.
    QString chosen;
};

TEST_F(UcServoParamSimTest, EnterWritesTheSetValueAndColoursItByTheReadBack)
{
    // The data thread reads the ticked rows every 200 ms meanwhile: the engine's clock runs.
    const std::uint64_t start = TickMs();
    engineClock = [start] { return kClockMs + (TickMs() - start); };
    Connect();
    driver.ParamManager().set_ReadInvMs(QStringLiteral("200"));
    driver.ParamManager().set_AutoRead(true);
    Open();
    sim->ClearReceived();
    // The writes start once the timed read is under way.
    ASSERT_TRUE(QTest::qWaitFor([this] { return Received(CANCOM_MODE::PARAM_READ).size() > 30; },
                                kLongWaitMs));
    const int r = SettableRow();
    ASSERT_GE(r, 0);
    const Motor_ParameterPtr row = page->ServoModel().RowAt(r);
    const long inRange = std::lround((row->Minimum() + row->Maximum()) / 2);

    std::vector<std::pair<bool, bool>> updates;
    driver.OnParamUpdate.Add(page, [&updates](bool svr, bool sdo) {
        updates.push_back({svr, sdo});
    });
    struct Case
    {
        QString Set;
        std::uint32_t Colour;
    };
    const Case cases[] = {
        {QString::number(inRange), Motor_Parameter::kColorVerified},
        // Beyond the range (the upload gives it in single precision): the drive refuses the
        // write, nothing is read back.
        {QString::number(std::lround(row->Maximum()) + 1), Motor_Parameter::kColorFailed},
        {QString::number(inRange + 1), Motor_Parameter::kColorVerified},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Set.toStdString());
        row->set_SetColor(Motor_Parameter::kColorUnchanged);
        Enter(r, c.Set);
        EXPECT_EQ(row->SetColor(), c.Colour);
        // The set value stays in the box.
        EXPECT_EQ(row->ValSet(), c.Set);
    }
    EXPECT_EQ(row->Value(), QString::number(inRange + 1));
    // Each write raised the servo update; the page's read button shows it.
    EXPECT_EQ(updates, (std::vector<std::pair<bool, bool>>(3, {true, false})));
    EXPECT_EQ(page->ReadInfoColour(), UcServoParam::kGreen);
    // The row is selected in the servo grid.
    auto* grid = page->findChild<QTableView*>(QStringLiteral("dtgParm"));
    ASSERT_EQ(grid->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(grid->selectionModel()->selectedRows()[0].row(), r);
    driver.ParamManager().set_AutoRead(false);
}

TEST_F(UcServoParamSimTest, DoubleClickReadsTheSelectedRowAndATraceBlocksReadAndWrite)
{
    Connect();
    Open();
    const int r = SettableRow();
    ASSERT_GE(r, 0);
    const Motor_ParameterPtr row = page->ServoModel().RowAt(r);
    auto* grid = page->findChild<QTableView*>(QStringLiteral("dtgParm"));
    grid->selectRow(r);
    sim->ClearReceived();
    page->DataGrid_DoubleTapped(grid);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Received(CANCOM_MODE::PARAM_READ).empty(); },
                                kLongWaitMs));
    const auto reads = Received(CANCOM_MODE::PARAM_READ);
    ASSERT_EQ(reads.size(), 1u);

    // During a trace: no read, no write, and the box keeps its text.
    driver.set_IsTrace(true);
    sim->ClearReceived();
    row->set_ValSet(QStringLiteral("3"));
    row->set_SetColor(Motor_Parameter::kColorUnchanged);
    page->DataGrid_DoubleTapped(grid);
    page->TextBoxVset_KeyDown(
        QStringLiteral("Svr"),
        page->ServoModel().index(r, page->ServoModel().ColumnOf(ParamColumn::ValSet)));
    EXPECT_EQ(page->WritesRunning(), 0);
    // A read sent anyway would be back long before this.
    QTest::qWait(300);
    EXPECT_TRUE(Received(CANCOM_MODE::PARAM_READ).empty());
    EXPECT_TRUE(Received(CANCOM_MODE::PARAM_WRITE).empty());
    EXPECT_EQ(row->ValSet(), QStringLiteral("3"));
    EXPECT_EQ(row->SetColor(), Motor_Parameter::kColorUnchanged);
    driver.set_IsTrace(false);
}

TEST_F(UcServoParamSimTest, WriteAllSummarisesBothTables)
{
    Connect();
    Open();
    // Nothing set anywhere: success and four zeros.
    page->ButtonWriteAll_Click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return prompts.size() == 1; }, kLongWaitMs));
    EXPECT_EQ(prompts[0].Info, QStringLiteral("写入差异参数成功!"));
    EXPECT_EQ(prompts[0].Remark,
              QStringLiteral("伺服参数:\t 写入:0, 成功: 0\r\nSDO参数:\t 写入:0, 成功: 0"));
    EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Success);

    // One good and one refused servo value: counted, and the verified one gives up its value.
    const int r = SettableRow();
    ASSERT_GE(r, 0);
    const Motor_ParameterPtr good = page->ServoModel().RowAt(r);
    good->set_ValSet(QString::number(std::lround(good->Minimum())));
    Motor_ParameterPtr bad;
    for (int i = r + 1; i < page->ServoModel().rowCount() && !bad; ++i)
    {
        const Motor_ParameterPtr row = page->ServoModel().RowAt(i);
        if (row->Prop() == QStringLiteral("设定") && row->Type() == DATA_TYPE::U8 &&
            row->Minimum() < row->Maximum() && row->Maximum() < 255)
        {
            bad = row;
        }
    }
    ASSERT_TRUE(bad);
    bad->set_ValSet(QString::number(std::lround(bad->Maximum()) + 1));
    page->ButtonWriteAll_Click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return prompts.size() == 2; }, kLongWaitMs));
    EXPECT_EQ(prompts[1].Info, QStringLiteral("写入差异参数失败!"));
    EXPECT_EQ(prompts[1].Remark,
              QStringLiteral("伺服参数:\t 写入:2, 成功: 1\r\nSDO参数:\t 写入:0, 成功: 0"));
    EXPECT_EQ(prompts[1].Icon, WinPrompt::ShowIcon::Error);
    EXPECT_EQ(good->ValSet(), QString());
    EXPECT_EQ(bad->SetColor(), Motor_Parameter::kColorFailed);
}

TEST_F(UcServoParamSimTest, RestoreSendsOnlyItsOperationAfterYes)
{
    Connect();
    Open();
    sim->ClearReceived();
    answer = WinPrompt::Result::No;
    page->ButtonRestore_Click();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Title, QStringLiteral("确认"));
    EXPECT_EQ(prompts[0].Info, QStringLiteral("要恢复默认参数吗?"));
    EXPECT_EQ(prompts[0].Buttons, WinPrompt::Buttons::YesNo);
    EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Query);

    answer = WinPrompt::Result::Yes;
    page->ButtonRestore_Click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Received(CANCOM_MODE::PARAM_WRITE).empty(); },
                                kLongWaitMs));
    QTest::qWait(200);
    std::vector<drivesim::Received> writes;
    for (const drivesim::Received& r : sim->ReceivedLog())
    {
        if (r.What == drivesim::Received::Kind::Frame &&
            r.Type == static_cast<int>(CANCOM_MODE::PARAM_WRITE))
        {
            writes.push_back(r);
        }
    }
    ASSERT_EQ(writes.size(), 1u) << "the No sent nothing, the Yes one frame";
    EXPECT_EQ(writes[0].Aux & 3, static_cast<int>(PARAM_OPER::RESTORE));
    EXPECT_EQ(writes[0].DeviceId, kDrive);
    ASSERT_EQ(writes[0].Data.size(), 8u);
    EXPECT_EQ(writes[0].Data[0] | writes[0].Data[1], 0) << "code 0";
    EXPECT_EQ(std::vector<std::uint8_t>(writes[0].Data.begin() + 4, writes[0].Data.end()),
              std::vector<std::uint8_t>(4, 0));
}

TEST_F(UcServoParamSimTest, ReadAttributesFillsTheLiveGridWithTheUploadAndASilentDriveTurnsItRed)
{
    Connect();
    Open();
    const Motor_ParameterSnapshot before = driver.ParamManager().Items();
    page->ButtonReadProp_Click();
    EXPECT_EQ(page->ReadInfoColour(), UcServoParam::kWhite);
    EXPECT_TRUE(page->BulkRunning());
    for (const char* name : {"btnReadInfo", "btnReadAll", "btnReadSdo", "btnWriteAll"})
    {
        EXPECT_FALSE(page->findChild<QWidget*>(QString::fromLatin1(name))->isEnabled()) << name;
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page->BulkRunning(); }, kLongWaitMs));
    QApplication::processEvents();
    EXPECT_EQ(page->ReadInfoColour(), UcServoParam::kGreen);
    // The grid shows the uploaded rows, which the replies now fill, not the replaced ones.
    EXPECT_NE(driver.ParamManager().Items(), before);
    EXPECT_EQ(page->ServoModel().Rows(), driver.ParamManager().Items());

    sim->SetSilent(true);
    page->ButtonReadProp_Click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page->BulkRunning(); }, kLongWaitMs));
    QApplication::processEvents();
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("btnReadInfo"))->isEnabled());
    EXPECT_EQ(page->ReadInfoColour(), UcServoParam::kRed);
}

// After the upload and after each read the user starts, the columns of both grids fit what the
// drive filled in: no value, status or description is cut off; a cell that is still too narrow
// (a reply that came after the fit) shows its whole text as its tooltip.
TEST_F(UcServoParamSimTest, AfterEveryReadBothGridsShowEveryCellWhole)
{
    Connect();
    Open();
    auto* servo = page->findChild<QTableView*>(QStringLiteral("dtgParm"));
    auto* sdo = page->findChild<QTableView*>(QStringLiteral("dtgSdo"));
    ASSERT_NE(servo, nullptr);
    ASSERT_NE(sdo, nullptr);
    for (const char* button : {"btnReadInfo", "btnReadAll", "btnReadSdo"})
    {
        SCOPED_TRACE(button);
        auto* b = page->findChild<QAbstractButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page->BulkRunning(); }, kLongWaitMs));
        QTest::qWait(RowGridModel::kFlushMs * 2);
        ASSERT_GT(page->ServoModel().rowCount(), 0);
        EXPECT_EQ(ElidedCells(servo, false), QStringList{});
        EXPECT_EQ(ElidedCells(sdo, false), QStringList{});
    }
    // A column made narrow by hand: its cells still read whole, through their tooltips.
    const int value = page->ServoModel().ColumnOf(ParamColumn::Value);
    servo->horizontalHeader()->resizeSection(value, 20);
    EXPECT_FALSE(ElidedCells(servo, false).isEmpty());
    EXPECT_EQ(ElidedCells(servo, true), QStringList{});
}

// An edited workbook imported and written: the two values that fit their type are written and
// verified, the one no U8 holds is refused with its range and never reaches the drive.
TEST_F(UcServoParamSimTest, AnImportedWorkbookIsWrittenByWriteAllAndAValueBeyondItsTypeIsNotSent)
{
    Connect();
    Open();
    QTemporaryDir dir;
    const Motor_ParameterList items = *driver.ParamManager().Items();
    const auto byName = [&items](const char* name) {
        for (const Motor_ParameterPtr& row : items)
        {
            if (row->Name() == QLatin1String(name))
            {
                return row;
            }
        }
        return Motor_ParameterPtr();
    };
    Motor_ParameterList file;
    const std::pair<const char*, const char*> edits[] = {
        {"CurKp", "0.25"}, {"LimitSpd", "3.5"}, {"PolePairs", "300"}};
    for (const auto& [name, value] : edits)
    {
        const Motor_ParameterPtr row = byName(name);
        ASSERT_NE(row, nullptr) << name;
        auto fileRow = std::make_shared<Motor_Parameter>();
        fileRow->set_sCode(row->sCode());
        fileRow->set_Code(row->Code());
        fileRow->set_Name(row->Name());
        fileRow->set_VDef(QString::fromLatin1(value));
        file.push_back(fileRow);
    }
    chosen = dir.filePath(QStringLiteral("edited.xlsx"));
    QString error;
    ASSERT_TRUE(Workbook::Save(
        chosen,
        {ParamWorkbook::ToSheet(Motor_ParamManager::kServoSheet, file),
         ParamWorkbook::ToSheet(Motor_ParamManager::kSdoSheet, Motor_ParameterList())},
        XlsxWriter::Existing::Fail, error))
        << error.toStdString();
    page->ButtonOpen_Click();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Remark,
              QStringLiteral("参数导入: 伺服:3个, SDO:0个, 差异参数: 伺服:3个, SDO:0个"));
    ASSERT_EQ(page->ServoModel().rowCount(), 3);

    sim->ClearReceived();
    page->ButtonWriteAll_Click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return prompts.size() == 2; }, kLongWaitMs));
    EXPECT_EQ(prompts[1].Info, QStringLiteral("写入差异参数失败!"));
    EXPECT_EQ(prompts[1].Remark,
              QStringLiteral("伺服参数:\t 写入:3, 成功: 2\r\nSDO参数:\t 写入:0, 成功: 0"));
    const Motor_ParameterPtr kp = byName("CurKp");
    const Motor_ParameterPtr poles = byName("PolePairs");
    // Read back in the row's display format ("0.2500000").
    EXPECT_TRUE(ParamImport::SameNumber(kp->Value().value_or(QString()), QStringLiteral("0.25")));
    EXPECT_TRUE(ParamImport::SameNumber(byName("LimitSpd")->Value().value_or(QString()),
                                        QStringLiteral("3.5")));
    EXPECT_EQ(kp->SetColor(), Motor_Parameter::kColorVerified);
    EXPECT_EQ(kp->ValSet().value_or(QString()), QString()) << "verified: the mark goes";
    EXPECT_EQ(poles->SetColor(), Motor_Parameter::kColorFailed);
    EXPECT_EQ(poles->Status(), QStringLiteral("失败-超出U8范围 0 ~ 255"));
    EXPECT_EQ(poles->ValSet(), QStringLiteral("300"));
    int writes = 0;
    for (const drivesim::Received& r : sim->ReceivedLog())
    {
        if (r.What == drivesim::Received::Kind::Frame &&
            r.Type == static_cast<int>(CANCOM_MODE::PARAM_WRITE) && r.Data.size() >= 2)
        {
            ++writes;
            EXPECT_NE(r.Data[0] | (r.Data[1] << 8), poles->Code()) << "refused before sending";
        }
    }
    EXPECT_EQ(writes, 3) << "the two values and the save";
}

} // namespace
