#include "stores/SQLiteHelper.h"

#include "core/Global.h"

#include <QByteArray>
#include <QFile>

#include <sqlite3.h>

#include <mutex>

namespace {

// Serialises appends to "error.log": each store has its own helper, and their entries must not
// interleave.
std::mutex g_errorLogMutex;

QString Where(const QString& caller, const QString& sql)
{
    return QStringLiteral("   at ") + caller + QStringLiteral(": ") + sql;
}

// True when `tail` holds no further statement (only blanks, semicolons or comments). Preparing
// the tail runs nothing; it only tells whether there is another statement.
bool HoldsNoStatement(sqlite3* db, const char* tail)
{
    while (tail != nullptr && *tail != '\0')
    {
        sqlite3_stmt* next = nullptr;
        const char* rest = nullptr;
        if (sqlite3_prepare_v2(db, tail, -1, &next, &rest) != SQLITE_OK || next != nullptr)
        {
            sqlite3_finalize(next);
            return false;
        }
        if (rest == tail)
        {
            break;
        }
        tail = rest;
    }
    return true;
}

void Record(QStringList& failures, const QString& message)
{
    if (!failures.contains(message))
    {
        failures.append(message);
    }
}

} // namespace

SQLiteReader::SQLiteReader(sqlite3_stmt* statement, QString sql, QString caller,
                           std::shared_ptr<QStringList> failures)
    : m_statement(statement), m_sql(std::move(sql)), m_caller(std::move(caller)),
      m_failures(std::move(failures))
{}

SQLiteReader::~SQLiteReader()
{
    sqlite3_finalize(m_statement);
}

bool SQLiteReader::Read()
{
    if (m_statement == nullptr)
    {
        return false;
    }
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
    {
        m_onRow = true;
        return true;
    }
    m_onRow = false;
    if (rc != SQLITE_DONE)
    {
        const QString message = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_statement)));
        SQLiteHelper::LogException(message, Where(m_caller, m_sql));
        Record(*m_failures, message);
    }
    // Nothing more is read from a finished or failed statement.
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    return false;
}

int SQLiteReader::FieldCount() const
{
    return m_statement == nullptr ? 0 : sqlite3_column_count(m_statement);
}

QString SQLiteReader::GetName(int column) const
{
    if (column < 0 || column >= FieldCount())
    {
        return {};
    }
    return QString::fromUtf8(sqlite3_column_name(m_statement, column));
}

int SQLiteReader::GetOrdinal(const QString& name) const
{
    const int count = FieldCount();
    for (int i = 0; i < count; ++i)
    {
        if (GetName(i).compare(name, Qt::CaseInsensitive) == 0)
        {
            return i;
        }
    }
    return -1;
}

SQLiteReader::CellKind SQLiteReader::Kind(int column) const
{
    if (!m_onRow || column < 0 || column >= FieldCount())
    {
        return CellKind::Null;
    }
    switch (sqlite3_column_type(m_statement, column))
    {
    case SQLITE_INTEGER:
        return CellKind::Integer;
    case SQLITE_FLOAT:
        return CellKind::Real;
    case SQLITE_TEXT:
        return CellKind::Text;
    case SQLITE_BLOB:
        return CellKind::Blob;
    default:
        return CellKind::Null;
    }
}

QString SQLiteReader::Text(int column) const
{
    if (Kind(column) != CellKind::Text)
    {
        return {};
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const int bytes = sqlite3_column_bytes(m_statement, column);
    return QString::fromUtf8(text, bytes);
}

double SQLiteReader::Real(int column) const
{
    if (Kind(column) != CellKind::Real)
    {
        return 0.0;
    }
    return sqlite3_column_double(m_statement, column);
}

SQLiteHelper::SQLiteHelper(const QString& path) : m_path(path)
{
    const QByteArray file = path.toUtf8();
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK)
    {
        const QString message = db != nullptr ? QString::fromUtf8(sqlite3_errmsg(db))
                                              : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        LogException(message, Where(QStringLiteral("SQLiteHelper"), path));
        m_openError = message;
        return;
    }
    m_db = db;
}

SQLiteHelper::~SQLiteHelper()
{
    // close_v2 defers the close until the last cursor is finalised.
    sqlite3_close_v2(m_db);
}

std::unique_ptr<SQLiteReader>
SQLiteHelper::ExecuteQuery(const QString& sql, const QStringList& bindings, const QString& caller)
{
    if (m_db == nullptr)
    {
        Record(*m_failures, QStringLiteral("the database cannot be opened: ") + m_openError);
        return nullptr;
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(m_db, text.constData(), static_cast<int>(text.size()), &statement,
                                &tail);
    if (rc != SQLITE_OK || statement == nullptr)
    {
        const QString message = rc != SQLITE_OK ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                                : QStringLiteral("no statement in the query");
        sqlite3_finalize(statement);
        Fail(message, Where(caller, sql));
        return nullptr;
    }
    // Exactly one statement runs: anything after it is refused, not run.
    if (!HoldsNoStatement(m_db, tail))
    {
        sqlite3_finalize(statement);
        Fail(QStringLiteral("more than one statement in the query"), Where(caller, sql));
        return nullptr;
    }
    if (bindings.size() != sqlite3_bind_parameter_count(statement))
    {
        sqlite3_finalize(statement);
        Fail(QStringLiteral("the query takes %1 parameters, %2 given")
                 .arg(sqlite3_bind_parameter_count(statement))
                 .arg(bindings.size()),
             Where(caller, sql));
        return nullptr;
    }
    for (int i = 0; i < bindings.size(); ++i)
    {
        const QByteArray value = bindings[i].toUtf8();
        rc = sqlite3_bind_text(statement, i + 1, value.constData(), static_cast<int>(value.size()),
                               SQLITE_TRANSIENT);
        if (rc != SQLITE_OK)
        {
            const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
            sqlite3_finalize(statement);
            Fail(message, Where(caller, sql));
            return nullptr;
        }
    }
    return std::unique_ptr<SQLiteReader>(new SQLiteReader(statement, sql, caller, m_failures));
}

void SQLiteHelper::LogException(const QString& message, const QString& where)
{
    const QByteArray entry =
        (QStringLiteral("发生错误：") + message + QStringLiteral("\r\n") + where).toUtf8();
    const std::lock_guard<std::mutex> lock(g_errorLogMutex);
    QFile file(QStringLiteral("error.log"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
    {
        file.write(entry);
    }
}

QString SQLiteHelper::QuoteIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void SQLiteHelper::Fail(const QString& message, const QString& where) const
{
    LogException(message, where);
    Record(*m_failures, message);
}

QStringList SQLiteHelper::TakeFailures()
{
    QStringList failures;
    failures.swap(*m_failures);
    return failures;
}

QString SQLiteHelper::TakeFailureReport()
{
    const QStringList failures = TakeFailures();
    if (failures.isEmpty())
    {
        return {};
    }
    return QStringLiteral("数据库 %1 读取出错: %2")
        .arg(m_path, failures.join(QStringLiteral("; ")));
}

bool SQLiteHelper::FinishLoad(const QString& countLine, const QString& caller, QStringList& reports)
{
    const QString report = TakeFailureReport();
    if (report.isEmpty())
    {
        Global::LogInfo(countLine, caller);
        return true;
    }
    Global::LogInfo(countLine + QStringLiteral(" (不完整) ") + report, caller);
    reports.append(report);
    return false;
}

bool SQLiteHelper::FailLoad(const QString& caller, QStringList& reports)
{
    const QString report = TakeFailureReport();
    if (!report.isEmpty())
    {
        Global::LogInfo(report, caller);
        reports.append(report);
    }
    return false;
}
