#pragma once

#include <QString>
#include <QStringList>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// One result cursor of a query. It owns its prepared statement and finalises it on destruction;
// the connection may be closed first (the helper closes with sqlite3_close_v2, which waits for
// the last statement). A cursor is used on the thread that made it.
class SQLiteReader
{
public:
    // Storage class of a cell, as sqlite3_column_type gives it.
    enum class CellKind
    {
        Integer,
        Real,
        Text,
        Blob,
        Null
    };

    ~SQLiteReader();
    SQLiteReader(const SQLiteReader&) = delete;
    SQLiteReader& operator=(const SQLiteReader&) = delete;

    // Steps to the next row: true while a row is there. A failing step is written to the error
    // log and ends the rows.
    bool Read();

    int FieldCount() const;
    QString GetName(int column) const;
    // Column index by name compared without regard to ASCII case, or -1.
    int GetOrdinal(const QString& name) const;

    // Cell of the current row. Out-of-range columns read as Null.
    CellKind Kind(int column) const;
    QString Text(int column) const;
    double Real(int column) const;

private:
    friend class SQLiteHelper;
    SQLiteReader(sqlite3_stmt* statement, QString sql, QString caller,
                 std::shared_ptr<QStringList> failures);

    sqlite3_stmt* m_statement;
    QString m_sql;
    QString m_caller;
    bool m_onRow = false;
    // The helper's record of failed queries, shared so that a cursor may outlive its helper.
    std::shared_ptr<QStringList> m_failures;
};

// Thin RAII access to one SQLite database file with its own error log, "error.log" in the
// working directory. The connection is opened read-write, creating an empty database when the
// file is missing (its directory is not created). Not shared across threads: each user opens its
// own helper. Values from outside (table names) are bound as parameters, never pasted into SQL.
class SQLiteHelper
{
public:
    explicit SQLiteHelper(const QString& path);
    ~SQLiteHelper();
    SQLiteHelper(const SQLiteHelper&) = delete;
    SQLiteHelper& operator=(const SQLiteHelper&) = delete;

    bool IsOpen() const { return m_db != nullptr; }

    // Prepares exactly one statement, binds `bindings` to ?1, ?2, ... as text, and returns its
    // cursor; null without a connection or on any error (then logged, with `caller` in the
    // entry). Text after the first statement is an error: nothing of it runs.
    std::unique_ptr<SQLiteReader>
    ExecuteQuery(const QString& sql, const QStringList& bindings = {},
                 const QString& caller = QStringLiteral("ExecuteQuery"));

    // Appends one entry to "error.log": "发生错误：" + message + CR LF + where it happened (the
    // caller and the SQL), with no line end after it. UTF-8 without byte-order mark.
    static void LogException(const QString& message, const QString& where);

    static QString QuoteIdentifier(const QString& name);

    // The database file as it was given.
    const QString& Path() const { return m_path; }

    // What failed since the last call (a query that could not run, a step that failed, no open
    // connection), in the database's own words, once each: empty when all went well. A load
    // calls it before and after its queries, so that a damaged database is reported, not only
    // written to the error log.
    QStringList TakeFailures();
    // The same as one text for the user, naming the file: empty when nothing failed.
    QString TakeFailureReport();

    // Ends a table load whose rows are already in place. No query failed since the last
    // TakeFailures: logs [in] countLine (the application log) and returns true. Otherwise the
    // load is partial: logs countLine marked as incomplete with the failure report, appends the
    // report to [out] reports and returns false.
    bool FinishLoad(const QString& countLine, const QString& caller, QStringList& reports);
    // Ends a load that found nothing to load: false, and when a query failed on the way, the
    // failure report is logged and appended to [out] reports.
    bool FailLoad(const QString& caller, QStringList& reports);

private:
    void Fail(const QString& message, const QString& where) const;

    QString m_path;
    QString m_openError; // why the connection could not be opened
    sqlite3* m_db = nullptr;
    std::shared_ptr<QStringList> m_failures = std::make_shared<QStringList>();
};
