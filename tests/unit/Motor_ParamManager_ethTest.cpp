/*
 * Tests a parameter store for EtherCAT slaves against a simulated bus: loading rows from SQLite,
 * reading and writing them over the bus, switching values to hexadecimal, and xlsx export and
 * import. The fixture scans three slaves and clears the log; a test then supplies its rows from
 * the shipped database, from a small table built for the purpose, or directly through set_Items.
 * Bus traffic depends on the shared lock: ReadAllParam returns at once and its run waits for the
 * lock itself, so WaitReadAll must follow, while the write and single-exchange calls take a guard
 * that the caller already holds. Results are checked in the rows and, for writes, in the objects
 * of the simulated slave.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "EthercatTestSupport.h"
#include "StoreTestSupport.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "formats/Workbook.h"
#include "stores/Motor_ParamManager_eth.h"

namespace {

using Row = Motor_Parameter_eth;
using Store = Motor_ParamManager_eth;

// Upper limit for waits that are expected to succeed. The one wait that should run out passes its
// own 200 instead.
constexpr int kWaitMs = 10000;

// Matches a substring of any line logged since the fixture cleared the log, so two checks in one
// test need texts that differ, such as the counts 15 and 18.
bool Logged(const QString& text)
{
    for (const QString& line : Global::LogLines().Lines())
    {
        if (line.contains(text))
        {
            return true;
        }
    }
    return false;
}

// A failed ASSERT in here leaves this helper but not the test that called it.
void Exec(SQLiteHelper& db, const QString& sql)
{
    auto reader = db.ExecuteQuery(sql);
    ASSERT_TRUE(reader) << sql.toStdString();
    // SQLite does the work of a statement while it is stepped, so even a CREATE or INSERT, which
    // gives no rows, is read to its end.
    while (reader->Read())
    {}
}

// Returns the first row of that name. A miss is recorded as a test failure, and a blank row is
// returned so that callers can dereference the result without a check.
Motor_Parameter_ethPtr Find(const Motor_Parameter_ethSnapshot& rows, const QString& name)
{
    for (const auto& row : *rows)
    {
        if (row->Name() == name)
        {
            return row;
        }
    }
    ADD_FAILURE() << "no row " << name.toStdString();
    return std::make_shared<Row>();
}

// Builds a row the way a load would leave it. Prop must be set before ConvProp_eth, which derives
// the read-only and write-only flags from it. The list passed there shares the row object, so the
// returned row carries the flags.
Motor_Parameter_ethPtr MakeRow(const QString& code, const QString& sub, const QString& prop = {})
{
    auto row = std::make_shared<Row>();
    row->set_sCode(code);
    row->set_SubIndex(sub);
    row->set_Name(code);
    row->set_Prop(prop);
    Store::ConvProp_eth({row});
    return row;
}

// A store over a fresh working directory with the simulated bus of three slaves scanned.
class EthStoreTest : public SimBusTest
{
protected:
    // The Config folder is created but stays without a database, so a test that loads rows has to
    // call one of the two Use... helpers first.
    void SetUp() override
    {
        SimBusTest::SetUp();
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("Config")));
        Global::LogLines().Clear();
        Scan(3);
    }

    void UseShippedDatabase()
    {
        // QFile::copy does not overwrite, so this cannot follow UseFixtureTable in the same test.
        ASSERT_TRUE(QFile::copy(QStringLiteral(VANTRIQ_SHIPPED_DATABASE),
                                QStringLiteral("Config/Vantriq.db")));
    }

    // A table with untyped columns, so integer and real cells stay what they are.
    void UseFixtureTable()
    {
        // The connection is closed when this function returns, before a store opens the same file.
        SQLiteHelper db(QStringLiteral("Config/Vantriq.db"));
        Exec(db, QStringLiteral("CREATE TABLE \"T_FunParamEth\" (\"Code\", \"SubIndex\", \"size\", "
                                "\"name\", \"Type\", \"Prop\", \"Curr\", \"Default\", \"Max\", "
                                "\"Min\");"));
        // Each row stands for one case: a restore row with an odd sub-index, real and integer
        // limits, a permission spelled with a slash, an exponent in a text, a write-only object,
        // an empty sub-index, and a code with the non-hexadecimal letter G. The last row is an
        // ordinary one that a test can make fail on the bus.
        Exec(db, QStringLiteral(
                     "INSERT INTO \"T_FunParamEth\" VALUES "
                     "('1011', '5', '4', 'Restore', 'U32', '读写', '', '0', '4294967295', '0'),"
                     "('1018', '1', '4', 'Vendor', 'U32', '只读', '', '0', 1.5, 0.5),"
                     "('6041', '0', '2', 'Status', 'U16', '只/读', '', 2.5, 65535, '0'),"
                     "('Pn001', '0', '2', 'PolePairs', 'U16', '读写', '7', '1e3', 50, '1'),"
                     "('PnF12', '0', '4', 'EncOffset', 'U32', '读写', '', '0', '', ''),"
                     "('2160', '0', '4', 'WriteOnly', 'U32', '只写', '', '0', '', ''),"
                     "('2001', '', '2', 'EmptySub', 'U16', '读写', '', '0', '', ''),"
                     "('Pn0G1', '0', '2', 'BadCode', 'U16', '读写', '', 'x', '', ''),"
                     "('2002', '0', '2', 'Failing', 'U16', '读写', '', '0', '', '');"));
    }

    // Runs a read-all of `slave` to its end.
    void RunReadAll(Store& store, int slave)
    {
        // The call just starts the run. The rows may be checked only after the wait, and by then
        // the run must have given the bus lock back.
        ASSERT_TRUE(store.ReadAllParam(slave));
        ASSERT_TRUE(store.WaitReadAll(kWaitMs));
        EXPECT_TRUE(LockFree());
    }

    TempWorkDir m_dir;
    // Given to each store at construction, yet a later change still takes effect, so the store
    // refers to this variable. As a fixture member it outlives the stores that are local to a
    // test.
    std::atomic<bool> m_unlocked{false};
};

} // namespace

// The flag is looked at during a load. Setting it does not alter the rows already there; the
// second load brings the count from 15 to 18.
TEST_F(EthStoreTest, ServiceRowsStayOutUntilUnlocked)
{
    UseShippedDatabase();
    Store store(m_lock, m_unlocked);
    ASSERT_TRUE(store.OpenSQLiteFunParam_eth());
    EXPECT_EQ(store.Items()->size(), 15u);
    EXPECT_TRUE(Logged(QStringLiteral("加载伺服参数: 15个")));
    for (const auto& row : *store.Items())
    {
        EXPECT_FALSE(row->sCode().startsWith(QLatin1String("PnF"))) << row->sCode().toStdString();
    }
    m_unlocked = true;
    ASSERT_TRUE(store.OpenSQLiteFunParam_eth());
    EXPECT_EQ(store.Items()->size(), 18u);
    EXPECT_TRUE(Logged(QStringLiteral("加载伺服参数: 18个")));
}

TEST_F(EthStoreTest, NoTableLeavesTheRowsAlone)
{
    Store store(m_lock, m_unlocked);
    // A row put in by hand makes it visible that the failed load leaves the list as it was.
    store.set_Items(std::make_shared<const Motor_Parameter_ethList>(
        Motor_Parameter_ethList{MakeRow(QStringLiteral("6041"), QStringLiteral("0"))}));
    EXPECT_FALSE(store.OpenSQLiteFunParam_eth());
    EXPECT_EQ(store.Items()->size(), 1u);
}

// Every object of the shipped table exists on the simulated slave and reads back.
// A damaged database: false, the rows before the damage, and the file and error named.
TEST_F(EthStoreTest, ADamagedDatabaseIsReportedAndKeepsWhatLoaded)
{
    const QString path = QStringLiteral("Config/Vantriq.db");
    // The rows must fill several pages, so that damage to the last one leaves earlier ones
    // readable. With a 300-character text in each, 120 rows take more than 36 KB, well above
    // SQLite's default page of 4 KB.
    constexpr int kRows = 120;
    {
        // The inner scope closes the connection, so the file is complete on disk before it is
        // damaged. The table has just three columns, and its rows still load without the others.
        SQLiteHelper db(path);
        Exec(db, QStringLiteral("CREATE TABLE \"T_FunParamEth\" (\"Code\", \"name\", \"Desc\")"));
        for (int i = 0; i < kRows; ++i)
        {
            Exec(db, QStringLiteral("INSERT INTO \"T_FunParamEth\" VALUES ('%1', 'p%1', '%2')")
                         .arg(2000 + i)
                         .arg(QString(300, QLatin1Char('d'))));
        }
    }
    ASSERT_TRUE(DamageLastPage(path));
    Store store(m_lock, m_unlocked);
    EXPECT_FALSE(store.OpenSQLiteFunParam_eth());
    const auto items = store.Items();
    // How many rows come before the damage depends on the page layout, so only the limits are
    // checked: some, but not all.
    EXPECT_GT(items->size(), 0u);
    EXPECT_LT(items->size(), static_cast<std::size_t>(kRows));
    ASSERT_EQ(store.LoadErrors().size(), 1);
    EXPECT_TRUE(store.LoadErrors()[0].contains(path));
    EXPECT_TRUE(store.LoadErrors()[0].contains(QStringLiteral("malformed")));
    // The partial count is logged with a mark for "incomplete", which tells it from a full load.
    EXPECT_TRUE(Logged(QStringLiteral("加载伺服参数: %1个 (不完整)").arg(items->size())));
}

TEST_F(EthStoreTest, ShippedTableReadsFromTheSimulatedSlave)
{
    UseShippedDatabase();
    // With the flag set before the load, the run covers the service rows as well.
    m_unlocked = true;
    Store store(m_lock, m_unlocked);
    ASSERT_TRUE(store.OpenSQLiteFunParam_eth());
    RunReadAll(store, 1);
    for (const auto& row : *store.Items())
    {
        EXPECT_FALSE(row->Invalid()) << row->sCode().toStdString();
        EXPECT_EQ(row->Color(), Row::kColorSuccess) << row->sCode().toStdString();
    }
    EXPECT_EQ(Find(store.Items(), QStringLiteral("VendorId"))->Value(), QStringLiteral("0xABC"));
    // The text stays in hexadecimal for this object while ValueI holds the number: 0xABC is 10 *
    // 256 + 11 * 16 + 12 = 2748. PolePairs below is shown in decimal.
    EXPECT_EQ(Find(store.Items(), QStringLiteral("VendorId"))->ValueI(), 2748);
    EXPECT_EQ(Find(store.Items(), QStringLiteral("PolePairs"))->Value(), QStringLiteral("14"));
}

// Follows single cells into the row properties. The storage type of a cell matters as much as its
// content, which is why the table has untyped columns.
TEST_F(EthStoreTest, DatabaseCellsFillTheRows)
{
    UseFixtureTable();
    m_unlocked = true;
    Store store(m_lock, m_unlocked);
    ASSERT_TRUE(store.OpenSQLiteFunParam_eth());
    const auto rows = store.Items();
    // Rows that cannot be addressed on the bus, such as BadCode and EmptySub, are loaded all the
    // same; they fail later, when they are read.
    ASSERT_EQ(rows->size(), 9u);
    const auto vendor = Find(rows, QStringLiteral("Vendor"));
    EXPECT_EQ(vendor->SubIndex(), QStringLiteral("1"));
    EXPECT_EQ(vendor->size(), QStringLiteral("4"));
    EXPECT_EQ(vendor->Code(), 0x1018);
    // The cell holds "U32"; the row keeps the type name in lower case.
    EXPECT_EQ(vendor->DataType(), QStringLiteral("u32"));
    EXPECT_TRUE(vendor->IsReadOnly());
    EXPECT_EQ(vendor->Maximum(), 1.5); // real cells count for Max and Min
    EXPECT_EQ(vendor->Minimum(), 0.5);
    const auto status = Find(rows, QStringLiteral("Status"));
    EXPECT_TRUE(status->IsReadOnly()); // "只/读"
    EXPECT_EQ(status->Default(), 0.0); // Default takes text cells only
    EXPECT_EQ(status->DataSize(), 2);
    const auto poles = Find(rows, QStringLiteral("PolePairs"));
    EXPECT_EQ(poles->Code(), 0); // a "Pn" code is not hexadecimal
    // The text "1e3" is read as a floating-point number, so exponents are accepted.
    EXPECT_EQ(poles->Default(), 1000.0);
    EXPECT_EQ(poles->Maximum(), 0.0); // integer cells are ignored
    EXPECT_EQ(poles->Minimum(), 1.0);
    // Comes from the Curr column.
    EXPECT_EQ(poles->Value(), QStringLiteral("7"));
    EXPECT_EQ(Find(rows, QStringLiteral("BadCode"))->Default(), 0.0); // "x" does not read
    EXPECT_TRUE(Find(rows, QStringLiteral("WriteOnly"))->IsWriteOnly());
    // The range puts the minimum first. It reads "1 ~ 0" because the text "1" counted and the
    // integer 50 did not, and the code is zero for the "Pn" reason above.
    EXPECT_EQ(poles->ToString(), QStringLiteral("0x0000 PolePairs  u16 读写 (1 ~ 0)"));
}

// AddressOf is static and needs no bus, so this is a plain TEST without the fixture. A "Pn" code
// puts its three hexadecimal digits behind a 2: PnF12 becomes 0x2F12. Other codes are hexadecimal,
// with or without a prefix.
TEST(EthStoreAddress, CodeAndSubIndexGiveTheObject)
{
    struct Case
    {
        const char* code;
        const char* sub;
        int index; // -1: no address
        int subIndex;
    } cases[] = {
        {"Pn001", "0", 0x2001, 0},    {"PnF12", "0", 0x2F12, 0}, {"6040", "0", 0x6040, 0},
        {"0x6040", "0X1", 0x6040, 1}, {"1018", "01", 0x1018, 1}, {"Pn0G1", "0", -1, 0},
        {"2001", "", -1, 0},          {"12345", "0", -1, 0},     {"6040", "100", -1, 0},
        {"pn001", "0", -1, 0}, // "Pn" is compared case-sensitively
    };
    // The rejected cases mark the limits. "12345" needs more than the 16 bits of an index, and
    // "100" is 256 in hexadecimal, one more than an 8-bit sub-index can hold. An empty sub-index
    // does not count as zero.
    for (const Case& c : cases)
    {
        const auto row = MakeRow(QString::fromUtf8(c.code), QString::fromUtf8(c.sub));
        const auto address = Store::AddressOf(*row);
        if (c.index < 0)
        {
            EXPECT_FALSE(address.has_value()) << c.code << ":" << c.sub;
            // There is no address to look into, so the checks below are skipped.
            continue;
        }
        ASSERT_TRUE(address.has_value()) << c.code << ":" << c.sub;
        EXPECT_EQ(address->index, c.index) << c.code;
        EXPECT_EQ(address->subIndex, c.subIndex) << c.code;
    }
}

// Read-all against three slaves: colours, invalid marks, a silent slave, and a bad row that
// does not stop the run. The lock is free after every run.
TEST_F(EthStoreTest, ReadAllMarksEachRowAndGoesOn)
{
    UseFixtureTable();
    m_unlocked = true;
    Store store(m_lock, m_unlocked);
    ASSERT_TRUE(store.OpenSQLiteFunParam_eth());
    // 0x64616F6C is 1684107116 in decimal, the text expected for the Restore row. It is stored at
    // sub-index 1, although the row says 5.
    ASSERT_EQ(m_sim.set_object(1, 0x1011, 1, 0x64616F6C), 1);
    // Slave 2 gets a value of its own, so the last run below can be told from the first, which
    // reads 14 on slave 1.
    ASSERT_EQ(m_sim.set_object(2, 0x2001, 0, 33), 1);
    // With 1, 0 at the end the read of this object fails; the write test passes 0, 1 to make a
    // write fail.
    m_sim.fail_object(1, 0x2002, 0, 1, 0);
    m_sim.set_silent(3, 1);
    RunReadAll(store, 1);
    const auto rows = store.Items();
    // Rows listed here must succeed with this text; the four that are not listed must fail.
    // Together they are the nine rows of the table.
    const std::map<QString, QString> good = {
        {QStringLiteral("Restore"), QStringLiteral("1684107116")},
        {QStringLiteral("Vendor"), QStringLiteral("0xABC")},
        {QStringLiteral("Status"), QStringLiteral("576")}, // 0x0240: switch on disabled, remote
        {QStringLiteral("PolePairs"), QStringLiteral("14")},
        {QStringLiteral("EncOffset"), QStringLiteral("0")},
    };
    for (const auto& row : *rows)
    {
        const auto it = good.find(row->Name());
        if (it != good.end())
        {
            EXPECT_EQ(row->Value(), it->second) << row->Name().toStdString();
            EXPECT_EQ(row->Color(), Row::kColorSuccess) << row->Name().toStdString();
            EXPECT_FALSE(row->Invalid()) << row->Name().toStdString();
        }
        else
        {
            // Write-only, empty sub-index, bad code, failing object.
            EXPECT_TRUE(row->Invalid()) << row->Name().toStdString();
            EXPECT_EQ(row->Color(), Row::kColorFailed) << row->Name().toStdString();
        }
    }
    // The restore row reads 0x1011:01 whatever its own sub-index (5) says; the write-only row is
    // never exchanged.
    EXPECT_EQ(m_sim.CountCalls("sdo_uRead 1 0x1011:01"), 1);
    EXPECT_EQ(m_sim.CountCalls("sdo_iRead 1 0x2160"), 0);

    // A silent slave: every row red and invalid, the lock free.
    RunReadAll(store, 3);
    // The list was fetched once, after the first run. Later runs change the same row objects, so
    // their results show up here without a new call to Items().
    for (const auto& row : *rows)
    {
        EXPECT_TRUE(row->Invalid()) << row->Name().toStdString();
        EXPECT_EQ(row->Color(), Row::kColorFailed);
    }
    // A later success colours green but keeps the mark until the next load.
    RunReadAll(store, 2);
    const auto poles = Find(rows, QStringLiteral("PolePairs"));
    // Shows that the run really went to slave 2, where 33 was stored above.
    EXPECT_EQ(poles->Value(), QStringLiteral("33"));
    EXPECT_EQ(poles->Color(), Row::kColorSuccess);
    EXPECT_TRUE(poles->Invalid());
}

TEST_F(EthStoreTest, ReadAllWaitsForTheBusLock)
{
    UseShippedDatabase();
    Store store(m_lock, m_unlocked);
    ASSERT_TRUE(store.OpenSQLiteFunParam_eth());
    // Forgets the calls made by the scan, so that the count of zero below refers to the read-all
    // alone.
    m_sim.clear_calls();
    {
        EthLockGuard held(m_lock);
        // Starting succeeds although the lock is taken, because the waiting happens inside the run
        // and not in this call.
        ASSERT_TRUE(store.ReadAllParam(1));
        EXPECT_FALSE(store.ReadAllParam(1)); // one run at a time
        // The run cannot finish while the lock is held, so this wait has to time out. The run
        // itself goes on and completes after the scope ends.
        EXPECT_FALSE(store.WaitReadAll(200));
        EXPECT_EQ(m_sim.call_count(), 0); // nothing reached the bus while the lock was held
    }
    ASSERT_TRUE(store.WaitReadAll(kWaitMs));
    // One exchange for each of the 15 rows that load without the unlock flag; the refused second
    // start adds none.
    EXPECT_EQ(m_sim.CountCalls("sdo_"), 15);
    EXPECT_TRUE(LockFree());
}

// Shutdown never hangs on a read-all that waits for a bus lock somebody keeps.
TEST_F(EthStoreTest, DestroyingTheStoreStopsAWaitingReadAll)
{
    UseShippedDatabase();
    // Declared outside the inner scope, so the lock is still held while the store is destroyed.
    // The destructor has to end the waiting run by itself; otherwise the test would not come to an
    // end.
    EthLockGuard held(m_lock);
    {
        Store store(m_lock, m_unlocked);
        ASSERT_TRUE(store.OpenSQLiteFunParam_eth());
        ASSERT_TRUE(store.ReadAllParam(1));
    }
    EXPECT_EQ(m_sim.CountCalls("sdo_"), 0);
}

// Runs 14 rows through one call and compares each with its expected outcome. Twelve of them count
// as written and six as succeeded; the read-only row and the row without a set value are left out
// of both counts.
TEST_F(EthStoreTest, WriteAllWritesEachPendingSetValue)
{
    Store store(m_lock, m_unlocked);
    struct Case
    {
        const char* code;
        const char* prop;
        const char* set; // nullptr: no set value
        int index;
        long long expected; // value on the slave afterwards
        bool counted;
        bool success;
        // Set values are decimal, or hexadecimal with a prefix, and may have spaces around them.
        // 0xFFFFFFFF fills all 32 bits and arrives as -1, while 99999999999 does not fit and is
        // refused. The restore row differs: its "10" is taken as hexadecimal and arrives as 16.
        // Pn001 appears twice, and the 16 from its first row must survive the failed second one.
        bool note; // a Status note for a set value that is not a number
    } cases[] = {
        {"Pn001", "读写", "0x10", 0x2001, 16, true, true, false},
        {"Pn002", "读写", "16", 0x2002, 16, true, true, false},
        // A set value that does not read is a failed write of its row: nothing is sent, and the
        // count says so (a skip once let "写入差异参数成功!" stand while the value stayed).
        {"Pn003", "读写", "0x", 0x2003, 1800, true, false, true},
        {"Pn010", "读写", "abc", 0x2010, 300, true, false, true},
        {"Pn011", "读写", "0xZZ", 0x2011, 100, true, false, true},
        {"PnF12", "读写", "1.5", 0x2F12, 0, true, false, true},
        {"Pn001", "读写", "99999999999", 0x2001, 16, true, false, true},
        {"Pn012", "读写", nullptr, 0x2012, 2000, false, false, false},
        {"PnF01", "读写", "0xFFFFFFFF", 0x2F01, -1, true, true, false},
        {"PnF02", "读写", " -7 ", 0x2F02, -7, true, true, false},
        {"1011", "读写", "10", 0x1011, 16, true, true, false},
        {"6041", "只读", "15", 0x6041, 0x240, false, false, false},
        {"Pn020", "读写", "5000", 0x2020, 3000, true, false, false}, // injected failure
        {"Pn021", "读写", "300", 0x2021, 300, true, true, false},    // equal: written too
    };
    Motor_Parameter_ethList rows;
    for (const Case& c : cases)
    {
        // The simulated object of the restore code is at sub-index 1; the others use 0.
        auto row =
            MakeRow(QString::fromUtf8(c.code), QString::fromLatin1(c.index == 0x1011 ? "1" : "0"),
                    QString::fromUtf8(c.prop));
        if (c.set != nullptr)
        {
            row->set_ValSet(QString::fromUtf8(c.set));
        }
        rows.push_back(row);
    }
    // The store gets its own list but the same row objects, so the results can be read through the
    // local rows afterwards.
    store.set_Items(std::make_shared<const Motor_Parameter_ethList>(rows));
    // Makes the write of this object fail, so it keeps 3000 instead of taking the 5000 of its row.
    m_sim.fail_object(1, 0x2020, 0, 0, 1);

    int written = 0;
    int succeeded = 0;
    {
        // The caller owns the lock for the whole call. The result 1 means that the rows were gone
        // through, not that all of them succeeded; failures show in the two counts. The scope ends
        // here so that the lock can be tested as free.
        EthLockGuard guard(m_lock);
        EXPECT_EQ(store.WriteAllParam(guard, written, succeeded, 1), 1);
    }
    EXPECT_TRUE(LockFree());
    int expectWritten = 0;
    int expectSucceeded = 0;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        const auto& row = rows[i];
        // The totals are added up from the table, so a new case needs no change here.
        expectWritten += c.counted ? 1 : 0;
        expectSucceeded += c.success ? 1 : 0;
        const int sub = c.index == 0x1011 ? 1 : 0;
        // Compared for failed and skipped rows too, where the slave must still hold its old value.
        EXPECT_EQ(m_sim.Object(1, c.index, sub), c.expected) << c.code;
        // A row that was not counted keeps the neutral colour; a counted one turns to the colour
        // of success or failure.
        const std::uint32_t colour = !c.counted  ? Row::kColorUnchanged
                                     : c.success ? Row::kColorSuccess
                                                 : Row::kColorFailed;
        EXPECT_EQ(row->SetColor(), colour) << c.code;
        // Invalid is the slave's refusal; an unreadable text never reached the slave.
        EXPECT_EQ(row->Invalid(), c.counted && !c.success && !c.note) << c.code;
        EXPECT_EQ(row->Status().value_or(QString()).startsWith(QStringLiteral("设定值无效")),
                  c.note)
            << c.code;
    }
    EXPECT_EQ(written, expectWritten);
    EXPECT_EQ(succeeded, expectSucceeded);
    // The restore row's set value went to 0x1011:01 as unsigned.
    EXPECT_EQ(m_sim.CountCalls("sdo_uWrite 1 0x1011:01 16"), 1);

    // Without the lock nothing is written.
    EthLockGuard held(m_lock);
    // With a wait time of 0 and the lock taken by the guard above, this guard exists without
    // owning the lock. WriteAllParam must notice that and return -1 before any bus call.
    EthLockGuard timedOut(m_lock, 0);
    m_sim.clear_calls();
    EXPECT_EQ(store.WriteAllParam(timedOut, written, succeeded, 1), -1);
    EXPECT_EQ(m_sim.call_count(), 0);
}

// These static calls take a guard first and the slave number last. A refusal is told by its code:
// kForbidden when the permission rules the direction out, kBadAddress when code and sub-index give
// no object.
TEST_F(EthStoreTest, SingleExchangesHonourThePermission)
{
    EthLockGuard guard(m_lock);
    const auto readOnly =
        MakeRow(QStringLiteral("6041"), QStringLiteral("0"), QStringLiteral("只读"));
    const auto writeOnly =
        MakeRow(QStringLiteral("2160"), QStringLiteral("0"), QStringLiteral("只写"));
    const auto badSub = MakeRow(QStringLiteral("2160"), QStringLiteral("x"));
    // A start value that differs from any result here shows that a refused read leaves the
    // variable alone.
    std::int32_t value = 5;
    EXPECT_EQ(Store::ReadParam(guard, *writeOnly, value, 1), Store::kForbidden);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(Store::WriteParam(guard, *readOnly, 1, 1), Store::kForbidden);
    EXPECT_EQ(Store::WriteParamUint32(guard, *readOnly, 1, 1), Store::kForbidden);
    // The row has no permission text, so it is the unreadable sub-index "x" that stops this write.
    EXPECT_EQ(Store::WriteParam(guard, *badSub, 1, 1), Store::kBadAddress);
    EXPECT_EQ(Store::WriteParam(guard, *writeOnly, 77, 2), 1);
    EXPECT_EQ(m_sim.Object(2, 0x2160, 0), 77);
    EXPECT_EQ(Store::ReadParam(guard, *readOnly, value, 1), 1);
    // 0x240 is what the simulated slave 1 holds in this object; the read-all test sees the same
    // number as 576.
    EXPECT_EQ(value, 0x240);
}

// One call turns decimal texts into hexadecimal and hexadecimal ones into decimal, row by row, so
// a mixed list stays mixed. Numbers are treated as 32 bits: -1 becomes 0xFFFFFFFF and back.
TEST_F(EthStoreTest, TurnValueHexSwitchesBothWays)
{
    Store store(m_lock, m_unlocked);
    struct Case
    {
        const char* code;
        const char* value; // nullptr: none
        // Several texts must stay as they are: both values of code 1018, a capital "0X" prefix, a
        // bare "0x", a word, and a number beyond 32 bits. "0xZZ" is special, because it loses its
        // prefix although the rest is no number.
        const char* after;
    } cases[] = {
        {"Pn001", "255", "0xFF"},      {"Pn002", "0xFF", "255"},
        {"Pn003", "-1", "0xFFFFFFFF"}, {"Pn010", "0xFFFFFFFF", "-1"},
        {"1018", "0xABC", "0xABC"},    {"1018", "255", "255"},
        {"Pn011", "0xZZ", "ZZ"},       {"Pn012", "abc", "abc"},
        {"Pn020", "0X1F", "0X1F"},     {"Pn021", "0x", "0x"},
        {"PnF01", nullptr, nullptr},   {"PnF02", "99999999999", "99999999999"},
    };
    Motor_Parameter_ethList rows;
    for (const Case& c : cases)
    {
        auto row = MakeRow(QString::fromUtf8(c.code), QStringLiteral("0"));
        row->set_Value(c.value ? std::optional<QString>(QString::fromUtf8(c.value)) : std::nullopt);
        rows.push_back(row);
    }
    store.set_Items(std::make_shared<const Motor_Parameter_ethList>(rows));
    store.turnValueHex();
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto expected = cases[i].after
                                  ? std::optional<QString>(QString::fromUtf8(cases[i].after))
                                  : std::nullopt;
        EXPECT_EQ(rows[i]->Value(), expected) << cases[i].value;
    }
    // And back again.
    store.turnValueHex();
    // Two calls restore a readable number. "ZZ" stays without its prefix, so for such a text the
    // switch cannot be undone.
    EXPECT_EQ(rows[0]->Value(), QStringLiteral("255"));
    EXPECT_EQ(rows[1]->Value(), QStringLiteral("0xFF"));
    EXPECT_EQ(rows[6]->Value(), QStringLiteral("ZZ"));
}

TEST_F(EthStoreTest, WorkbookRoundTripWritesOneSheet)
{
    UseShippedDatabase();
    m_unlocked = true;
    Store store(m_lock, m_unlocked);
    ASSERT_TRUE(store.OpenSQLiteFunParam_eth());
    RunReadAll(store, 1);
    // Set after the read-all and before the export, so that the file holds a set value in one row
    // and none in the others.
    Find(store.Items(), QStringLiteral("PolePairs"))->set_ValSet(QStringLiteral("0x10"));
    const QString path = m_dir.Path(QStringLiteral("PRM_eth.xlsx"));
    ASSERT_TRUE(store.Export_eth(path));

    Workbook workbook;
    ASSERT_TRUE(workbook.Open(path));
    QStringList sheets;
    ASSERT_TRUE(workbook.ListSheets(sheets));
    // This store writes the servo sheet alone; there is no SDO sheet.
    EXPECT_EQ(sheets, QStringList{QStringLiteral("伺服参数")});
    std::vector<WorkbookRow> table;
    ASSERT_TRUE(workbook.ReadSheet(QStringLiteral("伺服参数"), table));
    ASSERT_FALSE(table.empty());
    // A fatal check, because the cells at 2 and 11 are accessed below.
    ASSERT_EQ(table[0].size(), 39u);
    EXPECT_EQ(Store::Columns().size(), 39);
    EXPECT_EQ(table[0][2].text, QStringLiteral("size"));
    EXPECT_EQ(table[0][11].text, QStringLiteral("Default"));

    Motor_Parameter_ethList rows;
    // The import is static and fills a list of its own, leaving the store's rows untouched for the
    // comparison.
    ASSERT_TRUE(Store::OpenExcel_eth(path, rows));
    EXPECT_TRUE(Logged(QStringLiteral("伺服参数: 18个")));
    const auto original = store.Items();
    ASSERT_EQ(rows.size(), original->size());
    // Rows are paired by position, so their order must survive as well.
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& a = *(*original)[i];
        const auto& b = *rows[i];
        EXPECT_EQ(b.sCode(), a.sCode());
        EXPECT_EQ(b.SubIndex(), a.SubIndex());
        EXPECT_EQ(b.size(), a.size());
        EXPECT_EQ(b.Name(), a.Name());
        EXPECT_EQ(b.Default(), a.Default());
        EXPECT_EQ(b.Maximum(), a.Maximum());
        EXPECT_EQ(b.Value(), a.Value()) << a.sCode().toStdString(); // through VDef
        EXPECT_EQ(b.ValSet(), a.ValSet());
        EXPECT_EQ(b.Color(), a.Color());
        EXPECT_EQ(b.IsReadOnly(), a.IsReadOnly());
    }

    // An existing file is not overwritten.
    const QByteArray before = ReadAll(path);
    // The rows have not changed, but the file now exists, and that alone makes the export fail.
    // Comparing the bytes shows that it was not touched on the way.
    EXPECT_FALSE(store.Export_eth(path));
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_FALSE(store.Export_eth(QString()));
}

TEST_F(EthStoreTest, ImportErrorsAreLoggedAndGiveFalse)
{
    // Starts with one row, so the check below shows that the list is emptied even when the file is
    // missing.
    Motor_Parameter_ethList rows{std::make_shared<Row>()};
    EXPECT_FALSE(Store::OpenExcel_eth(m_dir.Path(QStringLiteral("none.xlsx")), rows));
    EXPECT_TRUE(rows.empty());
    // A workbook without the sheet.
    const QString other = m_dir.Path(QStringLiteral("other.xlsx"));
    // This workbook opens, but its one sheet is not the servo sheet. With no second sheet to fall
    // back on, the whole import gives false.
    ASSERT_TRUE(WriteZip(other, MinimalWorkbook({{QStringLiteral("SDO参数"), QByteArray()}}, {})));
    EXPECT_FALSE(Store::OpenExcel_eth(other, rows));
    EXPECT_TRUE(Logged(QStringLiteral("打开伺服参数表错误! ")));
    // Not a workbook at all.
    const QString text = m_dir.Path(QStringLiteral("text.xlsx"));
    ASSERT_TRUE(WriteAll(text, "not a zip"));
    EXPECT_FALSE(Store::OpenExcel_eth(text, rows));
}

// Feeds the import a file from another writer, with text, number and empty cells mixed and a
// column that the store does not know.
TEST_F(EthStoreTest, WorkbookWrittenByOpenpyxlImports)
{
    VANTRIQ_REQUIRE_OPENPYXL(python);
    const QString path = m_dir.Path(QStringLiteral("openpyxl.xlsx"));
    const QString script = QStringLiteral(
        "import sys, openpyxl\n"
        "wb = openpyxl.Workbook()\n"
        "ws = wb.active\n"
        "ws.title = '伺服参数'\n"
        "ws.append(['sCode', 'SubIndex', 'size', 'Name', 'Prop', 'Type', 'VDef', 'Default', "
        "'Maximum', 'Unknown'])\n"
        "ws.append(['Pn001', '0', '2', 'PolePairs', '读写', 'U16', '14', 14, 50, 'x'])\n"
        "ws.append(['1018', '1', '4', 'VendorId', '只读', 'U32', '0xABC', 0, 4294967295, None])\n"
        "wb.save(sys.argv[1])\n");
    // The path becomes sys.argv[1], where the script saves the workbook.
    RunPython(python, script, {path});
    Motor_Parameter_ethList rows;
    ASSERT_TRUE(Store::OpenExcel_eth(path, rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->sCode(), QStringLiteral("Pn001"));
    EXPECT_EQ(rows[0]->size(), QStringLiteral("2"));
    EXPECT_EQ(rows[0]->Default(), 14.0);
    EXPECT_EQ(rows[0]->Maximum(), 50.0);
    EXPECT_EQ(rows[0]->Value(), QStringLiteral("14"));
    // The header has Type but no DataType, so here the type comes from the text "U16" in the Type
    // column.
    EXPECT_EQ(rows[0]->Type(), DATA_TYPE::U16);
    EXPECT_EQ(rows[1]->Code(), 0x1018);
    // The sheet has no IsReadOnly column; the flag follows from the permission text in Prop.
    EXPECT_TRUE(rows[1]->IsReadOnly());
    EXPECT_EQ(rows[1]->SubIndex(), QStringLiteral("1"));
}
