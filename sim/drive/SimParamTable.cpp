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

constexpr const char* kReadOnlyProp = "只读";
constexpr const char* kWriteOnlyProp = "只写";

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

std::string Column(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// A code, index or sub-index: "0x2001" or decimal digits.
std::optional<int> ReadCode(const std::string& text)
{
    std::optional<std::uint64_t> value;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        value = NumberText::ParseHex(std::string_view(text).substr(2));
    }
    else if (const std::optional<std::int64_t> number = NumberText::ParseInt64(text);
             number && *number >= 0)
    {
        value = static_cast<std::uint64_t>(*number);
    }
    if (!value || *value > 0xFFFF)
    {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

std::optional<double> ReadBound(const std::string& text)
{
    if (text.empty())
    {
        return 0.0;
    }
    return NumberText::ParseDouble(text);
}

// One row of a parameter table into [out] param: columns 0.. from [in] first on are Name, Type,
// Prop, Unit, Curr, Max, Min. Returns the error text, empty when the row reads.
std::string ReadRow(sqlite3_stmt* statement, int first, SimParam& param)
{
    param.Name = Column(statement, first);
    const std::string typeName = Column(statement, first + 1);
    const std::string prop = Column(statement, first + 2);
    param.Unit = Column(statement, first + 3);
    const std::string current = Column(statement, first + 4);
    // MakeData knows every type name the database uses, and no other.
    if (!ExFunc::MakeData(typeName, std::string_view("0")))
    {
        return "unknown type \"" + typeName + "\"";
    }
    param.Type = ExFunc::GetEnumType(typeName);
    param.Access = prop == kReadOnlyProp    ? SimAccess::ReadOnly
                   : prop == kWriteOnlyProp ? SimAccess::WriteOnly
                                            : SimAccess::ReadWrite;
    const std::optional<double> maximum = ReadBound(Column(statement, first + 5));
    const std::optional<double> minimum = ReadBound(Column(statement, first + 6));
    if (!maximum || !minimum)
    {
        return "a bound that is not a number";
    }
    param.Maximum = *maximum;
    param.Minimum = *minimum;
    std::optional<std::vector<std::uint8_t>> value;
    if (current.empty())
    {
        value = std::vector<std::uint8_t>(ValueSize(param.Type), 0);
    }
    else
    {
        value = ExFunc::MakeData(typeName, std::string_view(current));
    }
    if (!value || (param.IsText() && value->size() > SimParam::kMaxTextBytes))
    {
        return "a current value that does not fit its type: \"" + current + "\"";
    }
    param.Value = *value;
    param.Default = *value;
    return {};
}

// Reads every row of [in] sql into [out] params; [in] sdo: the first two columns are index and
// sub-index, else the first is the code.
bool ReadTable(sqlite3* db, const char* sql, bool sdo, std::vector<SimParam>& params,
               std::string& error)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
    {
        error = sqlite3_errmsg(db);
        return false;
    }
    const Statement statement(raw);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
    {
        SimParam param;
        const std::string codeText = Column(raw, 0);
        const std::optional<int> code = ReadCode(codeText);
        const std::optional<int> sub = sdo ? ReadCode(Column(raw, 1)) : std::optional<int>(0);
        if (!code || !sub)
        {
            error = "a code that does not read: \"" + codeText + "\"";
            return false;
        }
        param.Code = *code;
        param.SubIndex = *sub;
        const std::string rowError = ReadRow(raw, sdo ? 2 : 1, param);
        if (!rowError.empty())
        {
            error = codeText + ": " + rowError;
            return false;
        }
        params.push_back(std::move(param));
    }
    if (rc != SQLITE_DONE)
    {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// Both tables of [in] db into [out] servo and [out] sdo.
bool ReadTables(sqlite3* db, std::string& error, std::vector<SimParam>& servo,
                std::vector<SimParam>& sdo)
{
    static constexpr const char* kServoSql =
        R"(SELECT "Code", "Name", "Type", "Prop", "Unit", "Curr", "Max", "Min" FROM "T_ServoParam")";
    static constexpr const char* kSdoSql =
        R"(SELECT "Index", "SubIndex", "Name", "Type", "Prop", "Unit", "Curr", "Max", "Min")"
        R"( FROM "T_SdoParam")";
    return ReadTable(db, kServoSql, false, servo, error) &&
           ReadTable(db, kSdoSql, true, sdo, error);
}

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

double SimParam::Number() const
{
    if (IsText() || Value.empty())
    {
        return 0.0;
    }
    std::int64_t i = 0;
    double f = 0.0;
    std::string s;
    ExFunc::UnsafeConvData(Type, Value, {}, i, f, s);
    return f;
}

std::string SimParam::Text() const
{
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

const SimParam* SimParamTable::FindServo(int code) const
{
    const auto it = std::find_if(m_servo.begin(), m_servo.end(),
                                 [code](const SimParam& p) { return p.Code == code; });
    return it == m_servo.end() ? nullptr : &*it;
}

SimParam* SimParamTable::FindServo(int code)
{
    return const_cast<SimParam*>(std::as_const(*this).FindServo(code));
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
        const auto end = std::find(value.begin(), value.end(), std::uint8_t{0});
        return static_cast<std::size_t>(end - value.begin()) <= SimParam::kMaxTextBytes
                   ? ParamResult::Success
                   : ParamResult::OutOfRange;
    }
    if (value.size() != ValueSize(param.Type))
    {
        return ParamResult::WrongPiece;
    }
    if (param.Minimum != param.Maximum)
    {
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
        SetValue(param, value);
    }
    return result;
}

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
