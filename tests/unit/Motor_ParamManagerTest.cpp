/*
 * Checks how Motor_ParamManager turns SQLite tables into parameter lists. Fixture tests that use a
 * database put it at the relative path Config/Vantriq.db, close their own connection, then let a
 * store load it and compare the rows, return values, log lines and error.log. Loads are tried both
 * through OpenSQLite, which covers the servo, SDO and dictionary tables, and through the per-table
 * calls. The in-memory log is shared by the whole process, so the fixture clears it before each
 * test. The last test skips the database and hands rows straight to ConvProp, the normalising
 * step.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

#include "StoreTestSupport.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "formats/XlsxReader.h"
#include "stores/Motor_ParamManager.h"

namespace {

// Reads the result to its end because SQLite runs a statement as it is stepped. The ASSERT leaves
// only this helper: after a failed statement the test is marked failed, but the calling test
// carries on.
void Exec(SQLiteHelper& db, const QString& sql)
{
    auto reader = db.ExecuteQuery(sql);
    ASSERT_TRUE(reader) << sql.toStdString();
    while (reader->Read())
    {}
}

// Matches substrings, so a caller can leave out whatever surrounds its text in the log line. It
// sees every line since the last Clear, not just those of the latest load.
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

// The first match in list order wins, and a negative sub accepts any subindex. A missing name
// gives null, so callers have to assert the result before dereferencing it, or the test crashes
// instead of failing.
Motor_ParameterPtr Find(const Motor_ParameterSnapshot& rows, const QString& name, int sub = -1)
{
    for (const auto& row : *rows)
    {
        if (row->Name() == name && (sub < 0 || row->SubIndex() == sub))
        {
            return row;
        }
    }
    return nullptr;
}

// The columns carry no declared type, so SQLite applies no conversion and each cell keeps the
// storage class it was inserted with: '1e3' stays text, 2.5 real and 5 integer. The storage class
// test depends on that, and its positional INSERT depends on this column order.
const char* kServoColumns =
    "(\"Code\", \"Name\", \"Desc\", \"Type\", \"Prop\", \"Unit\", \"Curr\", \"Right\", "
    "\"Group\", \"Max\", \"Min\")";

class ParamStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // m_dir is constructed with the fixture, before SetUp runs. mkdir returns false for a
        // folder that already exists, so a leftover Config stops the test here before its body
        // starts.
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("Config")));
        Global::LogLines().Clear();
    }
    TempWorkDir m_dir;
};

} // namespace

TEST_F(ParamStoreTest, ShippedDatabaseFillsTheRows)
{
    // Works on a copy, and QFile::copy refuses to overwrite an existing target. The row counts
    // below, in the sizes and again in the log texts, belong to the shipped database and must
    // change together with it.
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(VANTRIQ_SHIPPED_DATABASE), QStringLiteral("Config/Vantriq.db")));
    Motor_ParamManager store;
    store.OpenSQLite();
    const auto items = store.Items();
    const auto sdos = store.SDOs();
    EXPECT_EQ(items->size(), 41u);
    EXPECT_EQ(sdos->size(), 32u);
    EXPECT_EQ(store.Dicts()->size(), 41u); // every servo name
    EXPECT_TRUE(Logged(QStringLiteral("加载伺服参数: 41个")));
    EXPECT_TRUE(Logged(QStringLiteral("加载SDO参数: 32个")));
    EXPECT_TRUE(Logged(QStringLiteral("加载参数字典: 41个")));

    const auto offset = Find(items, QStringLiteral("MechOffset"));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->sCode(), QStringLiteral("0x2000"));
    EXPECT_EQ(offset->Code(), 0x2000);
    EXPECT_EQ(offset->Desc(), QStringLiteral("机械零位偏置"));
    EXPECT_EQ(offset->DataType(), QStringLiteral("f32"));
    EXPECT_EQ(offset->Type(), DATA_TYPE::F32);
    EXPECT_EQ(offset->DataSize(), 4);
    EXPECT_EQ(offset->ValFmt(), QStringLiteral("0.000000#"));
    EXPECT_DOUBLE_EQ(offset->Maximum(), 3.1415926);
    EXPECT_DOUBLE_EQ(offset->Minimum(), -3.1415926);
    EXPECT_EQ(offset->Unit(), QStringLiteral("rad"));
    EXPECT_EQ(offset->User(), QStringLiteral("1"));
    EXPECT_EQ(offset->Group(), QStringLiteral("电机参数"));
    EXPECT_EQ(offset->Value(), QStringLiteral("0"));
    EXPECT_FALSE(offset->IsReadOnly());

    EXPECT_DOUBLE_EQ(Find(items, QStringLiteral("LocRef"))->Maximum(), 1000.0); // "1e3"
    EXPECT_TRUE(Find(items, QStringLiteral("VBus"))->IsReadOnly());
    EXPECT_TRUE(Find(items, QStringLiteral("SaveParam"))->IsWriteOnly());
    const auto firmware = Find(items, QStringLiteral("FirmwareVer"));
    EXPECT_EQ(firmware->Type(), DATA_TYPE::STR);
    EXPECT_EQ(firmware->DataSize(), 16);
    EXPECT_EQ(Find(items, QStringLiteral("Energy"))->ValFmt(), QStringLiteral("0"));

    const auto product = Find(sdos, QStringLiteral("ProductCode"));
    ASSERT_TRUE(product);
    EXPECT_EQ(product->Code(), 0x1018);
    EXPECT_EQ(product->SubIndex(), 2);
    EXPECT_EQ(Find(sdos, QStringLiteral("ModesOfOperation"))->Type(), DATA_TYPE::S8);

    // The EtherCAT function parameters share the file: its table is there for its own store.
    auto eth = store.dbHelper().ExecuteQuery(QStringLiteral("SELECT count(*) FROM T_FunParamEth"));
    ASSERT_TRUE(eth && eth->Read());
    // Text yields an empty string for a cell that is not stored as text. The query itself
    // succeeding is what shows that the table exists.
    EXPECT_EQ(eth->Text(0), QString()); // count is an integer cell
}

TEST_F(ParamStoreTest, DatabaseCellsGoByStorageClass)
{
    {
        // The inner scope closes this connection before the store opens the same file.
        SQLiteHelper db(QStringLiteral("Config/Vantriq.db"));
        // Two matching tables, ASCII case ignored: the last listed one is loaded.
        Exec(db, QStringLiteral("CREATE TABLE \"A_ServoParam\" %1").arg(kServoColumns));
        Exec(db, QStringLiteral("INSERT INTO \"A_ServoParam\" (\"Name\") VALUES ('first')"));
        Exec(db, QStringLiteral("CREATE TABLE \"b_servoPARAM\" %1").arg(kServoColumns));
        Exec(db,
             QStringLiteral(
                 "INSERT INTO \"b_servoPARAM\" VALUES "
                 "('0x2001', 'hex',    '', 'F32', '只/读', '', '1.5', '', '', '1e3', 2.5),"
                 "('2001',   'plain',  '', 'str', '读写', '', NULL,  '', '', 100,   ' -1,000.5 '),"
                 "('',       'empty',  '', 'F64', '只写', '', '',    '', '', 'abc', NULL),"
                 "(5,        'intcode','', '',    '',     '', 7,     3,  '', NULL,  NULL),"
                 "('0x1FFFF','toolong','', 'String','',   '', '',    '', '', NULL,  NULL)"));
    }
    Motor_ParamManager store;
    // Loads the servo table alone, so the absence of the other two tables does not matter here.
    ASSERT_TRUE(store.OpenSQLiteSvr());
    const auto items = store.Items();
    ASSERT_EQ(items->size(), 5u);
    EXPECT_FALSE(Find(items, QStringLiteral("first")));

    // Expected row after loading. An absent value differs from an empty one: a NULL or integer
    // "Curr" gives nullopt, while '' gives a present, empty string.
    struct Expect
    {
        const char* name;
        const char* sCode;
        std::uint16_t code;
        double max;
        double min;
        bool readOnly;
        bool writeOnly;
        DATA_TYPE type;
        int size;
        std::optional<QString> value;
    };
    // Codes are read as hex with or without the prefix, so '2001' gives 0x2001 while sCode keeps
    // its text. An empty code gets its text from the number, 0 becoming "0x0000". Limits accept
    // real cells (2.5) and text: ' -1,000.5 ' loses its spaces and comma and becomes -1000.5,
    // while 'abc' leaves 0.
    const Expect expected[] = {
        {"hex", "0x2001", 0x2001, 1000, 2.5, true, false, DATA_TYPE::F32, 4, QStringLiteral("1.5")},
        // An integer "Max" cell is ignored; "str" is not a type name of its own: U32.
        {"plain", "2001", 0x2001, 0, -1000.5, false, false, DATA_TYPE::U32, 4, std::nullopt},
        {"empty", "0x0000", 0, 0, 0, false, true, DATA_TYPE::F64, 8, QString()},
        // Integer code and value cells are ignored; an empty type keeps U8.
        {"intcode", "0x0000", 0, 0, 0, false, false, DATA_TYPE::U8, 1, std::nullopt},
        // More than 16 bits does not parse: Code keeps 0.
        {"toolong", "0x1FFFF", 0, 0, 0, false, false, DATA_TYPE::STR, 16, QString()},
    };
    for (const Expect& e : expected)
    {
        SCOPED_TRACE(e.name);
        const auto row = Find(items, QString::fromUtf8(e.name));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->sCode(), QString::fromUtf8(e.sCode));
        EXPECT_EQ(row->Code(), e.code);
        EXPECT_DOUBLE_EQ(row->Maximum(), e.max);
        EXPECT_DOUBLE_EQ(row->Minimum(), e.min);
        EXPECT_EQ(row->IsReadOnly(), e.readOnly);
        EXPECT_EQ(row->IsWriteOnly(), e.writeOnly);
        EXPECT_EQ(row->Type(), e.type);
        EXPECT_EQ(row->DataSize(), e.size);
        // Compares presence first, so the check below dereferences only when both sides hold a
        // value.
        EXPECT_EQ(row->Value().has_value(), e.value.has_value());
        if (e.value && row->Value())
        {
            EXPECT_EQ(*row->Value(), *e.value);
        }
    }
    // The cell held '只/读'; the slash is dropped, and the read-only flag goes with the cleaned
    // text.
    EXPECT_EQ(Find(items, QStringLiteral("hex"))->Prop(), QStringLiteral("只读"));
    EXPECT_EQ(Find(items, QStringLiteral("intcode"))->DataType(), QStringLiteral("U8"));
    // "Right" holds the integer 3 in this row, and User stays empty.
    EXPECT_EQ(Find(items, QStringLiteral("intcode"))->User(), QString());
}

TEST_F(ParamStoreTest, MissingOrBrokenTablesKeepTheRows)
{
    {
        SQLiteHelper db(QStringLiteral("Config/Vantriq.db"));
        // An SDO table without a name column; no dictionary at all.
        Exec(db, QStringLiteral("CREATE TABLE \"T_SdoParam\" (\"Index\" TEXT, \"Desc\" TEXT)"));
        Exec(db, QStringLiteral("INSERT INTO \"T_SdoParam\" VALUES ('0x6040', 'x')"));
    }
    Motor_ParamManager store;
    // Comparing shared pointers compares addresses, so the checks below demand that a failed load
    // leaves the very same list published. An equal copy would not pass.
    auto kept = std::make_shared<const Motor_ParameterList>(
        Motor_ParameterList{std::make_shared<Motor_Parameter>()});
    store.set_SDOs(kept);
    auto dicts = std::make_shared<const Dict_ParameterList>(Dict_ParameterList{{}});
    store.set_Dicts(dicts);

    EXPECT_FALSE(store.OpenSQLiteSDO());
    EXPECT_EQ(store.SDOs(), kept);
    EXPECT_TRUE(ReadAll(QStringLiteral("error.log")).contains("has no name column"));
    EXPECT_FALSE(store.OpenSQLiteDict());
    EXPECT_EQ(store.Dicts(), dicts);
    EXPECT_FALSE(store.OpenSQLiteSvr());
    // Items is a non-null empty list even when no servo load has succeeded, so it can be
    // dereferenced without a check.
    EXPECT_TRUE(store.Items()->empty());
}

// A damaged database used to load part of a table and report success; the only trace was
// error.log. Now the load says so: false, the rows that did load, and a message naming the file
// and the database's error, in the log and for the user.
TEST_F(ParamStoreTest, ADamagedDatabaseIsReportedAndKeepsWhatLoaded)
{
    const QString path = QStringLiteral("Config/Vantriq.db");
    // With 300 characters in each description, 120 rows hold 36,000 characters, far more than one
    // default 4096-byte page. Damage to the last page therefore leaves earlier rows readable.
    constexpr int kRows = 120;
    {
        SQLiteHelper db(path);
        Exec(db, QStringLiteral("CREATE TABLE \"T_SdoParam\" (\"Index\", \"Name\")"));
        Exec(db, QStringLiteral("INSERT INTO \"T_SdoParam\" VALUES ('0x6040', 'a'), ('0x6041', "
                                "'b')"));
        Exec(db, QStringLiteral("CREATE TABLE \"T_ParamDictionary\" (\"Name\", \"Desc\")"));
        Exec(db, QStringLiteral("INSERT INTO \"T_ParamDictionary\" VALUES ('a', 'x')"));
        // The servo table last, so that its rows fill the file's last pages.
        Exec(db, QStringLiteral("CREATE TABLE \"T_ServoParam\" ") + QLatin1String(kServoColumns));
        // The number is written as four hex digits, and arg fills both %1 markers at once: i = 119
        // gives code '0x0077' and name 'p0077'.
        for (int i = 0; i < kRows; ++i)
        {
            Exec(db, QStringLiteral("INSERT INTO \"T_ServoParam\" (\"Code\", \"Name\", \"Desc\") "
                                    "VALUES ('0x%1', 'p%1', '%2')")
                         .arg(i, 4, 16, QLatin1Char('0'))
                         .arg(QString(300, QLatin1Char('d'))));
        }
    }
    // Must come after the scope above has closed the database, so that all rows are in the file.
    ASSERT_TRUE(DamageLastPage(path));

    Motor_ParamManager store;
    EXPECT_FALSE(store.OpenSQLite());
    const auto items = store.Items();
    // Strictly between none and all: the rows read before the error are kept, beginning with the
    // first one inserted.
    EXPECT_GT(items->size(), 0u);
    EXPECT_LT(items->size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(items->front()->Name(), QStringLiteral("p0000"));
    // The failed servo load does not stop the other two tables, which load in full and add no
    // error of their own.
    EXPECT_EQ(store.SDOs()->size(), 2u);
    EXPECT_EQ(store.Dicts()->size(), 1u);
    ASSERT_EQ(store.LoadErrors().size(), 1);
    EXPECT_TRUE(store.LoadErrors()[0].contains(path));
    EXPECT_TRUE(store.LoadErrors()[0].contains(QStringLiteral("malformed")));
    // The log line carries the partial count, the incomplete mark and then the same message that
    // LoadErrors returns, so the two texts have to stay identical.
    EXPECT_TRUE(Logged(QStringLiteral("加载伺服参数: %1个 (不完整) ").arg(items->size()) +
                       store.LoadErrors()[0]));
    EXPECT_TRUE(Logged(QStringLiteral("加载SDO参数: 2个")));
    // A reload of the sound tables alone succeeds and clears nothing else.
    EXPECT_TRUE(store.OpenSQLiteSDO());
}

// A database that cannot be opened at all is reported as well, not only a missing table.
TEST_F(ParamStoreTest, ADatabaseThatCannotBeOpenedIsReported)
{
    Motor_ParamManager store(QStringLiteral("no/such/folder/Vantriq.db"));
    EXPECT_FALSE(store.OpenSQLite());
    // One error for each of the three table loads: the first failure does not cut the others
    // short. SQLite can create a missing file but not its missing folders, so the open fails.
    ASSERT_EQ(store.LoadErrors().size(), 3);
    EXPECT_TRUE(store.LoadErrors()[0].contains(QStringLiteral("no/such/folder/Vantriq.db")));
}

TEST_F(ParamStoreTest, TableNameWithQuoteAndSqlLoadsSafely)
{
    // Contains ServoParam, so the table search picks it up. The single quote would end a string
    // literal and the double quote an identifier, so the load works only if the name is escaped
    // wherever it enters a statement.
    const QString evil = QStringLiteral("ServoParam'); DROP TABLE \"Keep\"; --\"");
    {
        SQLiteHelper db(QStringLiteral("Config/Vantriq.db"));
        Exec(db, QStringLiteral("CREATE TABLE \"Keep\" (a TEXT)"));
        Exec(db, QStringLiteral("CREATE TABLE %1 %2")
                     .arg(SQLiteHelper::QuoteIdentifier(evil), kServoColumns));
        Exec(db, QStringLiteral("INSERT INTO %1 (\"Code\", \"Name\") VALUES ('0x2002', 'safe')")
                     .arg(SQLiteHelper::QuoteIdentifier(evil)));
    }
    Motor_ParamManager store;
    ASSERT_TRUE(store.OpenSQLiteSvr());
    ASSERT_EQ(store.Items()->size(), 1u);
    EXPECT_EQ(store.Items()->front()->Code(), 0x2002);
    auto keep =
        store.dbHelper().ExecuteQuery(QStringLiteral("SELECT name FROM pragma_table_info('Keep')"));
    ASSERT_TRUE(keep);
    EXPECT_TRUE(keep->Read());
    EXPECT_FALSE(QFile::exists(QStringLiteral("error.log")));
}

TEST(ParamStoreConvPropTest, NormalisesRows)
{
    // Input fields first, then the state expected after ConvProp. The incoming code and type
    // matter because they survive when the text gives nothing usable.
    struct Case
    {
        const char* sCode;
        std::uint16_t code;
        const char* prop;
        const char* dataType;
        DATA_TYPE type;
        // expected
        const char* outCode;
        std::uint16_t outNumber;
        const char* outProp;
        bool readOnly;
        bool writeOnly;
        const char* outType;
        DATA_TYPE outTypeEnum;
        int size;
        const char* fmt;
    };
    // Repeated prefixes are dropped for parsing, so "0x0x20aB" gives 0x20AB. "12 3" and "-1" do
    // not parse and leave 7 in place. An empty sCode is built from the number: 0x1a becomes
    // "0x001A". Type names are lowercased, but an empty one is filled from the enum as "S16". The
    // unknown "i16" falls back to U32 with 4 bytes. Of these types only F32 gets a format with
    // decimals; double keeps "0".
    const Case cases[] = {
        {"0x0x20aB", 0, "只/读", "F32", DATA_TYPE::U8, "0x0x20aB", 0x20AB, "只读", true, false,
         "f32", DATA_TYPE::F32, 4, "0.000000#"},
        {"", 0x1a, "", "", DATA_TYPE::S16, "0x001A", 0x1A, "", false, false, "S16", DATA_TYPE::S16,
         2, "0"},
        {"12 3", 7, "只写", "Int16", DATA_TYPE::U8, "12 3", 7, "只写", false, true, "int16",
         DATA_TYPE::S16, 2, "0"},
        {"-1", 7, "读写", "i16", DATA_TYPE::U8, "-1", 7, "读写", false, false, "i16",
         DATA_TYPE::U32, 4, "0"},
        {"6040", 0, "设定", "double", DATA_TYPE::U8, "6040", 0x6040, "设定", false, false, "double",
         DATA_TYPE::F64, 8, "0"},
        {"1", 0, "", "STRING", DATA_TYPE::U8, "1", 1, "", false, false, "string", DATA_TYPE::STR,
         16, "0"},
        {"1", 0, "", "uint64", DATA_TYPE::U8, "1", 1, "", false, false, "uint64", DATA_TYPE::U64, 8,
         "0"},
    };
    for (const Case& c : cases)
    {
        // Two cases share the code "1", so a failure there has to be told apart by its type
        // values.
        SCOPED_TRACE(c.sCode);
        auto row = std::make_shared<Motor_Parameter>();
        row->set_sCode(QString::fromUtf8(c.sCode));
        row->set_Code(c.code);
        row->set_Prop(QString::fromUtf8(c.prop));
        row->set_DataType(QString::fromUtf8(c.dataType));
        row->set_Type(c.type);
        row->set_VDef(QStringLiteral("12"));
        // The list holds a shared pointer to the row, so ConvProp changes this same object and the
        // checks below read it directly.
        Motor_ParamManager::ConvProp({row});
        EXPECT_EQ(row->sCode(), QString::fromUtf8(c.outCode));
        EXPECT_EQ(row->Code(), c.outNumber);
        EXPECT_EQ(row->Prop(), QString::fromUtf8(c.outProp));
        EXPECT_EQ(row->IsReadOnly(), c.readOnly);
        EXPECT_EQ(row->IsWriteOnly(), c.writeOnly);
        EXPECT_EQ(row->DataType(), QString::fromUtf8(c.outType));
        EXPECT_EQ(row->Type(), c.outTypeEnum);
        EXPECT_EQ(row->DataSize(), c.size);
        EXPECT_EQ(row->ValFmt(), QString::fromUtf8(c.fmt));
        // The default set through VDef has become the current value.
        EXPECT_EQ(row->Value(), QStringLiteral("12"));
    }
}
