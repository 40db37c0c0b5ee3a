/*
 * Reads a drive's parameter definitions from SQLite into two lists and then answers lookups and
 * writes on them. Load and FromSql differ only in how they open the database; both hand it to
 * ReadTables, which runs ReadTable on each table, and that passes each row through ReadRow and,
 * for servo rows, CheckServoCode. The first row that does not read ends the whole load, and each
 * level on the way out puts its own context in front of the error text. After loading, nothing
 * here touches the database again: the Find methods search the lists, and Write stores a value
 * only once CheckWrite has passed it.
 */
#include "drive/SimParamTable.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "core/ExFunc.h"
#include "core/NumberText.h"

namespace drivesim {

namespace {

// Compared byte for byte with the Prop cell, which SQLite returns as UTF-8, so these literals must
// be compiled as UTF-8 too. Otherwise every row would silently become read-write.
constexpr const char* kReadOnlyProp = "只读";
constexpr const char* kWriteOnlyProp = "只写";

// sqlite3_close refuses a connection that still has unfinalized statements, so a Statement must be
// destroyed before the Db it was prepared on. Here statements are locals of functions that return
// while the caller still holds the Db.
struct DbCloser
{
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StatementCloser
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Copies the cell at once, because SQLite's pointer holds only until the next step or finalize.
// SQL NULL gives a null pointer and becomes an empty string.
std::string Column(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// A code, index or sub-index: "0x2001" or decimal digits.
std::optional<int> ReadCode(const std::string& text)
{
    std::optional<std::uint64_t> value;
    // "0x2001" drops its prefix and reads "2001" as hex, giving 8193. A bare "0x" fails the length
    // test and goes to the decimal reader.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        value = NumberText::ParseHex(std::string_view(text).substr(2));
    }
    else if (const std::optional<std::int64_t> number = NumberText::ParseInt64(text);
             number && *number >= 0)
    {
        value = static_cast<std::uint64_t>(*number);
    }
    // Codes, indexes and sub-indexes share this 16-bit limit: "0xFFFF" reads, "0x10000" does not.
    if (!value || *value > 0xFFFF)
    {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

// An empty bound counts as 0, so a row with both cells empty gets Minimum == Maximum, which means
// no range. With only Max filled, say 10, the range becomes 0 to 10.
std::optional<double> ReadBound(const std::string& text)
{
    if (text.empty())
    {
        return 0.0;
    }
    return NumberText::ParseDouble(text);
}

// The cells of one result row by column name; a column the table lacks reads as empty.
class RowCells
{
public:
    // The names are gathered once, before the first step, while the cells are read from whichever
    // row the statement stands on. One RowCells therefore serves the whole loop over the rows, as
    // long as the statement lives.
    explicit RowCells(sqlite3_stmt* statement) : m_statement(statement)
    {
        for (int c = 0; c < sqlite3_column_count(statement); ++c)
        {
            const char* name = sqlite3_column_name(statement, c);
            m_columns.emplace_back(name ? name : "");
        }
    }

    std::string operator[](std::string_view column) const
    {
        // The match is exact, including case, and the first of two equally named columns wins.
        const auto it = std::find(m_columns.begin(), m_columns.end(), column);
        return it == m_columns.end()
                   ? std::string()
                   : Column(m_statement, static_cast<int>(it - m_columns.begin()));
    }

private:
    sqlite3_stmt* m_statement;
    std::vector<std::string> m_columns;
};

// One row of a parameter table into [out] param: Name, Type, Prop, Unit, Curr, Max, Min.
// Returns the error text, empty when the row reads.
std::string ReadRow(const RowCells& cells, SimParam& param)
{
    param.Name = cells["Name"];
    const std::string typeName = cells["Type"];
    const std::string prop = cells["Prop"];
    param.Unit = cells["Unit"];
    const std::string current = cells["Curr"];
    // MakeData knows every type name the database uses, and no other.
    if (!ExFunc::MakeData(typeName, std::string_view("0")))
    {
        return "unknown type \"" + typeName + "\"";
    }
    param.Type = ExFunc::GetEnumType(typeName);
    param.Access = prop == kReadOnlyProp    ? SimAccess::ReadOnly
                   : prop == kWriteOnlyProp ? SimAccess::WriteOnly
                                            : SimAccess::ReadWrite;
    const std::optional<double> maximum = ReadBound(cells["Max"]);
    const std::optional<double> minimum = ReadBound(cells["Min"]);
    if (!maximum || !minimum)
    {
        return "a bound that is not a number";
    }
    param.Maximum = *maximum;
    param.Minimum = *minimum;
    // An empty Curr takes as many zero bytes as the type has: four for a 4-byte number, none for
    // STR, whose ValueSize is 0.
    std::optional<std::vector<std::uint8_t>> value;
    if (current.empty())
    {
        value = std::vector<std::uint8_t>(ValueSize(param.Type), 0);
    }
    else
    {
        value = ExFunc::MakeData(typeName, std::string_view(current));
    }
    // A text of 17 bytes is refused here at load, so the limit that CheckWrite and SetValue keep
    // also holds for the first value and its default.
    if (!value || (param.IsText() && value->size() > SimParam::kMaxTextBytes))
    {
        return "a current value that does not fit its type: \"" + current + "\"";
    }
    param.Value = *value;
    param.Default = *value;
    return {};
}

// Why a servo parameter's code cannot be its upload word (group in bits 12-15, index in bits
// 0-11), empty when it can: the group must say what the parameter is, and word 0 names nothing.
std::string CheckServoCode(const SimParam& param)
{
    // Word 0 would be index 0 of group 0, so the writable texts start at code 0x0001.
    if (param.Code == 0)
    {
        return "code 0 names no parameter";
    }
    const int group = UploadGroupOf(param);
    // Example: 0x2005 >> 12 is 2, which suits a writable number. The same code on a read-only
    // number fails, since that belongs in group 3.
    if (param.Code >> 12 != group)
    {
        return "a " + std::string(param.IsText() ? "text" : "number") + " that is " +
               (param.IsWritable() ? "writable" : "read-only") + " belongs in group " +
               std::to_string(group) + " (codes 0x" + std::to_string(group) + "nnn)";
    }
    // The index counts from 0, so with a cap of 256 the code 0x20FF (index 255) is the last to
    // pass and 0x2100 (index 256) is refused.
    if ((param.Code & 0x0FFF) >= kUploadCaps[static_cast<std::size_t>(group)])
    {
        return "an index beyond the group's " +
               std::to_string(kUploadCaps[static_cast<std::size_t>(group)]) + " entries";
    }
    return {};
}

// The name of the last table of [in] db whose name contains [in] pattern (ASCII case ignored),
// as the tool's own loader finds it; empty when none does.
std::string FindTable(sqlite3* db, const char* pattern)
{
    sqlite3_stmt* raw = nullptr;
    const char* sql = "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE ?1";
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
    {
        return {};
    }
    // Ownership passes to the wrapper only after a successful prepare; a failed one leaves raw
    // null, with nothing to finalize.
    const Statement statement(raw);
    const std::string like = std::string("%") + pattern + "%";
    // SQLITE_TRANSIENT makes SQLite take its own copy of the pattern.
    sqlite3_bind_text(raw, 1, like.c_str(), -1, SQLITE_TRANSIENT);
    std::string name;
    // The loop runs on without a break so that a later match replaces an earlier one. The query
    // has no ORDER BY, so "last" means last in the order SQLite returns the rows.
    while (sqlite3_step(raw) == SQLITE_ROW)
    {
        if (sqlite3_column_type(raw, 0) == SQLITE_TEXT)
        {
            name = Column(raw, 0);
        }
    }
    return name;
}

// [in] name as an SQL identifier: quoted, its quotes doubled, so no name changes the query.
std::string QuoteIdentifier(const std::string& name)
{
    // A table name cannot be bound as a query parameter, so it has to go into the SQL text in this
    // form. The name a"b becomes "a""b".
    std::string quoted = "\"";
    for (const char c : name)
    {
        quoted += c;
        if (c == '"')
        {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// Reads every row of the last table whose name contains [in] pattern into [out] params;
// [in] sdo: the table is keyed by Index and SubIndex, else by Code.
bool ReadTable(sqlite3* db, const char* pattern, bool sdo, std::vector<SimParam>& params,
               std::string& error)
{
    const std::string table = FindTable(db, pattern);
    if (table.empty())
    {
        error = std::string("no table whose name contains \"") + pattern + "\"";
        return false;
    }
    const std::string sql = "SELECT * FROM " + QuoteIdentifier(table);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
    {
        error = sqlite3_errmsg(db);
        return false;
    }
    const Statement statement(raw);
    const RowCells cells(raw);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
    {
        SimParam param;
        const std::string codeText = cells[sdo ? "Index" : "Code"];
        const std::optional<int> code = ReadCode(codeText);
        // Servo rows take sub-index 0 without looking for the column, so only an SDO row can fail
        // on its SubIndex.
        const std::optional<int> sub = sdo ? ReadCode(cells["SubIndex"]) : std::optional<int>(0);
        if (!code || !sub)
        {
            error = table + ": a code that does not read: \"" + codeText + "\"";
            return false;
        }
        param.Code = *code;
        param.SubIndex = *sub;
        std::string rowError = ReadRow(cells, param);
        // CheckServoCode judges by Type and Access, which ReadRow fills in, so it must come second
        // and only after a row that read without error.
        if (rowError.empty() && !sdo)
        {
            rowError = CheckServoCode(param);
        }
        if (!rowError.empty())
        {
            error = table + ": " + codeText + ": " + rowError;
            return false;
        }
        params.push_back(std::move(param));
    }
    // The loop also ends when a step fails. Only SQLITE_DONE means that all rows were seen; on
    // anything else params may hold part of the table, and the callers drop it with the failed
    // load.
    if (rc != SQLITE_DONE)
    {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// Both tables of [in] db into [out] servo and [out] sdo; the servo parameters in code order,
// the order the drive's upload describes them in.
bool ReadTables(sqlite3* db, std::string& error, std::vector<SimParam>& servo,
                std::vector<SimParam>& sdo)
{
    if (!ReadTable(db, "ServoParam", false, servo, error) ||
        !ReadTable(db, "SdoParam", true, sdo, error))
    {
        return false;
    }
    // Sorting must come before the duplicate search, because adjacent_find compares neighbours
    // only: 0x2001, 0x2005, 0x2001 shows its pair only once sorted.
    std::stable_sort(servo.begin(), servo.end(),
                     [](const SimParam& a, const SimParam& b) { return a.Code < b.Code; });
    const auto twice =
        std::adjacent_find(servo.begin(), servo.end(),
                           [](const SimParam& a, const SimParam& b) { return a.Code == b.Code; });
    if (twice != servo.end())
    {
        // The code is printed in decimal, so 0x2001 appears as 8193.
        error = "two servo parameters share the code " + std::to_string(twice->Code);
        return false;
    }
    return true;
}

// The length test comes first because the subtraction is unsigned and would wrap for a text
// shorter than the tail. Case counts, so a path ending in ".SQL" is opened as a database file.
bool EndsWith(const std::string& text, std::string_view tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail.data(), tail.size()) == 0;
}

} // namespace

std::size_t ValueSize(DATA_TYPE type)
{
    return ExFunc::ValueBytes(type);
}

int UploadGroupOf(const SimParam& param)
{
    const bool readOnly = param.Access == SimAccess::ReadOnly;
    return param.IsText() ? (readOnly ? 1 : 0) : (readOnly ? 3 : 2);
}

double SimParam::Number() const
{
    if (IsText() || Value.empty())
    {
        return 0.0;
    }
    std::int64_t i = 0;
    double f = 0.0;
    std::string s;
    // The conversion fills an integer, a floating and a text form, and only the floating one is
    // used. As a double it holds 64-bit integers exactly only up to 2^53 in magnitude.
    ExFunc::UnsafeConvData(Type, Value, {}, i, f, s);
    return f;
}

std::string SimParam::Text() const
{
    // Without a zero byte, end is the end of Value and all bytes are taken; the bytes 'A', 'B', 0,
    // 'C' give "AB".
    const auto end = std::find(Value.begin(), Value.end(), std::uint8_t{0});
    return std::string(Value.begin(), end);
}

std::optional<SimParamTable> SimParamTable::Load(const std::string& path, std::string& error)
{
    if (EndsWith(path, ".sql"))
    {
        std::ifstream input(path, std::ios::binary);
        if (!input)
        {
            error = "cannot read " + path;
            return std::nullopt;
        }
        std::ostringstream text;
        text << input.rdbuf();
        std::optional<SimParamTable> table = FromSql(text.str(), error);
        if (!table)
        {
            error = path + ": " + error;
        }
        return table;
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // The wrapper takes the handle before rc is tested, since SQLite usually returns one even when
    // opening fails and it must still be closed. raw is null only when SQLite could not allocate
    // it.
    const Db db(raw);
    if (rc != SQLITE_OK)
    {
        error = path + ": " + (raw ? sqlite3_errmsg(raw) : "cannot open");
        return std::nullopt;
    }
    SimParamTable table;
    if (!ReadTables(raw, error, table.m_servo, table.m_sdo))
    {
        error = path + ": " + error;
        return std::nullopt;
    }
    return table;
}

std::optional<SimParamTable> SimParamTable::FromSql(const std::string& sql, std::string& error)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
    const Db db(raw);
    if (rc != SQLITE_OK)
    {
        error = raw ? sqlite3_errmsg(raw) : "cannot open an in-memory database";
        return std::nullopt;
    }
    char* message = nullptr;
    if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
    {
        // The message is allocated by SQLite, so it is copied into error first and then released
        // with sqlite3_free, which accepts null.
        error = message ? message : "the SQL text does not run";
        sqlite3_free(message);
        return std::nullopt;
    }
    SimParamTable table;
    if (!ReadTables(raw, error, table.m_servo, table.m_sdo))
    {
        return std::nullopt;
    }
    return table;
}

// The pointer leads into the table's own list: a write through it changes the table, and it must
// not outlive the table or an assignment to it.
const SimParam* SimParamTable::FindServo(int code) const
{
    const auto it = std::find_if(m_servo.begin(), m_servo.end(),
                                 [code](const SimParam& p) { return p.Code == code; });
    return it == m_servo.end() ? nullptr : &*it;
}

SimParam* SimParamTable::FindServo(int code)
{
    // as_const picks the const overload; without it this method would call itself without end.
    // Casting the const away is allowed because the table itself is not const here.
    return const_cast<SimParam*>(std::as_const(*this).FindServo(code));
}

// Loading checks codes for duplicates but not names, so of two parameters with one name the lower
// code is found.
const SimParam* SimParamTable::FindServoByName(std::string_view name) const
{
    const auto it = std::find_if(m_servo.begin(), m_servo.end(),
                                 [name](const SimParam& p) { return p.Name == name; });
    return it == m_servo.end() ? nullptr : &*it;
}

SimParam* SimParamTable::FindServoByName(std::string_view name)
{
    return const_cast<SimParam*>(std::as_const(*this).FindServoByName(name));
}

const SimParam* SimParamTable::FindSdo(int index, int subIndex) const
{
    const auto it = std::find_if(m_sdo.begin(), m_sdo.end(), [&](const SimParam& p) {
        return p.Code == index && p.SubIndex == subIndex;
    });
    return it == m_sdo.end() ? nullptr : &*it;
}

SimParam* SimParamTable::FindSdo(int index, int subIndex)
{
    return const_cast<SimParam*>(std::as_const(*this).FindSdo(index, subIndex));
}

ParamResult SimParamTable::CheckWrite(const SimParam& param, std::span<const std::uint8_t> value)
{
    if (!param.IsWritable())
    {
        return ParamResult::NotWritable;
    }
    if (param.IsText())
    {
        // Only the bytes before the first zero count towards the limit: 20 bytes with a zero at
        // position 5 pass as a text of 5.
        const auto end = std::find(value.begin(), value.end(), std::uint8_t{0});
        return static_cast<std::size_t>(end - value.begin()) <= SimParam::kMaxTextBytes
                   ? ParamResult::Success
                   : ParamResult::OutOfRange;
    }
    // The size is settled before the range check, so the probe below converts only a value of its
    // type's full size.
    if (value.size() != ValueSize(param.Type))
    {
        return ParamResult::WrongPiece;
    }
    if (param.Minimum != param.Maximum)
    {
        // The candidate bytes go into a scratch parameter of the same type, so Number can convert
        // them while param stays untouched. Both bounds are included: with a range of 0 to 10, 10
        // passes and 10.5 does not.
        SimParam probe;
        probe.Type = param.Type;
        probe.Value.assign(value.begin(), value.end());
        const double number = probe.Number();
        // NaN fails both comparisons and is refused with them.
        if (!(number >= param.Minimum && number <= param.Maximum))
        {
            return ParamResult::OutOfRange;
        }
    }
    return ParamResult::Success;
}

ParamResult SimParamTable::Write(SimParam& param, std::span<const std::uint8_t> value)
{
    const ParamResult result = CheckWrite(param, value);
    if (result == ParamResult::Success)
    {
        // The result needs no check, since CheckWrite has already tested the same size and length
        // limits.
        SetValue(param, value);
    }
    return result;
}

// value must not view param.Value itself, because a vector cannot be assigned from its own
// elements. On false the old value stays.
bool SimParamTable::SetValue(SimParam& param, std::span<const std::uint8_t> value)
{
    if (param.IsText())
    {
        const auto end = std::find(value.begin(), value.end(), std::uint8_t{0});
        if (static_cast<std::size_t>(end - value.begin()) > SimParam::kMaxTextBytes)
        {
            return false;
        }
        param.Value.assign(value.begin(), end);
        return true;
    }
    if (value.size() != ValueSize(param.Type))
    {
        return false;
    }
    param.Value.assign(value.begin(), value.end());
    return true;
}

// Goes past CheckWrite, so read-only parameters and SDO objects return to their loaded values as
// well. The save count is left alone.
void SimParamTable::RestoreDefaults()
{
    for (std::vector<SimParam>* params : {&m_servo, &m_sdo})
    {
        for (SimParam& param : *params)
        {
            param.Value = param.Default;
        }
    }
}

} // namespace drivesim
