/*
 * Looks up a definition table and its columns in SQLite, and turns code texts and type names into
 * the numbers ConvProp stores in the rows. A failed query looks the same to the caller as one
 * without matches: the result is empty.
 */
#include "stores/ParamRows.h"

namespace ParamRows {

QString FindTable(SQLiteHelper& db, const QString& pattern, const QString& caller)
{
    QString table;
    auto reader = db.ExecuteQuery(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' And name LIKE ?1 ;"),
        {pattern}, caller);
    if (!reader)
    {
        return table;
    }
    const int name = reader->GetOrdinal(QStringLiteral("name"));
    while (reader->Read())
    {
        if (reader->Kind(name) == SQLiteReader::CellKind::Text)
        {
            // Each match overwrites the one before. The query has no ORDER BY, so with several
            // matches the pattern alone does not settle which table wins.
            table = reader->Text(name);
        }
    }
    return table;
}

QStringList TableColumns(SQLiteHelper& db, const QString& table, const QString& caller)
{
    QStringList columns;
    auto reader =
        db.ExecuteQuery(QStringLiteral("SELECT name FROM pragma_table_info(?1);"), {table}, caller);
    while (reader && reader->Read())
    {
        if (reader->Kind(0) == SQLiteReader::CellKind::Text)
        {
            columns.append(reader->Text(0));
        }
    }
    return columns;
}

std::optional<std::uint16_t> ParseHex16(const QString& text)
{
    if (text.isEmpty())
    {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const QChar c : text)
    {
        const int digit = c >= u'0' && c <= u'9'   ? c.unicode() - u'0'
                          : c >= u'a' && c <= u'f' ? c.unicode() - u'a' + 10
                          : c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                                                   : -1;
        if (digit < 0)
        {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
        // Checking after each digit keeps value small enough that the next multiplication cannot
        // wrap. "607A" ends at 24698; "10000" reaches 65536 at its fifth digit and is refused,
        // while leading zeros do no harm.
        if (value > 0xFFFF)
        {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

int SizeOf(const QString& member, int current)
{
    static const std::pair<const char*, int> sizes[] = {
        {"8", 1}, {"16", 2}, {"32", 4}, {"64", 8}, {"STR", 16}};
    // "F32" contains neither "8" nor "16", so it stops at "32" and gives 4.
    for (const auto& [text, size] : sizes)
    {
        if (member.contains(QLatin1String(text)))
        {
            return size;
        }
    }
    return current;
}

} // namespace ParamRows
