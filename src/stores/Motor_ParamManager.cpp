/*
 * Loads the servo rows, the SDO rows and the parameter dictionary from one database and publishes
 * each as an immutable list. A load finds its table by pattern, reads the column names, fills one
 * record per database row and only then swaps the finished list in, so readers see the old list or
 * the new one but no half-filled one. For servo and SDO rows, rule tables decide which column
 * fills which field; the dictionary matches its few columns directly. A load that ends early
 * leaves the published list untouched.
 */
#include "stores/Motor_ParamManager.h"

#include <functional>

#include "core/ExFunc.h"
#include "core/Global.h"
#include "core/NumberText.h"
#include "records/Motor_Enums.h"
#include "stores/ParamRows.h"

const QString Motor_ParamManager::kServoSheet = QStringLiteral("伺服参数");
const QString Motor_ParamManager::kSdoSheet = QStringLiteral("SDO参数");

namespace {

using Kind = SQLiteReader::CellKind;

// "Max"/"Min": a text cell read as a number (blanks, sign, group separators, exponent; text
// that does not read gives 0) or a floating-point cell. Integer cells are ignored: the field
// keeps its value.
void ApplyBound(const SQLiteReader& reader, int column, const std::function<void(double)>& set)
{
    // Cells of any other kind match neither branch, so the setter is not called for them.
    if (reader.Kind(column) == Kind::Real)
    {
        set(reader.Real(column));
    }
    else if (reader.Kind(column) == Kind::Text)
    {
        set(NumberText::ParseDouble(reader.Text(column).toStdString()).value_or(0.0));
    }
}

// One database column and what it fills; text fields take text cells only.
struct ColumnRule
{
    // Compared with case when the rows are filled. Only the pointer is kept, so it must be a
    // string literal or live as long as the rule.
    const char* column;
    // The number passed is the column's position in the query result, not its index in the list of
    // column names.
    std::function<void(Motor_Parameter&, const SQLiteReader&, int)> apply;
};

// The setter is a template argument, so the lambda captures nothing and one template serves each
// text field whose setter takes a QString by value.
template <void (Motor_Parameter::*Set)(QString)>
ColumnRule TextRule(const char* column)
{
    return {column, [](Motor_Parameter& row, const SQLiteReader& reader, int c) {
                if (reader.Kind(c) == Kind::Text)
                {
                    (row.*Set)(reader.Text(c));
                }
            }};
}

std::vector<ColumnRule> CommonRules()
{
    // The order here has no effect on a row, since filling follows the table's columns. Some names
    // differ from their fields: "Curr" fills VDef and "Right" fills User.
    return {
        TextRule<&Motor_Parameter::set_Name>("Name"),
        TextRule<&Motor_Parameter::set_Desc>("Desc"),
        TextRule<&Motor_Parameter::set_DataType>("Type"),
        TextRule<&Motor_Parameter::set_Prop>("Prop"),
        TextRule<&Motor_Parameter::set_Unit>("Unit"),
        TextRule<&Motor_Parameter::set_VDef>("Curr"),
        // The access level is carried as information only; nothing checks it.
        TextRule<&Motor_Parameter::set_User>("Right"),
        TextRule<&Motor_Parameter::set_Group>("Group"),
        {"Max", [](Motor_Parameter& row, const SQLiteReader& reader,
                   int c) { ApplyBound(reader, c, [&](double v) { row.set_Maximum(v); }); }},
        {"Min", [](Motor_Parameter& row, const SQLiteReader& reader,
                   int c) { ApplyBound(reader, c, [&](double v) { row.set_Minimum(v); }); }},
    };
}

const std::vector<ColumnRule>& ServoRules()
{
    // Built once, on the first call; the language makes this initialisation thread-safe. Later
    // loads share the same rules.
    static const std::vector<ColumnRule> rules = [] {
        auto r = CommonRules();
        r.push_back(TextRule<&Motor_Parameter::set_sCode>("Code"));
        return r;
    }();
    return rules;
}

const std::vector<ColumnRule>& SdoRules()
{
    static const std::vector<ColumnRule> rules = [] {
        auto r = CommonRules();
        // The SDO table keeps the code text under "Index", where the servo table uses "Code"; both
        // end in sCode.
        r.push_back(TextRule<&Motor_Parameter::set_sCode>("Index"));
        r.push_back({"SubIndex", [](Motor_Parameter& row, const SQLiteReader& reader, int c) {
                         if (reader.Kind(c) != Kind::Text)
                         {
                             return;
                         }
                         const auto v = NumberText::ParseInt64(reader.Text(c).toStdString(),
                                                               NumberText::Style::Integer);
                         // Checked before narrowing: 4294967297 would otherwise turn into 1 in a
                         // 32-bit int. Text that does not read or is out of range leaves SubIndex
                         // as it was.
                         if (v && *v >= INT32_MIN && *v <= INT32_MAX)
                         {
                             row.set_SubIndex(static_cast<int>(*v));
                         }
                     }});
        return r;
    }();
    return rules;
}

// Result of reading one table's rows: false when the table lacks the name column its rows
// need; `rows` empty when the select failed.
template <typename Row, typename Fill>
bool ReadTableRows(SQLiteHelper& db, const QString& table, const QStringList& columns,
                   const QString& caller, std::vector<Row>& rows, Fill fill)
{
    // A table name cannot be a bound SQL parameter, so it is put into the text as a quoted
    // identifier.
    auto reader = db.ExecuteQuery(
        QStringLiteral("select * from %1;").arg(SQLiteHelper::QuoteIdentifier(table)), {}, caller);
    if (!reader)
    {
        // A failed select is not reported as false: the caller goes on with no rows, publishes an
        // empty list and ends in FinishLoad, not FailLoad.
        return true;
    }
    const int nameColumn = reader->GetOrdinal(QStringLiteral("name"));
    // Columns by exact name: GetOrdinal ignores case, the column rules do not.
    std::vector<int> ordinals;
    // Fills one position per entry of columns, in the same order, so that ordinals[i] belongs to
    // columns[i]. A name the result lacks gets -1, which the fill functions skip.
    for (const QString& column : columns)
    {
        int found = -1;
        for (int i = 0; i < reader->FieldCount() && found < 0; ++i)
        {
            // The loop condition ends the search at the first match, so of two equal names the
            // left one counts.
            found = reader->GetName(i) == column ? i : -1;
        }
        ordinals.push_back(found);
    }
    while (reader->Read())
    {
        // Tested only once a row has been read, so a table without a name column but also without
        // rows still loads, as an empty list. With rows it fails on the first one, before anything
        // is added.
        if (nameColumn < 0 && !columns.isEmpty())
        {
            SQLiteHelper::LogException(QStringLiteral("table \"%1\" has no name column").arg(table),
                                       QStringLiteral("   at ") + caller);
            return false;
        }
        rows.push_back(fill(*reader, ordinals));
    }
    return true;
}

} // namespace

// The lists start empty, not null, so the getters' results can be dereferenced before the first
// load.
Motor_ParamManager::Motor_ParamManager(const QString& databasePath, QObject* parent)
    : ViewModelBase(parent), m_items(std::make_shared<const Motor_ParameterList>()),
      m_sdos(std::make_shared<const Motor_ParameterList>()),
      m_dicts(std::make_shared<const Dict_ParameterList>()), m_db(databasePath)
{}

template <typename T>
void Motor_ParamManager::Publish(std::shared_ptr<const T>& field, std::shared_ptr<const T> value,
                                 const QString& name)
{
    // The same list again announces nothing. This compares pointers, so a fresh load is announced
    // even when its rows equal the old ones.
    if (Read(field) == value)
    {
        return;
    }
    // The order matters to listeners: the getter still gives the old list during PropertyChanging
    // and the new one by PropertyChanged.
    emit PropertyChanging(name);
    Store(field, std::move(value));
    // The list travels through the getter, not the notification.
    emit PropertyChanged(name, QVariant());
}

Motor_ParameterSnapshot Motor_ParamManager::Items() const
{
    return Read(m_items);
}

Motor_ParameterSnapshot Motor_ParamManager::SDOs() const
{
    return Read(m_sdos);
}

Dict_ParameterSnapshot Motor_ParamManager::Dicts() const
{
    return Read(m_dicts);
}

void Motor_ParamManager::set_Items(Motor_ParameterSnapshot rows)
{
    // Null becomes an empty list, which spares readers a null check; the other two setters do the
    // same.
    if (!rows)
    {
        rows = std::make_shared<const Motor_ParameterList>();
    }
    Publish(m_items, std::move(rows), QStringLiteral("Items"));
}

void Motor_ParamManager::set_SDOs(Motor_ParameterSnapshot rows)
{
    if (!rows)
    {
        rows = std::make_shared<const Motor_ParameterList>();
    }
    Publish(m_sdos, std::move(rows), QStringLiteral("SDOs"));
}

void Motor_ParamManager::set_Dicts(Dict_ParameterSnapshot entries)
{
    if (!entries)
    {
        entries = std::make_shared<const Dict_ParameterList>();
    }
    Publish(m_dicts, std::move(entries), QStringLiteral("Dicts"));
}

bool Motor_ParamManager::OpenSQLite(const QString& text)
{
    // Cleared once for all three loads, which share the list. A single load called on its own does
    // not clear it.
    m_loadErrors.clear();
    // Each result goes into its own variable so that all three loads run. Calls joined by && would
    // stop at the first failure and leave the later tables unread.
    const bool servo = OpenSQLiteSvr(text);
    const bool sdo = OpenSQLiteSDO(text);
    const bool dict = OpenSQLiteDict(text);
    return servo && sdo && dict;
}

namespace {

// Steps 1 to 5 of a row-table load. Returns nothing when the table is missing or unusable.
std::optional<Motor_ParameterList> LoadRows(SQLiteHelper& db, const QString& pattern,
                                            const std::vector<ColumnRule>& rules,
                                            const QString& caller)
{
    const QString table = ParamRows::FindTable(db, pattern, caller);
    if (table.isEmpty())
    {
        // Nothing and an empty list are different results: nothing makes the caller fail and keep
        // its old rows, while an empty list is published.
        return std::nullopt;
    }
    const QStringList columns = ParamRows::TableColumns(db, table, caller);
    Motor_ParameterList rows;
    const bool ok =
        ReadTableRows(db, table, columns, caller, rows,
                      [&](const SQLiteReader& reader, const std::vector<int>& ordinals) {
                          // A new object for each row, so rows in a list published earlier are not
                          // changed by a reload.
                          auto row = std::make_shared<Motor_Parameter>();
                          for (qsizetype i = 0; i < columns.size(); ++i)
                          {
                              // Each column is tried against each rule and the search does not
                              // stop at a match, so two rules for one column would both apply. A
                              // column without a rule is ignored.
                              for (const ColumnRule& rule : rules)
                              {
                                  if (columns[i] == QLatin1String(rule.column) && ordinals[i] >= 0)
                                  {
                                      rule.apply(*row, reader, ordinals[i]);
                                  }
                              }
                          }
                          return row;
                      });
    if (!ok)
    {
        return std::nullopt;
    }
    return rows;
}

} // namespace

bool Motor_ParamManager::OpenSQLiteSvr(const QString& /*text*/)
{
    const QString caller = QStringLiteral("OpenSQLiteSvr");
    // Called before the first query with its result dropped, so whatever it returns from earlier
    // work takes no part in this load.
    m_db.TakeFailures();
    auto rows = LoadRows(m_db, QStringLiteral("%ServoParam%"), ServoRules(), caller);
    if (!rows)
    {
        // Returns before set_Items, so the rows of the last good load stay published.
        return m_db.FailLoad(caller, m_loadErrors);
    }
    // Must come before set_Items: once published, the rows are visible to other threads and to
    // listeners of "Items".
    ConvProp(*rows);
    // Taken before the rows are moved into the published list, after which this vector no longer
    // holds them.
    const auto count = rows->size();
    set_Items(std::make_shared<const Motor_ParameterList>(std::move(*rows)));
    return m_db.FinishLoad(QStringLiteral("加载伺服参数: %1个").arg(count), caller, m_loadErrors);
}

bool Motor_ParamManager::OpenSQLiteSDO(const QString& /*text*/)
{
    const QString caller = QStringLiteral("OpenSQLiteSDO");
    m_db.TakeFailures();
    // Same sequence as the servo load, with its own pattern, rules and target list.
    auto rows = LoadRows(m_db, QStringLiteral("%SdoParam%"), SdoRules(), caller);
    if (!rows)
    {
        return m_db.FailLoad(caller, m_loadErrors);
    }
    ConvProp(*rows);
    const auto count = rows->size();
    set_SDOs(std::make_shared<const Motor_ParameterList>(std::move(*rows)));
    return m_db.FinishLoad(QStringLiteral("加载SDO参数: %1个").arg(count), caller, m_loadErrors);
}

bool Motor_ParamManager::OpenSQLiteDict(const QString& /*text*/)
{
    const QString caller = QStringLiteral("OpenSQLiteDict");
    m_db.TakeFailures();
    const QString table = ParamRows::FindTable(m_db, QStringLiteral("%ParamDictionary%"), caller);
    if (table.isEmpty())
    {
        return m_db.FailLoad(caller, m_loadErrors);
    }
    const QStringList columns = ParamRows::TableColumns(m_db, table, caller);
    // Entries are plain values, unlike the shared row objects of the other two tables, and they
    // need no ConvProp step.
    Dict_ParameterList entries;
    const bool ok =
        ReadTableRows(m_db, table, columns, caller, entries,
                      [&](const SQLiteReader& reader, const std::vector<int>& ordinals) {
                          Dict_Parameter entry;
                          for (qsizetype i = 0; i < columns.size(); ++i)
                          {
                              const int c = ordinals[i];
                              // The test for -1 must come first, as the reader may only be asked
                              // about a column that exists. One check covers all four fields: a
                              // cell that is not text leaves its field empty.
                              if (c < 0 || reader.Kind(c) != Kind::Text)
                              {
                                  continue;
                              }
                              const QString& column = columns[i];
                              if (column == QLatin1String("Name"))
                              {
                                  entry.Name = reader.Text(c);
                              }
                              else if (column == QLatin1String("Desc"))
                              {
                                  entry.Desc = reader.Text(c);
                              }
                              else if (column == QLatin1String("Unit"))
                              {
                                  entry.Unit = reader.Text(c);
                              }
                              else if (column == QLatin1String("Group"))
                              {
                                  entry.Group = reader.Text(c);
                              }
                          }
                          return entry;
                      });
    // Only a table with rows but no name column gets here; a failed select carries on with no
    // entries.
    if (!ok)
    {
        return m_db.FailLoad(caller, m_loadErrors);
    }
    const auto count = entries.size();
    set_Dicts(std::make_shared<const Dict_ParameterList>(std::move(entries)));
    return m_db.FinishLoad(QStringLiteral("加载参数字典: %1个").arg(count), caller, m_loadErrors);
}

void Motor_ParamManager::ConvProp(const Motor_ParameterList& rows)
{
    // Forwards to the shared helper, so the servo and SDO loads treat their rows alike.
    ParamRows::ConvProp(rows);
}
