#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../unit/StoreTestSupport.h"
#include "EthercatPageFixture.h"
#include "GridCells.h"
#include "PopupPick.h"
#include "ShotDir.h"
#include "core/LogLineList.h"
#include "device/ethercat/EthEmergencyStop.h"
#include "formats/Workbook.h"
#include "stores/Motor_ParamManager_eth.h"
#include "stores/ParamImport.h"
#include "ui/device/RowListModel.h"
#include "ui/device/UcServoParamEth.h"
#include "ui/main/PageFactory.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/SlaveTree.h"

// The EtherCAT parameter table against three simulated slaves and a small definition table: the
// slave tree's ticked and current slaves, read-all, write-all and its summary, the single read
// and write and their integer rule, the number base, the filters, the firmware-download block,
// and the import and export of the workbook.
namespace {

using Row = Motor_Parameter_eth;

void Exec(SQLiteHelper& db, const QString& sql)
{
    auto reader = db.ExecuteQuery(sql);
    ASSERT_TRUE(reader) << sql.toStdString();
    while (reader->Read())
    {}
}

class UcServoParamEthTest : public EthercatPageTest
{
protected:
    void SetUp() override
    {
        EthercatPageTest::SetUp();
        // The definitions the page loads: a "设定" row, the restore and identity objects, a
        // read-only row, a write-only one, and a second "设定" row.
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("Config")));
        SQLiteHelper db(QStringLiteral("Config/Vantriq.db"));
        Exec(db, QStringLiteral("CREATE TABLE \"T_FunParamEth\" (\"Code\", \"SubIndex\", \"size\", "
                                "\"name\", \"Type\", \"Prop\", \"Unit\", \"Curr\", \"Default\", "
                                "\"Max\", \"Min\");"));
        Exec(db, QStringLiteral(
                     "INSERT INTO \"T_FunParamEth\" VALUES "
                     "('Pn001', '0', '2', 'PolePairs', 'U16', '设定', '', '7', '14', '50', '1'),"
                     "('1011', '1', '4', 'RestoreDefault', 'U32', '读写', '', '', '0', "
                     "'4294967295', '0'),"
                     "('1018', '1', '4', 'VendorId', 'U32', '只读', '', '', '0', '4294967295', "
                     "'0'),"
                     "('6041', '0', '2', 'Statusword', 'U16', '只读', '', '', '0', '65535', '0'),"
                     "('2160', '0', '4', 'WriteOnly', 'U32', '只写', '', '', '0', '', ''),"
                     "('Pn002', '0', '2', 'RatedCurrent', 'U16', '设定', '0.01A', '', '650', "
                     "'4000', '0');"));
        Global::LogLines().Clear();
    }

    void TearDown() override
    {
        window.reset();
        EthercatPageTest::TearDown();
    }

    // Scans as the connection page does, then ends the link watch, whose reads (0x1018:01 among
    // them) would otherwise mix into the call log on a loaded machine.
    void Connect()
    {
        EthercatPageTest::Connect();
        driver.EthLink().Stop();
        m_sim.clear_calls();
    }

    // Opens the page in its tool window, as the main window does; the message boxes and file
    // dialogs are answered here.
    void Open()
    {
        page = new UcServoParamEth(
            driver, nullptr,
            [this](QWidget*, const PromptRequest& request, std::function<void(WinPrompt::Result)>) {
                prompts.push_back(request);
            },
            [this](QWidget*, const FileDialogRequest& request,
                   std::function<void(const QString&)> done) {
                dialogs.push_back(request);
                done(fileAnswer);
            });
        const ToolPageInfo& info = PageFactory::InfoOf(ToolPage::UcServoParamEth);
        window = std::make_unique<WinTemplate>(page, QString::fromUtf8(info.Title), info.Width,
                                               info.Height);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <class T>
    T* Find(const char* name) const
    {
        return page->findChild<T*>(QString::fromLatin1(name));
    }

    void Tick(int slave, bool ticked) { TickSlave(page, slave, ticked); }

    Motor_Parameter_ethPtr RowNamed(const QString& name)
    {
        for (const Motor_Parameter_ethPtr& row : *driver.ParamManagerEth().Items())
        {
            if (row->Name() == name)
            {
                return row;
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return std::make_shared<Row>();
    }

    int ModelRowOf(const QString& name) { return page->Model().IndexOf(RowNamed(name).get()); }

    void ReadAll()
    {
        Find<QAbstractButton>("btnReadAll")->click();
        ASSERT_TRUE(driver.ParamManagerEth().WaitReadAll(10000));
        QTest::qWait(RowGridModel::kFlushMs * 2);
    }

    // Presses "写入全部" and waits for its message box.
    void WriteAll()
    {
        const size_t before = prompts.size();
        Find<QAbstractButton>("btnWriteAll")->click();
        ASSERT_TRUE(WaitUntil([&] { return prompts.size() > before; }));
        EXPECT_FALSE(page->WriteAllRunning());
        EXPECT_TRUE(Find<QAbstractButton>("btnWriteAll")->isEnabled());
    }

    // Enter in the set-value box of [in] name's row holding [in] text; waits for the exchange.
    void EnterSetValue(const QString& name, const QString& text)
    {
        RowNamed(name)->set_ValSet(text);
        page->TextBoxVset_KeyDown(
            UcServoParamEth::kSvrTag,
            page->Model().index(ModelRowOf(name), page->Model().ColumnOf(ParamColumn::ValSet)));
        ASSERT_TRUE(WaitUntil([this] { return page->ExchangesPending() == 0; }));
    }

    void DoubleTap(const QString& name)
    {
        auto* grid = Find<QTableView>("dtgParm");
        grid->selectionModel()->select(page->Model().index(ModelRowOf(name), 0),
                                       QItemSelectionModel::ClearAndSelect |
                                           QItemSelectionModel::Rows);
        page->DataGrid_DoubleTapped();
        ASSERT_TRUE(WaitUntil([this] { return page->ExchangesPending() == 0; }));
    }

    void Filter(const QString& text)
    {
        auto* box = Find<QComboBox>("cboFilter");
        box->setCurrentIndex(box->findText(text));
        page->ComboBoxFilter_DropDownClosed();
    }

    QStringList Shown() const
    {
        QStringList names;
        for (int r = 0; r < page->Model().rowCount(); ++r)
        {
            names << page->Model().RowAt(r)->Name();
        }
        return names;
    }

    std::vector<std::string> SdoCalls() const { return CallsOf("sdo_"); }

    TempWorkDir m_work;
    UcServoParamEth* page = nullptr;
    std::unique_ptr<WinTemplate> window;
    std::vector<PromptRequest> prompts;
    std::vector<FileDialogRequest> dialogs;
    QString fileAnswer;
};

// Opening: every node built ticked and then unticked by "全选"'s initial state, so nothing is
// ticked and the highest slave is current; the answering slaves gain 1..count, repeats and all.
TEST_F(UcServoParamEthTest, OpeningBuildsTheTreeUntickedWithTheLastSlaveCurrent)
{
    Connect();
    driver.EthAnsweringSlaves.Set({2});
    driver.EthTickedSlaves.Set({});
    Open();
    auto* tree = Find<SlaveTree>("slaveTree");
    ASSERT_EQ(tree->NodeCount(), 3);
    for (int node = 0; node < 3; ++node)
    {
        EXPECT_EQ(tree->NodeName(node),
                  QStringLiteral("slave%1 (Vantriq Sim Drive %1)").arg(node + 1));
        EXPECT_FALSE(tree->IsNodeTicked(node));
    }
    // isEmpty: comparing with an empty list passes a null pointer to memcmp inside Qt.
    EXPECT_TRUE(driver.EthTickedSlaves.Get().isEmpty());
    EXPECT_EQ(driver.EthCurrentSlave.load(), 3);
    EXPECT_EQ(driver.EthAnsweringSlaves.Get(), (QList<int>{2, 1, 2, 3}));
    EXPECT_EQ(Find<QLabel>("slaveCount")->text(), QStringLiteral("发现3个从站"));
    // Nothing was sent while opening; the rows come from the definitions.
    EXPECT_TRUE(SdoCalls().empty());
    EXPECT_EQ(page->Model().rowCount(), 6);
    EXPECT_EQ(RowNamed(QStringLiteral("PolePairs"))->Value(), QStringLiteral("7"));
}

TEST_F(UcServoParamEthTest, OpeningWithoutSlavesLeavesTheCurrentSlaveAlone)
{
    driver.EthCurrentSlave = 2;
    Open();
    EXPECT_EQ(Find<SlaveTree>("slaveTree")->NodeCount(), 0);
    EXPECT_EQ(Find<QLabel>("slaveCount")->text(), QStringLiteral("发现0个从站"));
    EXPECT_EQ(driver.EthCurrentSlave.load(), 2);
    EXPECT_TRUE(driver.EthAnsweringSlaves.Get().isEmpty());
}

// Tick 2, tick 1, untick 1: [2] is written to, 1 stays current and is what read-all reads.
TEST_F(UcServoParamEthTest, TicksKeepTheTickedListAndTheCurrentSlave)
{
    Connect();
    Open();
    Tick(2, true);
    Tick(1, true);
    EXPECT_EQ(driver.EthTickedSlaves.Get(), (QList<int>{2, 1}));
    EXPECT_EQ(driver.EthCurrentSlave.load(), 1);
    Tick(1, false);
    EXPECT_EQ(driver.EthTickedSlaves.Get(), QList<int>{2});
    EXPECT_EQ(driver.EthCurrentSlave.load(), 1);

    ReadAll();
    for (const std::string& call : SdoCalls())
    {
        EXPECT_EQ(call.rfind("sdo_", 0), 0u);
        EXPECT_NE(call.find(" 1 0x"), std::string::npos) << call;
    }
    RowNamed(QStringLiteral("PolePairs"))->set_ValSet(QStringLiteral("20"));
    m_sim.clear_calls();
    WriteAll();
    EXPECT_EQ(SdoCalls(), std::vector<std::string>{"sdo_iWrite 2 0x2001:00 20 -> 1"});

    // "全选" ticks every node in order (the last one becomes current) and unticks them again.
    Find<QCheckBox>("checkAll")->setChecked(true);
    EXPECT_EQ(driver.EthTickedSlaves.Get(), (QList<int>{2, 1, 3}));
    EXPECT_EQ(driver.EthCurrentSlave.load(), 3);
    Find<QCheckBox>("checkAll")->setChecked(false);
    EXPECT_TRUE(driver.EthTickedSlaves.Get().isEmpty());
}

// Read-all of the current slave: each row once, in order; "1011" as unsigned 0x1011:01,
// "1018" shown in hex; a write-only row is not read and marked failed.
TEST_F(UcServoParamEthTest, ReadAllReadsEveryRowOfTheCurrentSlave)
{
    Connect();
    Open();
    ReadAll();
    EXPECT_EQ(SdoCalls(),
              (std::vector<std::string>{"sdo_iRead 3 0x2001:00 -> 1", "sdo_uRead 3 0x1011:01 -> 1",
                                        "sdo_iRead 3 0x1018:01 -> 1", "sdo_iRead 3 0x6041:00 -> 1",
                                        "sdo_iRead 3 0x2002:00 -> 1"}));
    EXPECT_EQ(RowNamed(QStringLiteral("PolePairs"))->Value(), QStringLiteral("14"));
    EXPECT_EQ(RowNamed(QStringLiteral("PolePairs"))->Color(), UcServoParamEth::kSuccessColor);
    EXPECT_EQ(RowNamed(QStringLiteral("VendorId"))->Value(), QStringLiteral("0xABC"));
    EXPECT_TRUE(RowNamed(QStringLiteral("WriteOnly"))->Invalid());
    EXPECT_EQ(RowNamed(QStringLiteral("WriteOnly"))->Color(), UcServoParamEth::kFailedColor);
    // The grid shows what was read.
    const int value = page->Model().ColumnOf(ParamColumn::Value);
    EXPECT_EQ(page->Model().index(ModelRowOf(QStringLiteral("PolePairs")), value).data(),
              QStringLiteral("14"));
    // The column was fitted before any value came in, and still shows each value whole.
    const QFontMetrics metrics(page->Model().ValueFont());
    const int width = Find<QTableView>("dtgParm")->horizontalHeader()->sectionSize(value);
    for (int row = 0; row < page->Model().rowCount(); ++row)
    {
        const QString text = page->Model().index(row, value).data().toString();
        EXPECT_LT(metrics.horizontalAdvance(text), width) << text.toStdString();
    }
    EXPECT_LT(metrics.horizontalAdvance(QStringLiteral("-2147483648")), width);
}

// With the bus busy the button comes back at once and the values follow when the bus frees; a
// new page's reload meanwhile does not disturb the read of the rows it started with.
TEST_F(UcServoParamEthTest, ReadAllUnderAHeldLockReturnsAndAReloadLeavesItsRowsAlone)
{
    Connect();
    Open();
    const Motor_Parameter_ethPtr before = RowNamed(QStringLiteral("PolePairs"));
    auto held = std::make_unique<EthLockGuard>(driver.EthLock);
    Find<QAbstractButton>("btnReadAll")->click();
    EXPECT_TRUE(Find<QAbstractButton>("btnReadAll")->isEnabled());
    QTest::qWait(50);
    EXPECT_TRUE(SdoCalls().empty());

    // A second page, as a reopened window builds one: the store's rows are loaded anew.
    UcServoParamEth second(driver, nullptr, [](QWidget*, const PromptRequest&, auto) {});
    EXPECT_NE(RowNamed(QStringLiteral("PolePairs")), before);
    held.reset();
    ASSERT_TRUE(driver.ParamManagerEth().WaitReadAll(10000));
    EXPECT_EQ(before->Value(), QStringLiteral("14"));
    EXPECT_EQ(RowNamed(QStringLiteral("PolePairs"))->Value(), QStringLiteral("7"));
    EXPECT_EQ(SdoCalls().size(), 5u);
    // The first page follows the store's new list.
    EXPECT_EQ(page->Model().RowAt(0), RowNamed(QStringLiteral("PolePairs")));
}

// Write-all's message box, its remark and the writes each ticked slave got.
TEST_F(UcServoParamEthTest, WriteAllReportsTheTotalsOrAFailure)
{
    Connect();
    Open();
    struct Case
    {
        const char* Name;
        QList<int> Ticked;
        QString PolePairs;
        QString Restore;
        bool FailSecondSlave;
        QString Info;
        QString Remark;
        WinPrompt::ShowIcon Icon;
        std::vector<std::string> Writes;
    };
    const QString ok = QStringLiteral("写入差异参数成功!");
    const QString failed = QStringLiteral("写入差异参数失败!");
    const std::vector<Case> cases = {
        {"every write succeeds",
         {1, 2},
         QStringLiteral("20"),
         QStringLiteral("10"),
         false,
         ok,
         QStringLiteral("slave1 slave2 伺服参数:\t 共写入:4, 共成功: 4\r\n"),
         WinPrompt::ShowIcon::Success,
         // "1011" is hexadecimal: "10" writes 16.
         {"sdo_iWrite 1 0x2001:00 20 -> 1", "sdo_uWrite 1 0x1011:01 16 -> 1",
          "sdo_iWrite 2 0x2001:00 20 -> 1", "sdo_uWrite 2 0x1011:01 16 -> 1"}},
        {"one write fails",
         {1, 2},
         QStringLiteral("21"),
         QString(),
         true,
         failed,
         QString(),
         WinPrompt::ShowIcon::Error,
         {"sdo_iWrite 1 0x2001:00 21 -> 1", "sdo_iWrite 2 0x2001:00 21 -> 0"}},
        {"nothing to write",
         {2, 1},
         QString(),
         QString(),
         false,
         ok,
         QStringLiteral("slave2 slave1 伺服参数:\t 共写入:0, 共成功: 0\r\n"),
         WinPrompt::ShowIcon::Success,
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        for (int slave = 1; slave <= kSlaves; ++slave)
        {
            Tick(slave, false);
        }
        for (int slave : c.Ticked)
        {
            Tick(slave, true);
        }
        m_sim.fail_object(2, 0x2001, 0, 0, c.FailSecondSlave ? 1 : 0);
        RowNamed(QStringLiteral("PolePairs"))->set_ValSet(c.PolePairs);
        RowNamed(QStringLiteral("RestoreDefault"))->set_ValSet(c.Restore);
        m_sim.clear_calls();
        prompts.clear();
        WriteAll();
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].Title, QStringLiteral("参数"));
        EXPECT_EQ(prompts[0].Info, c.Info);
        EXPECT_EQ(prompts[0].Remark, c.Remark);
        EXPECT_EQ(prompts[0].Icon, c.Icon);
        EXPECT_EQ(SdoCalls(), c.Writes);
        // The bus is free again.
        EXPECT_EQ(driver.EthLock.available(), 1);
    }
    EXPECT_TRUE(RowNamed(QStringLiteral("PolePairs"))->Invalid());
}

// An emergency stop against write-all, raised as the main window raises it (the stop generation
// first, then the stop's writes): a write-all waiting for the bus writes nothing, one under way
// writes nothing after the exchange in progress, and the message box says it was stopped.
TEST_F(UcServoParamEthTest, WriteAllWritesNothingAfterAnEmergencyStop)
{
    Connect();
    Open();
    const std::vector<std::string> stopWrites = {"sdo_iWrite 1 0x60FF:00 0 -> 1",
                                                 "sdo_iWrite 1 0x6071:00 0 -> 1",
                                                 "sdo_iWrite 1 0x6040:00 6 -> 1"};
    const std::vector<std::string> all = {
        "sdo_iWrite 1 0x2001:00 20 -> 1", "sdo_uWrite 1 0x1011:01 16 -> 1",
        "sdo_iWrite 2 0x2001:00 20 -> 1", "sdo_uWrite 2 0x1011:01 16 -> 1"};
    Tick(1, true);
    Tick(2, true);
    const auto gate = m_sim.gate_write;
    const auto held = m_sim.gate_wait_held;
    enum class Moment
    {
        WaitingForTheBus,
        MidSequence,
    };
    for (const Moment moment : {Moment::WaitingForTheBus, Moment::MidSequence})
    {
        SCOPED_TRACE(moment == Moment::WaitingForTheBus ? "waiting for the bus" : "mid-sequence");
        RowNamed(QStringLiteral("PolePairs"))->set_ValSet(QStringLiteral("20"));
        RowNamed(QStringLiteral("RestoreDefault"))->set_ValSet(QStringLiteral("10"));
        m_sim.clear_calls();
        prompts.clear();
        std::optional<EthLockGuard> busy;
        if (moment == Moment::WaitingForTheBus)
        {
            busy.emplace(driver.EthLock);
        }
        else
        {
            // The second write of slave 1 is held in the library while the stop comes.
            gate(1, 0x1011, 1);
        }
        Find<QAbstractButton>("btnWriteAll")->click();
        if (moment == Moment::MidSequence)
        {
            ASSERT_EQ(held(60000), 1);
        }
        std::thread stop([this] {
            driver.RaiseStop();
            EthEmergencyStop::Run(driver.EthLock, driver.EthAbortRequests);
        });
        // The stop is pending on the busy bus before the bus frees.
        ASSERT_TRUE(WaitUntil([this] { return driver.EthAbortRequested(); }));
        busy.reset();
        gate(1, 0x1011, 0);
        stop.join();
        ASSERT_TRUE(WaitUntil([this] { return prompts.size() == 1; }));
        QTest::qWait(100);

        const std::vector<std::string> before =
            moment == Moment::WaitingForTheBus
                ? std::vector<std::string>{}
                : std::vector<std::string>(all.begin(), all.begin() + 2);
        std::vector<std::string> expected = before;
        expected.insert(expected.end(), stopWrites.begin(), stopWrites.end());
        EXPECT_EQ(SdoCalls(), expected);
        EXPECT_EQ(prompts[0].Info, UcServoParamEth::kWriteAllStoppedText);
        EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Warning);
        EXPECT_FALSE(page->WriteAllRunning());
        EXPECT_EQ(driver.EthLock.available(), 1);
    }
    // A write-all asked for after the stop runs in full.
    m_sim.clear_calls();
    prompts.clear();
    WriteAll();
    EXPECT_EQ(SdoCalls(), all);
    EXPECT_EQ(prompts[0].Info, QStringLiteral("写入差异参数成功!"));
}

TEST_F(UcServoParamEthTest, WriteAllWithoutATickedSlaveAsksForOne)
{
    Connect();
    Open();
    RowNamed(QStringLiteral("PolePairs"))->set_ValSet(QStringLiteral("20"));
    Find<QAbstractButton>("btnWriteAll")->click();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Info, QStringLiteral("没有选择从站!"));
    EXPECT_EQ(prompts[0].Remark, QStringLiteral("请至少选择一个从站进行参数写入!"));
    EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Warning);
    QTest::qWait(50);
    EXPECT_TRUE(SdoCalls().empty());
}

// Enter writes a decimal 32-bit whole number only, to the current slave, without a read-back.
TEST_F(UcServoParamEthTest, EnterWritesDecimalWholeNumbersOnly)
{
    Connect();
    Open();
    struct Case
    {
        QString Text;
        std::vector<std::string> Calls;
    };
    const std::vector<Case> cases = {
        {QString(), {}},
        {QStringLiteral("5"), {"sdo_iWrite 3 0x2001:00 5 -> 1"}},
        {QStringLiteral("0x10"), {}},
        {QStringLiteral("1.5"), {}},
        {QStringLiteral(" -3 "), {"sdo_iWrite 3 0x2001:00 -3 -> 1"}},
        {QStringLiteral("2147483648"), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text.toStdString());
        m_sim.clear_calls();
        EnterSetValue(QStringLiteral("PolePairs"), c.Text);
        EXPECT_EQ(SdoCalls(), c.Calls);
    }
    const Motor_Parameter_ethPtr row = RowNamed(QStringLiteral("PolePairs"));
    EXPECT_EQ(row->SetColor(), UcServoParamEth::kSuccessColor);
    EXPECT_FALSE(row->Invalid());
    EXPECT_EQ(row->Value(), QStringLiteral("7")); // no read-back

    // A write the slave refuses: the set value turns red and the row is marked.
    m_sim.fail_object(3, 0x2001, 0, 0, 1);
    EnterSetValue(QStringLiteral("PolePairs"), QStringLiteral("6"));
    EXPECT_EQ(row->SetColor(), UcServoParamEth::kFailedColor);
    EXPECT_TRUE(row->Invalid());
}

// Enter in a set-value box, or a double-click on a row, while the bus is busy: the exchange
// waits for the bus and goes to the slave that was current at the key or the click, whatever
// the user ticks meanwhile ("全选" makes the last slave current).
TEST_F(UcServoParamEthTest, AQueuedWriteOrReadGoesToTheSlaveCurrentAtTheKey)
{
    Connect();
    Open();
    auto* grid = Find<QTableView>("dtgParm");
    const Motor_Parameter_ethPtr row = RowNamed(QStringLiteral("PolePairs"));
    struct Case
    {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"Enter in the set-value box",
         [&] {
             const QModelIndex cell =
                 page->Model().index(ModelRowOf(QStringLiteral("PolePairs")),
                                     page->Model().ColumnOf(ParamColumn::ValSet));
             grid->setCurrentIndex(cell);
             grid->edit(cell);
             auto* box = grid->findChild<QLineEdit*>(QStringLiteral("txbVset"));
             ASSERT_NE(box, nullptr);
             box->setFocus();
             box->selectAll();
             QTest::keyClicks(box, QStringLiteral("9"));
             QTest::keyClick(box, Qt::Key_Return);
         },
         {"sdo_iWrite 1 0x2001:00 9 -> 1"}},
        {"double-click on the row",
         [&] {
             row->set_ValSet(QStringLiteral("5"));
             const QModelIndex name =
                 page->Model().index(ModelRowOf(QStringLiteral("PolePairs")),
                                     page->Model().ColumnOf(ParamColumn::Name));
             grid->scrollTo(name);
             const QPoint at = grid->visualRect(name).center();
             QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
         },
         {"sdo_iRead 1 0x2001:00 -> 1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Find<QCheckBox>("checkAll")->setChecked(false);
        Tick(1, true);
        ASSERT_EQ(driver.EthCurrentSlave.load(), 1);
        m_sim.clear_calls();
        auto held = std::make_unique<EthLockGuard>(driver.EthLock);
        c.act();
        ASSERT_TRUE(WaitUntil([this] { return page->ExchangesPending() > 0; }));
        // While it waits, the user ticks every slave: the last becomes current.
        auto* all = Find<QCheckBox>("checkAll");
        QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(8, all->height() / 2));
        ASSERT_TRUE(all->isChecked());
        ASSERT_EQ(driver.EthCurrentSlave.load(), 3);
        EXPECT_TRUE(SdoCalls().empty()) << "nothing before the bus frees";
        held.reset();
        ASSERT_TRUE(WaitUntil([this] { return page->ExchangesPending() == 0; }));
        EXPECT_EQ(SdoCalls(), c.calls);
    }
}

// Double-tap reads the selected row when its set value is a decimal whole number (not used).
TEST_F(UcServoParamEthTest, DoubleTapReadsWithANumberInTheSetValueBox)
{
    Connect();
    Open();
    const Motor_Parameter_ethPtr row = RowNamed(QStringLiteral("PolePairs"));
    DoubleTap(QStringLiteral("PolePairs"));
    EXPECT_TRUE(SdoCalls().empty());

    row->set_ValSet(QStringLiteral("5"));
    DoubleTap(QStringLiteral("PolePairs"));
    EXPECT_EQ(SdoCalls(), std::vector<std::string>{"sdo_iRead 3 0x2001:00 -> 1"});
    EXPECT_EQ(row->Value(), QStringLiteral("14"));
    EXPECT_EQ(row->ValueI(), 14);
    EXPECT_EQ(row->ValSet(), QStringLiteral("5"));
    EXPECT_EQ(row->Color(), UcServoParamEth::kSuccessColor);

    // A failed read marks the row; a later good one colours it green but keeps the mark.
    m_sim.fail_object(3, 0x2001, 0, 1, 0);
    DoubleTap(QStringLiteral("PolePairs"));
    EXPECT_TRUE(row->Invalid());
    EXPECT_EQ(row->Color(), UcServoParamEth::kFailedColor);
    EXPECT_EQ(row->Value(), QStringLiteral("14"));
    m_sim.fail_object(3, 0x2001, 0, 0, 0);
    DoubleTap(QStringLiteral("PolePairs"));
    EXPECT_EQ(row->Color(), UcServoParamEth::kSuccessColor);
    EXPECT_TRUE(row->Invalid());
    EXPECT_EQ(driver.EthLock.available(), 1);
}

// "进制转换" toggles every value but "1018" between decimal and hex, without a bus exchange.
TEST_F(UcServoParamEthTest, TheNumberBaseSwitchTogglesTheShownValues)
{
    Connect();
    Open();
    ReadAll();
    m_sim.clear_calls();
    auto* button = Find<QAbstractButton>("btnTurnValue");
    button->click();
    EXPECT_EQ(RowNamed(QStringLiteral("PolePairs"))->Value(), QStringLiteral("0xE"));
    EXPECT_EQ(RowNamed(QStringLiteral("RatedCurrent"))->Value(), QStringLiteral("0x28A"));
    EXPECT_EQ(RowNamed(QStringLiteral("VendorId"))->Value(), QStringLiteral("0xABC"));
    button->click();
    EXPECT_EQ(RowNamed(QStringLiteral("PolePairs"))->Value(), QStringLiteral("14"));
    EXPECT_EQ(RowNamed(QStringLiteral("VendorId"))->Value(), QStringLiteral("0xABC"));
    EXPECT_TRUE(SdoCalls().empty());
}

// While the firmware page downloads, read-all, write-all and Enter send nothing; double-tap
// still reads.
TEST_F(UcServoParamEthTest, TheFirmwareDownloadBlocksAllButTheSingleRead)
{
    Connect();
    Open();
    Tick(1, true);
    driver.EthFirmwareDownload = true;
    Find<QAbstractButton>("btnReadAll")->click();
    RowNamed(QStringLiteral("PolePairs"))->set_ValSet(QStringLiteral("5"));
    Find<QAbstractButton>("btnWriteAll")->click();
    EnterSetValue(QStringLiteral("PolePairs"), QStringLiteral("5"));
    QTest::qWait(100);
    EXPECT_TRUE(SdoCalls().empty());
    EXPECT_TRUE(prompts.empty());

    DoubleTap(QStringLiteral("PolePairs"));
    EXPECT_EQ(SdoCalls(), std::vector<std::string>{"sdo_iRead 1 0x2001:00 -> 1"});
    driver.EthFirmwareDownload = false;
}

// The filters: by Prop; "只读-数值" sets IsRead on every row (also those it hides), and "全部"
// afterwards does not reset it; "导入差异" the "设定" rows whose set value differs.
TEST_F(UcServoParamEthTest, FiltersShowCopiesAndReadOnlyNumbersSetsIsRead)
{
    Open();
    Filter(QStringLiteral("设定"));
    EXPECT_EQ(Shown(), (QStringList{QStringLiteral("PolePairs"), QStringLiteral("RatedCurrent")}));
    Filter(QStringLiteral("只读-数值"));
    EXPECT_EQ(Shown(), (QStringList{QStringLiteral("VendorId"), QStringLiteral("Statusword")}));
    EXPECT_FALSE(RowNamed(QStringLiteral("PolePairs"))->IsRead());
    EXPECT_TRUE(RowNamed(QStringLiteral("VendorId"))->IsRead());
    Filter(QStringLiteral("全部"));
    EXPECT_EQ(Shown().size(), 6);
    EXPECT_FALSE(RowNamed(QStringLiteral("PolePairs"))->IsRead());
    RowNamed(QStringLiteral("RatedCurrent"))->set_ValSet(QStringLiteral("700"));
    RowNamed(QStringLiteral("PolePairs"))->set_ValSet(QStringLiteral("7"));
    Filter(QStringLiteral("导入差异"));
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("RatedCurrent")});
    // The clear button empties the set value.
    page->ButtonDelVal_Click(page->Model().index(0, page->Model().ColumnOf(ParamColumn::ValSet)));
    EXPECT_EQ(RowNamed(QStringLiteral("RatedCurrent"))->ValSet(), QString());
}

// The quick filter applies the item picked in its own list (not the one picked before it), for
// each item in turn and back again, through the real drop-down in the tool window.
TEST_F(UcServoParamEthTest, TheQuickFilterShowsTheRowsOfTheItemPickedInItsList)
{
    Open();
    RowNamed(QStringLiteral("RatedCurrent"))->set_ValSet(QStringLiteral("700"));
    const QStringList all = {QStringLiteral("PolePairs"), QStringLiteral("RestoreDefault"),
                             QStringLiteral("VendorId"),  QStringLiteral("Statusword"),
                             QStringLiteral("WriteOnly"), QStringLiteral("RatedCurrent")};
    const std::map<QString, QStringList> shown = {
        {QStringLiteral("全部"), all},
        {QStringLiteral("配置"), {}},
        {QStringLiteral("设定"), {QStringLiteral("PolePairs"), QStringLiteral("RatedCurrent")}},
        {QStringLiteral("读写"), {QStringLiteral("RestoreDefault")}},
        {QStringLiteral("只读"), {QStringLiteral("VendorId"), QStringLiteral("Statusword")}},
        {QStringLiteral("只读-数值"), {QStringLiteral("VendorId"), QStringLiteral("Statusword")}},
        {QStringLiteral("导入差异"), {QStringLiteral("RatedCurrent")}},
    };
    auto* box = Find<QComboBox>("cboFilter");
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
        EXPECT_EQ(Shown(), shown.at(text));
    }
    // "只读-数值" was the last to set the timed-read ticks.
    EXPECT_TRUE(RowNamed(QStringLiteral("VendorId"))->IsRead());
    EXPECT_FALSE(RowNamed(QStringLiteral("PolePairs"))->IsRead());
}

// Export then import: one sheet "伺服参数" carrying the values read; the import compares the
// rows write-all writes as text, marks them and shows the differing ones.
TEST_F(UcServoParamEthTest, ExportAndImportRoundTrip)
{
    Connect();
    Open();
    ReadAll();
    const QString path = m_work.Path(QStringLiteral("params.xlsx"));
    // An older file of that name is replaced only once the new one is complete.
    ASSERT_TRUE(::WriteAll(path, QByteArray("old")));
    fileAnswer = path;
    Find<QAbstractButton>("btnExport")->click();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].Kind, FileDialogRequest::Mode::Save);
    EXPECT_EQ(dialogs[0].Title, QStringLiteral("Export to Excel File"));
    EXPECT_EQ(dialogs[0].Filters, QStringList{QStringLiteral("Excel File (*.xlsx)")});
    EXPECT_TRUE(dialogs[0].Name.startsWith(QStringLiteral("PRM_T35K_")))
        << dialogs[0].Name.toStdString();
    EXPECT_TRUE(dialogs[0].Name.endsWith(QStringLiteral(".xlsx")));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Info, QStringLiteral("导出所有参数成功!"));
    EXPECT_EQ(prompts[0].Remark, path);
    Workbook book;
    ASSERT_TRUE(book.Open(path));
    QStringList sheets;
    ASSERT_TRUE(book.ListSheets(sheets));
    EXPECT_EQ(sheets, QStringList{QStringLiteral("伺服参数")});

    // The slave's values have moved on: one "设定" row differs by number, one only as text.
    RowNamed(QStringLiteral("PolePairs"))->set_Value(QStringLiteral("14.0"));
    RowNamed(QStringLiteral("RatedCurrent"))->set_Value(QStringLiteral("650"));
    RowNamed(QStringLiteral("RatedCurrent"))->set_ValSet(QStringLiteral("1"));
    prompts.clear();
    Find<QAbstractButton>("btnImport")->click();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].Title, QStringLiteral("Open Servo Parameter file"));
    // Compared: the two "设定" rows and the write-only one (whose value was never read, in the
    // file as on the page).
    const QString log = QStringLiteral("参数导入: 伺服:3个 差异参数: 伺服:1个");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Info, QStringLiteral("导入所有参数"));
    EXPECT_EQ(prompts[0].Remark, log);
    EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Success);
    EXPECT_TRUE(Global::LogLines().Lines().last().contains(log));
    const Motor_Parameter_ethPtr pole = RowNamed(QStringLiteral("PolePairs"));
    EXPECT_EQ(pole->ValSet(), QStringLiteral("14"));
    EXPECT_EQ(pole->Color(), ParamImport::kDifferColor);
    const Motor_Parameter_ethPtr rated = RowNamed(QStringLiteral("RatedCurrent"));
    EXPECT_EQ(rated->ValSet(), QString());
    EXPECT_EQ(rated->Color(), ParamImport::kFoundColor);
    EXPECT_EQ(RowNamed(QStringLiteral("VendorId"))->Color(), ParamImport::kFoundColor);
    EXPECT_EQ(Find<QComboBox>("cboFilter")->currentText(), QStringLiteral("导入差异"));
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("PolePairs")});
    // The set value the import left is what write-all sends.
    Tick(1, true);
    m_sim.clear_calls();
    WriteAll();
    EXPECT_EQ(SdoCalls(), std::vector<std::string>{"sdo_iWrite 1 0x2001:00 14 -> 1"});
}

// The shipped definitions mark no row "设定": an import compares the rows write-all writes (all
// but the read-only ones and the restore command), and leaves the set values of every other row
// as the user typed them.
class UcServoParamEthShippedTest : public UcServoParamEthTest
{
protected:
    void SetUp() override
    {
        EthercatPageTest::SetUp();
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("Config")));
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE),
                                QStringLiteral("Config/Vantriq.db")));
        Global::LogLines().Clear();
    }

    // Rewrites the exported workbook at [in] path as another program would: [in] vdefs sets the
    // VDef of the rows named, [in] drop removes a row.
    static void Edit(const QString& path, const std::map<QString, QString>& vdefs,
                     const QString& drop)
    {
        Workbook book;
        ASSERT_TRUE(book.Open(path));
        std::vector<WorkbookRow> table;
        ASSERT_TRUE(book.ReadSheet(Motor_ParamManager_eth::kServoSheet, table));
        ASSERT_FALSE(table.empty());
        const QStringList& columns = Motor_ParamManager_eth::Columns();
        const auto name = static_cast<size_t>(columns.indexOf(QStringLiteral("Name")));
        const auto vdef = static_cast<size_t>(columns.indexOf(QStringLiteral("VDef")));
        std::vector<WorkbookRow> edited{table[0]};
        for (size_t r = 1; r < table.size(); ++r)
        {
            WorkbookRow row = table[r];
            row.resize(columns.size());
            const QString rowName = row[name].text;
            if (rowName == drop)
            {
                continue;
            }
            if (const auto it = vdefs.find(rowName); it != vdefs.end())
            {
                row[vdef] = WorkbookCell::FromText(it->second);
            }
            edited.push_back(std::move(row));
        }
        QString error;
        ASSERT_TRUE(Workbook::Save(path, {{Motor_ParamManager_eth::kServoSheet, edited}},
                                   XlsxWriter::Existing::Replace, error))
            << error.toStdString();
    }
};

TEST_F(UcServoParamEthShippedTest, AnEditedWorkbookFindsItsDifferencesAndKeepsOtherSetValues)
{
    Connect();
    Open();
    ReadAll();
    const QString path = m_work.Path(QStringLiteral("shipped.xlsx"));
    fileAnswer = path;
    Find<QAbstractButton>("btnExport")->click();
    ASSERT_EQ(prompts.size(), 1u);
    ASSERT_EQ(prompts[0].Info, QStringLiteral("导出所有参数成功!"));
    ASSERT_NE(RowNamed(QStringLiteral("RatedCurrent"))->Value(), QStringLiteral("701"));
    ASSERT_NE(RowNamed(QStringLiteral("PosLoopGain"))->Value(), QStringLiteral("451"));
    Edit(path,
         {{QStringLiteral("RatedCurrent"), QStringLiteral("701")},
          {QStringLiteral("PosLoopGain"), QStringLiteral("451")},
          {QStringLiteral("Statusword"), QStringLiteral("7")},
          {QStringLiteral("Controlword"), QStringLiteral("15")},
          {QStringLiteral("TargetPosition"), QStringLiteral("100000")},
          {QStringLiteral("RestoreDefault"), QStringLiteral("9")}},
         QStringLiteral("OverLoadLevel"));

    // What the user typed before the import, and the colour of a write the slave confirmed.
    RowNamed(QStringLiteral("RestoreDefault"))->set_ValSet(QStringLiteral("64616F6C"));
    RowNamed(QStringLiteral("OverLoadLevel"))->set_ValSet(QStringLiteral("250"));
    RowNamed(QStringLiteral("SpdLoopGain"))->set_ValSet(QStringLiteral("120"));
    RowNamed(QStringLiteral("PosLoopGain"))->set_SetColor(Row::kColorSuccess);
    prompts.clear();
    Find<QAbstractButton>("btnImport")->click();

    // Compared: the 15 rows less the three read-only ones, the restore command, the three
    // motion commands (an enable or a target in a workbook is never marked for write-all) and
    // the row left out of the file.
    const QString log = QStringLiteral("参数导入: 伺服:7个 差异参数: 伺服:2个");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Remark, log);
    EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Success);
    EXPECT_EQ(Find<QComboBox>("cboFilter")->currentText(), QStringLiteral("导入差异"));
    // The differences, and the row left out of the file whose typed value still waits to be
    // written.
    EXPECT_EQ(Shown(), (QStringList{QStringLiteral("RatedCurrent"), QStringLiteral("PosLoopGain"),
                                    QStringLiteral("OverLoadLevel")}));
    for (const char* name : {"RatedCurrent", "PosLoopGain"})
    {
        const Motor_Parameter_ethPtr row = RowNamed(QString::fromLatin1(name));
        EXPECT_EQ(row->Color(), ParamImport::kDifferColor) << name;
        EXPECT_EQ(row->SetColor(), ParamImport::kImportedSetColor) << name;
    }
    EXPECT_EQ(RowNamed(QStringLiteral("RatedCurrent"))->ValSet(), QStringLiteral("701"));
    EXPECT_EQ(RowNamed(QStringLiteral("PosLoopGain"))->ValSet(), QStringLiteral("451"));
    // Not compared: the typed set values stay; a read-only row is never marked as differing.
    EXPECT_EQ(RowNamed(QStringLiteral("RestoreDefault"))->ValSet(), QStringLiteral("64616F6C"));
    EXPECT_EQ(RowNamed(QStringLiteral("OverLoadLevel"))->ValSet(), QStringLiteral("250"));
    EXPECT_EQ(RowNamed(QStringLiteral("Statusword"))->Color(), ParamImport::kFoundColor);
    EXPECT_EQ(RowNamed(QStringLiteral("Statusword"))->ValSet().value_or(QString()), QString());
    // Compared and equal: the file's value is what the slave holds, nothing is left to write.
    EXPECT_EQ(RowNamed(QStringLiteral("SpdLoopGain"))->ValSet().value_or(QString()), QString());
    EXPECT_EQ(RowNamed(QStringLiteral("SpdLoopGain"))->Color(), ParamImport::kFoundColor);
}

// A closed window's page keeps its rows current but draws nothing until shown again.
TEST_F(UcServoParamEthTest, AHiddenPageCatchesUpWhenShown)
{
    Connect();
    Open();
    window->hide();
    QSignalSpy changed(&page->Model(), &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(driver.ParamManagerEth().ReadAllParam(3));
    ASSERT_TRUE(driver.ParamManagerEth().WaitReadAll(10000));
    QTest::qWait(RowGridModel::kFlushMs * 3);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(page->Model().Stale());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(page->Model().Stale());
}

// Review picture: three simulated slaves, slave 1 ticked, after a read-all and a write-all.
TEST_F(UcServoParamEthTest, ReviewPicture)
{
    Theme::Apply();
    Connect();
    Open();
    Tick(1, true);
    ReadAll();
    RowNamed(QStringLiteral("RatedCurrent"))->set_ValSet(QStringLiteral("700"));
    RowNamed(QStringLiteral("PolePairs"))->set_ValSet(QStringLiteral("12"));
    WriteAll();
    RowNamed(QStringLiteral("PolePairs"))->set_ValSet(QStringLiteral("5"));
    DoubleTap(QStringLiteral("PolePairs"));
    QTest::qWait(RowGridModel::kFlushMs * 3);
    page->DataGridColumnAutosize();
    EXPECT_TRUE(SaveShot(*window, QStringLiteral("ethercat-parameter-table.png")));
}

// At the window's default size every column lies whole in the table without scrolling, its
// header text whole, and after a read-all from the simulated slave no cell is cut off; a column
// made narrow by hand still reads whole through its tooltips.
TEST_F(UcServoParamEthShippedTest, AtTheDefaultSizeEveryColumnShowsWholeAndAfterAReadEveryCell)
{
    Connect();
    Open();
    auto* grid = Find<QTableView>("dtgParm");
    ASSERT_NE(grid, nullptr);
    ASSERT_GT(grid->model()->rowCount(), 0) << "the shipped definitions did not load";

    // Each column lies whole in the table as it opens, unscrolled, its header text whole.
    const auto columnsCut = [grid] {
        QStringList out;
        QHeaderView* header = grid->horizontalHeader();
        grid->horizontalScrollBar()->setValue(0);
        QApplication::processEvents();
        for (int c = 0; c < header->count(); ++c)
        {
            const QString title = grid->model()->headerData(c, Qt::Horizontal).toString();
            const int left = header->sectionViewportPosition(c);
            const int needed = header->fontMetrics().horizontalAdvance(title) + 2 * 2 + 2;
            if (left < 0 || left + header->sectionSize(c) > grid->viewport()->width() ||
                header->sectionSize(c) < needed)
            {
                out << title;
            }
        }
        return out;
    };
    EXPECT_EQ(columnsCut(), QStringList{});

    ReadAll();
    EXPECT_EQ(columnsCut(), QStringList{});
    EXPECT_EQ(ElidedCells(grid, false), QStringList{});

    const int value = page->Model().ColumnOf(ParamColumn::Value);
    grid->horizontalHeader()->resizeSection(value, 20);
    EXPECT_EQ(ElidedCells(grid, true), QStringList{});
}

} // namespace
