/*
 * These tests run SQLiteHelper against real database files and check three things: what a query
 * returns, what a failure writes to error.log, and which objects keep a connection alive.
 * ExecuteQuery yields a reader, or null when the statement is refused, and the rows are then
 * stepped through with Read. Files are named relative to the working directory, and the fixture's
 * TempWorkDir exists for the length of one test.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "StoreTestSupport.h"
#include "stores/SQLiteHelper.h"

namespace {

class SQLiteHelperTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture object for each test, so this is constructed before the test body
    // and destroyed after it, when the body's own helpers and readers are already gone.
    TempWorkDir m_dir;
};

// Steps through the whole result and returns the number of rows. A refused statement gives -1,
// which keeps it apart from one that ran without rows: a successful CREATE TABLE counts 0.
int CountRows(SQLiteHelper& db, const QString& sql, const QStringList& bindings = {})
{
    auto reader = db.ExecuteQuery(sql, bindings);
    if (!reader)
    {
        return -1;
    }
    int n = 0;
    while (reader->Read())
    {
        ++n;
    }
    return n;
}

} // namespace

TEST_F(SQLiteHelperTest, ErrorLogIsByteExactAfterTwoFailingQueries)
{
    SQLiteHelper db(QStringLiteral("test.db"));
    ASSERT_TRUE(db.IsOpen());
    // The third argument is the location that the log entry names after "at".
    EXPECT_EQ(
        db.ExecuteQuery(QStringLiteral("select * from missing;"), {}, QStringLiteral("First")),
        nullptr);
    EXPECT_EQ(db.ExecuteQuery(QStringLiteral("selec 1"), {}, QStringLiteral("Second")), nullptr);

    // UTF-8 without BOM, CR LF between message and location, nothing after an entry.
    const QByteArray expected = QStringLiteral("发生错误：no such table: missing\r\n"
                                               "   at First: select * from missing;"
                                               "发生错误：near \"selec\": syntax error\r\n"
                                               "   at Second: selec 1")
                                    .toUtf8();
    EXPECT_EQ(ReadAll(QStringLiteral("error.log")), expected);
}

TEST_F(SQLiteHelperTest, RunsExactlyOneStatementAndRefusesTheRest)
{
    SQLiteHelper db(QStringLiteral("test.db"));
    ASSERT_EQ(CountRows(db, QStringLiteral("CREATE TABLE t (a TEXT)")), 0);
    // The trailing statement would drop the table: it must neither run nor let the first run.
    EXPECT_EQ(db.ExecuteQuery(QStringLiteral("SELECT 1; DROP TABLE t;")), nullptr);
    EXPECT_EQ(CountRows(db, QStringLiteral("SELECT name FROM pragma_table_info(?1)"),
                        {QStringLiteral("t")}),
              1);
    // Blanks, semicolons and comments after the statement are not another statement.
    EXPECT_EQ(CountRows(db, QStringLiteral("SELECT 1 ; ; -- done\n")), 1);
    EXPECT_TRUE(ReadAll(QStringLiteral("error.log")).contains("more than one statement"));
}

TEST_F(SQLiteHelperTest, BoundAndQuotedNamesAreNeverSql)
{
    SQLiteHelper db(QStringLiteral("test.db"));
    // The single quote would end a string literal and the double quote a quoted identifier, so the
    // name tests both binding and QuoteIdentifier. If either let it through, the DROP could reach
    // keep.
    const QString evil = QStringLiteral("x'); DROP TABLE keep; --\"q");
    ASSERT_EQ(CountRows(db, QStringLiteral("CREATE TABLE keep (a TEXT)")), 0);
    ASSERT_EQ(CountRows(db, QStringLiteral("CREATE TABLE %1 (b TEXT, c TEXT)")
                                .arg(SQLiteHelper::QuoteIdentifier(evil))),
              0);
    // Two rows, for columns b and c, show that the table was created under this exact name.
    EXPECT_EQ(CountRows(db, QStringLiteral("SELECT name FROM pragma_table_info(?1)"), {evil}), 2);
    EXPECT_EQ(
        CountRows(db, QStringLiteral("SELECT * FROM %1").arg(SQLiteHelper::QuoteIdentifier(evil))),
        0);
    EXPECT_EQ(CountRows(db, QStringLiteral("SELECT name FROM pragma_table_info('keep')")), 1);
}

TEST_F(SQLiteHelperTest, CellsKeepTheirStorageClass)
{
    SQLiteHelper db(QStringLiteral("test.db"));
    // The alias belongs to the last column alone, so the lookup of NAME below must find index 4
    // and must ignore case.
    auto reader = db.ExecuteQuery(QStringLiteral("SELECT 'text', 1.5, 7, NULL, x'00' AS Name"));
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->Read());
    using Kind = SQLiteReader::CellKind;
    EXPECT_EQ(reader->Kind(0), Kind::Text);
    EXPECT_EQ(reader->Text(0), QStringLiteral("text"));
    EXPECT_EQ(reader->Kind(1), Kind::Real);
    EXPECT_DOUBLE_EQ(reader->Real(1), 1.5);
    EXPECT_EQ(reader->Kind(2), Kind::Integer);
    EXPECT_EQ(reader->Text(2), QString()); // an integer cell is not text
    EXPECT_EQ(reader->Kind(3), Kind::Null);
    EXPECT_EQ(reader->Kind(4), Kind::Blob);
    // A column index past the end reads as Null instead of failing.
    EXPECT_EQ(reader->Kind(99), Kind::Null);
    EXPECT_EQ(reader->GetOrdinal(QStringLiteral("NAME")), 4);
    EXPECT_FALSE(reader->Read());
    EXPECT_EQ(reader->Kind(0), Kind::Null); // no row after the end
}

TEST_F(SQLiteHelperTest, MissingFolderGivesNoConnectionAndNoQuery)
{
    // SQLite creates a missing database file but not a missing folder, so opening fails here. The
    // log is still written, since it lies in the working directory and not beside the database.
    SQLiteHelper db(QStringLiteral("NoSuchFolder/Vantriq.db"));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.ExecuteQuery(QStringLiteral("SELECT 1")), nullptr);
    EXPECT_FALSE(QDir(QStringLiteral("NoSuchFolder")).exists());
    EXPECT_TRUE(
        ReadAll(QStringLiteral("error.log")).startsWith(QStringLiteral("发生错误：").toUtf8()));
}

TEST_F(SQLiteHelperTest, CreatesAMissingDatabaseFile)
{
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("Config")));
    SQLiteHelper db(QStringLiteral("Config/Vantriq.db"));
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(CountRows(db, QStringLiteral("SELECT name FROM sqlite_master")), 0);
    EXPECT_TRUE(QFile::exists(QStringLiteral("Config/Vantriq.db")));
}

TEST_F(SQLiteHelperTest, CursorOutlivesItsHelper)
{
    std::unique_ptr<SQLiteReader> reader;
    {
        SQLiteHelper db(QStringLiteral("test.db"));
        // The helper is destroyed at the closing brace, before the first Read. Both rows must
        // still arrive, so the reader has to keep alive whatever it needs of the connection.
        reader = db.ExecuteQuery(QStringLiteral("SELECT 1 UNION ALL SELECT 2"));
    }
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->Read());
    EXPECT_TRUE(reader->Read());
    EXPECT_FALSE(reader->Read());
}
