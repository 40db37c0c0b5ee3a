/*
 * Loads EtherCAT parameter rows from the database and exchanges their values with one slave over
 * SDO. Loading resolves the column rules against the table, fills new rows, drops locked service
 * rows, normalises the rest and only then publishes the list as a snapshot. The bulk read walks
 * such a snapshot on a worker thread and takes the bus lock anew for each row, while the bulk
 * write runs in the caller's thread under one guard held throughout. Both turn a row into an
 * address through AddressOf and record the outcome on the row itself, so the table follows through
 * the row's own notifications.
 */
#include "stores/Motor_ParamManager_eth.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "bus/Ethercat.h"
#include "core/ExFunc.h"
#include "core/Global.h"
#include "core/NumberText.h"
#include "records/Motor_Enums.h"
#include "stores/ParamRows.h"

const QString Motor_ParamManager_eth::kServoSheet = QStringLiteral("伺服参数");

namespace {

using Kind = SQLiteReader::CellKind;
using Row = Motor_Parameter_eth;

// Slept before each row while the bus lock is free, which gives other threads a chance to take the
// bus between two rows.
constexpr auto kRowPause = std::chrono::milliseconds(1);
// The read-all worker waits for the bus lock in slices, so a stop request is seen.
constexpr int kLockSliceMs = 50;

// Both codes are compared with the exact sCode text. A row spelled "0x1011" would take the
// ordinary signed path instead.
const QString kCode1011 = QStringLiteral("1011");
const QString kCode1018 = QStringLiteral("1018");

// Hexadecimal text with an optional "0x"/"0X" prefix, at most `maxValue`.
std::optional<std::uint32_t> ParseHexText(QString text, std::uint64_t maxValue = 0xFFFFFFFFu)
{
    text = text.trimmed();
    // One prefix is removed after trimming, so " 0x1F " gives 31, and "0x" alone leaves nothing to
    // parse and is refused.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
    {
        text = text.mid(2);
    }
    if (text.isEmpty())
    {
        return std::nullopt;
    }
    const auto value = NumberText::ParseHex(text.toStdString());
    // The limit is checked before narrowing: with a limit of 0xFF, "1FF" (511) is refused rather
    // than cut down to 0xFF.
    if (!value || *value > maxValue)
    {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::int32_t> ParseInt32(const QString& text)
{
    return Motor_ParamManager_eth::ParseDecimal(text);
}

// Digits are upper case and not padded, 255 giving "0xFF". The prefix stays lower case, which
// turnValueHex relies on to recognise its own output.
QString HexText(std::uint32_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

// ---- Database columns --------------------------------------------------------------------------

struct ColumnRule
{
    const char* column;
    // The int is the field's position in the result set, found once per query by ReadRows.
    std::function<void(Row&, const SQLiteReader&, int)> apply;
};

// The setter is a template argument, so the lambda needs no capture. A cell of another kind, NULL
// included, leaves the field at the row's initial value.
template <void (Row::*Set)(QString)>
ColumnRule TextRule(const char* column)
{
    return {column, [](Row& row, const SQLiteReader& reader, int c) {
                if (reader.Kind(c) == Kind::Text)
                {
                    (row.*Set)(reader.Text(c));
                }
            }};
}

// A number column: a text cell read as a number (not a number: 0), and with `real` also a
// floating-point cell. Integer cells are ignored.
template <void (Row::*Set)(double)>
ColumnRule NumberRule(const char* column, bool real)
{
    return {column, [real](Row& row, const SQLiteReader& reader, int c) {
                if (reader.Kind(c) == Kind::Text)
                {
                    (row.*Set)(NumberText::ParseDouble(reader.Text(c).toStdString()).value_or(0.0));
                }
                else if (real && reader.Kind(c) == Kind::Real)
                {
                    (row.*Set)(reader.Real(c));
                }
            }};
}

// Column names and row fields differ in places: "Type" fills DataType, "Curr" fills VDef and
// "Right" fills User. The vector is built once and never changes, so ReadRows can keep pointers to
// its elements.
const std::vector<ColumnRule>& Rules()
{
    static const std::vector<ColumnRule> rules = {
        TextRule<&Row::set_sCode>("Code"),          TextRule<&Row::set_SubIndex>("SubIndex"),
        TextRule<&Row::set_size>("size"),           TextRule<&Row::set_Name>("name"),
        TextRule<&Row::set_Desc>("Desc"),           TextRule<&Row::set_DataType>("Type"),
        TextRule<&Row::set_Prop>("Prop"),           TextRule<&Row::set_Unit>("Unit"),
        TextRule<&Row::set_VDef>("Curr"),           TextRule<&Row::set_User>("Right"),
        TextRule<&Row::set_Group>("Group"),         NumberRule<&Row::set_Default>("Default", false),
        NumberRule<&Row::set_Maximum>("Max", true), NumberRule<&Row::set_Minimum>("Min", true),
    };
    return rules;
}

// The table's rows; nothing when the table lacks its name column.
std::optional<Motor_Parameter_ethList> ReadRows(SQLiteHelper& db, const QString& table,
                                                const QStringList& columns, const QString& caller)
{
    Motor_Parameter_ethList rows;
    auto reader = db.ExecuteQuery(
        QStringLiteral("select * from %1;").arg(SQLiteHelper::QuoteIdentifier(table)), {}, caller);
    // A query that gives no reader yields an empty list, not nullopt. The caller therefore still
    // publishes it and leaves the verdict to FinishLoad.
    if (!reader)
    {
        return rows;
    }
    if (reader->GetOrdinal(QStringLiteral("name")) < 0 && !columns.isEmpty())
    {
        SQLiteHelper::LogException(QStringLiteral("table \"%1\" has no name column").arg(table),
                                   QStringLiteral("   at ") + caller);
        return std::nullopt;
    }
    // Columns by exact name: the rules compare case-sensitively ("name", "size").
    std::vector<std::pair<const ColumnRule*, int>> applied;
    // Pairs each known column with its position before the first row is read, so the row loop does
    // no name lookups. Columns without a rule are ignored.
    for (const QString& column : columns)
    {
        for (int i = 0; i < reader->FieldCount(); ++i)
        {
            if (reader->GetName(i) != column)
            {
                continue;
            }
            for (const ColumnRule& rule : Rules())
            {
                if (column == QLatin1String(rule.column))
                {
                    applied.emplace_back(&rule, i);
                }
            }
            // The first field with the name wins; without the break, a repeated name would apply
            // its rule twice to each row.
            break;
        }
    }
    while (reader->Read())
    {
        auto row = std::make_shared<Row>();
        for (const auto& [rule, ordinal] : applied)
        {
            rule->apply(*row, *reader, ordinal);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

// The list starts empty rather than null. With set_Items also replacing null, the loops over Items
// can dereference the snapshot without a check.
Motor_ParamManager_eth::Motor_ParamManager_eth(QSemaphore& ethLock,
                                               const std::atomic<bool>& serviceUnlocked,
                                               const QString& databasePath, QObject* parent)
    : ViewModelBase(parent), m_ethLock(ethLock), m_serviceUnlocked(serviceUnlocked),
      m_items(std::make_shared<const Motor_Parameter_ethList>()), m_db(databasePath)
{}

Motor_ParamManager_eth::~Motor_ParamManager_eth()
{
    // Set before the join, or the destructor would wait for the whole list. The worker tests the
    // flag while it waits for the bus, so an exchange already under way finishes first. The join
    // must come before the members go, because the worker uses them.
    m_stop = true;
    if (m_worker.joinable())
    {
        m_worker.join();
    }
}

Motor_Parameter_ethSnapshot Motor_ParamManager_eth::Items() const
{
    return Read(m_items);
}

void Motor_ParamManager_eth::set_Items(Motor_Parameter_ethSnapshot rows)
{
    if (!rows)
    {
        rows = std::make_shared<const Motor_Parameter_ethList>();
    }
    // Compares the list objects, not their contents: a new list with equal rows is still stored
    // and announced.
    if (Read(m_items) == rows)
    {
        return;
    }
    emit PropertyChanging(QStringLiteral("Items"));
    // Stored between the two signals, so a handler of PropertyChanged that calls Items() already
    // gets the new list.
    Store(m_items, std::move(rows));
    // The list travels through the getter, not the notification.
    emit PropertyChanged(QStringLiteral("Items"), QVariant());
}

bool Motor_ParamManager_eth::OpenSQLiteFunParam_eth(const QString& /*text*/)
{
    const QString caller = QStringLiteral("OpenSQLiteFunParam_eth");
    m_loadErrors.clear();
    m_db.TakeFailures();
    const QString table = ParamRows::FindTable(m_db, QStringLiteral("%FunParamEth%"), caller);
    if (table.isEmpty())
    {
        // Both early returns come before set_Items, which is why a failed lookup keeps the old
        // rows.
        return m_db.FailLoad(caller, m_loadErrors);
    }
    auto rows = ReadRows(m_db, table, ParamRows::TableColumns(m_db, table, caller), caller);
    if (!rows)
    {
        return m_db.FailLoad(caller, m_loadErrors);
    }
    // The service rows stay hidden until the service access is unlocked.
    if (!m_serviceUnlocked.load())
    {
        // The filter runs at load time only. Unlocking the service access later shows these rows
        // after the next load, not at once.
        std::erase_if(*rows, [](const Motor_Parameter_ethPtr& row) {
            return row->sCode().startsWith(QLatin1String("PnF"));
        });
    }
    // Runs before publishing, so no other thread meets rows that are not yet normalised.
    ConvProp_eth(*rows);
    // Taken before the list is moved from, since the log text below needs it.
    const auto count = rows->size();
    set_Items(std::make_shared<const Motor_Parameter_ethList>(std::move(*rows)));
    return m_db.FinishLoad(QStringLiteral("加载伺服参数: %1个").arg(count), caller, m_loadErrors);
}

void Motor_ParamManager_eth::ConvProp_eth(const Motor_Parameter_ethList& rows)
{
    ParamRows::ConvProp(rows);
}

std::optional<std::int32_t> Motor_ParamManager_eth::ParseDecimal(const QString& text)
{
    // Parsed in 64 bits and then checked, so "2147483648" is refused instead of wrapping to a
    // negative number.
    const auto value = NumberText::ParseInt64(text.toStdString(), NumberText::Style::Integer);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
    {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<Motor_ParamManager_eth::Address>
Motor_ParamManager_eth::AddressOf(const Motor_Parameter_eth& row)
{
    QString indexText = row.sCode();
    if (indexText.startsWith(QLatin1String("Pn")))
    {
        // "Pn100" becomes "2100" and so index 0x2100, while a code such as "1018" is used as it
        // stands and gives 0x1018.
        indexText = QLatin1Char('2') + indexText.mid(2);
    }
    const auto index = ParseHexText(indexText, 0xFFFF);
    // The sub-index is hexadecimal too: "10" addresses sub-index 16.
    const auto subIndex = ParseHexText(row.SubIndex(), 0xFF);
    if (!index || !subIndex)
    {
        return std::nullopt;
    }
    return Address{static_cast<int>(*index), static_cast<int>(*subIndex)};
}

int Motor_ParamManager_eth::ReadParam(const EthLockGuard& lock, const Motor_Parameter_eth& row,
                                      std::int32_t& value, int slave)
{
    // Permission is tested before the address, so a write-only row with a bad code reports
    // kForbidden. Neither refusal touches value.
    if (row.IsWriteOnly())
    {
        return kForbidden;
    }
    const auto address = AddressOf(row);
    if (!address)
    {
        return kBadAddress;
    }
    return Ethercat::sdo_iRead(lock, slave, address->index, address->subIndex, value);
}

int Motor_ParamManager_eth::WriteParam(const EthLockGuard& lock, const Motor_Parameter_eth& row,
                                       std::int32_t value, int slave)
{
    if (row.IsReadOnly())
    {
        return kForbidden;
    }
    const auto address = AddressOf(row);
    if (!address)
    {
        return kBadAddress;
    }
    return Ethercat::sdo_iWrite(lock, slave, address->index, address->subIndex, value);
}

// Differs from WriteParam only in the unsigned transfer, which lets values above 2147483647
// through. WriteAllParam uses it for "1011".
int Motor_ParamManager_eth::WriteParamUint32(const EthLockGuard& lock,
                                             const Motor_Parameter_eth& row, std::uint32_t value,
                                             int slave)
{
    if (row.IsReadOnly())
    {
        return kForbidden;
    }
    const auto address = AddressOf(row);
    if (!address)
    {
        return kBadAddress;
    }
    return Ethercat::sdo_uWrite(lock, slave, address->index, address->subIndex, value);
}

bool Motor_ParamManager_eth::ReadAllParam(int slave)
{
    {
        std::lock_guard lock(m_runMutex);
        if (m_running)
        {
            return false;
        }
        // Set before the thread starts, so a WaitReadAll called straight after this method already
        // sees the run.
        m_running = true;
    }
    // Assigning to a std::thread that is still joinable ends the program, so the old one must be
    // joined first.
    if (m_worker.joinable())
    {
        m_worker.join(); // the previous run has ended: only its thread object is left
    }
    m_stop = false;
    // The snapshot is taken here, on the calling thread. A load during the run replaces Items but
    // not the rows being read.
    m_worker = std::thread([this, rows = Items(), slave] {
        ReadAllRows(rows, slave);
        std::lock_guard lock(m_runMutex);
        m_running = false;
        m_runDone.notify_all();
    });
    return true;
}

bool Motor_ParamManager_eth::WaitReadAll(int timeoutMs)
{
    std::unique_lock lock(m_runMutex);
    // The condition is tested before waiting and again at the timeout, so an idle store answers
    // true at once and stray wake-ups do no harm.
    return m_runDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return !m_running; });
}

void Motor_ParamManager_eth::ReadAllRows(Motor_Parameter_ethSnapshot rows, int slave)
{
    for (const Motor_Parameter_ethPtr& row : *rows)
    {
        std::this_thread::sleep_for(kRowPause);
        std::optional<EthLockGuard> guard;
        while (!m_stop && !(guard && guard->Owns()))
        {
            // Each try replaces the guard that failed to get the lock. The stop flag is looked at
            // again after every slice of 50 ms.
            guard.emplace(m_ethLock, kLockSliceMs);
        }
        if (!guard || !guard->Owns())
        {
            return; // stopped while waiting for the bus
        }
        // Wide enough for both transfers: the bits 0xFFFFFFFF stay 4294967295 for "1011" but
        // become -1 for a signed row.
        std::int64_t value = 0;
        int result = 0;
        if (row->sCode() == kCode1011)
        {
            // Restore-defaults object: always 0x1011:01, whatever the row's sub-index says.
            std::uint32_t u = 0;
            result = Ethercat::sdo_uRead(*guard, slave, 0x1011, 1, u);
            value = u;
        }
        else
        {
            std::int32_t i = 0;
            result = ReadParam(*guard, *row, i, slave);
            value = i;
        }
        // The bus is released before the row is updated, so whatever listens to the row's
        // notifications does not hold up other bus users.
        guard.reset();
        // Zero and negative results count as failures, so a write-only row (kForbidden) or one
        // without a valid address is marked as well.
        if (result > 0)
        {
            row->set_ValueI(value);
            row->set_Value(row->sCode() == kCode1018 ? HexText(static_cast<std::uint32_t>(value))
                                                     : QString::number(value));
            row->set_Color(Row::kColorSuccess);
        }
        else
        {
            // A success later never clears the mark: it stays until the rows are reloaded.
            row->set_Invalid(true);
            row->set_Color(Row::kColorFailed);
        }
    }
}

// Raises written but not succeeded, so the difference between the two stays the number of failed
// rows. Invalid is not set here, unlike after a failed exchange.
void Motor_ParamManager_eth::CountUnreadable(Motor_Parameter_eth& row, const QString& status,
                                             int& written)
{
    ++written;
    row.set_SetColor(Row::kColorFailed);
    row.set_Status(status);
}

int Motor_ParamManager_eth::WriteAllParam(const EthLockGuard& lock, int& written, int& succeeded,
                                          int slave, const StopToken& token)
{
    const Motor_Parameter_ethSnapshot rows = Items();
    // Returns before either counter changes. This -1 has the same number as kForbidden but here
    // means that the lock is not held.
    if (!rows || !lock.Owns())
    {
        return -1;
    }
    const QString badValue = QStringLiteral("设定值无效: ");
    for (const Motor_Parameter_ethPtr& row : *rows)
    {
        if (row->IsReadOnly())
        {
            continue;
        }
        if ((m_abortRequests != nullptr && m_abortRequests->load() > 0) || token.Stopped())
        {
            Global::LogInfo(QStringLiteral("批量写入已中断: 急停"),
                            QStringLiteral("WriteAllParam"));
            return kAborted;
        }
        const QString set = row->ValSet().value_or(QString());
        int result = 0;
        if (row->sCode() == kCode1011)
        {
            // Only an empty text is skipped here. A text of blanks goes on to the parser and
            // counts as a failed write, while for the other rows it is passed over.
            if (set.isEmpty())
            {
                continue;
            }
            // Always hexadecimal, with or without its prefix: "10" writes 16.
            QString digits = set;
            if (digits.size() > 2 && digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            {
                digits = digits.mid(2);
            }
            // Any prefix still present is refused: a bare "0x", or the second one in "0x0x10",
            // which ParseHexText would otherwise strip and accept as 16.
            const auto value = digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                   ? std::nullopt
                                   : ParseHexText(digits);
            if (!value)
            {
                // A set value that does not read is a failed write of its row, never a skip.
                CountUnreadable(*row, badValue + set, written);
                continue;
            }
            result = WriteParamUint32(lock, *row, *value, slave);
        }
        else
        {
            std::optional<std::int32_t> value;
            if (set.size() > 2 && set.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            {
                // Hex as the 32 bits of a signed value: 0xFFFFFFFF writes -1.
                if (const auto bits = ParseHexText(set))
                {
                    value = static_cast<std::int32_t>(*bits);
                }
            }
            else
            {
                // Decimal text must fit the signed range, so "4294967295" is refused although
                // "0xFFFFFFFF" is accepted. A bare "0x" also comes here and gives no value.
                value = ParseInt32(set);
            }
            if (!value)
            {
                if (!set.trimmed().isEmpty())
                {
                    CountUnreadable(*row, badValue + set, written);
                }
                continue;
            }
            result = WriteParam(lock, *row, *value, slave);
        }
        // Counts each attempt, including one that WriteParam refused for its address before
        // anything was sent.
        ++written;
        if (result > 0)
        {
            ++succeeded;
            row->set_SetColor(Row::kColorSuccess);
            // Removes the note an earlier failed write may have left. Invalid is not cleared by a
            // success.
            row->set_Status(QString());
        }
        else
        {
            row->set_Invalid(true);
            row->set_SetColor(Row::kColorFailed);
            if (result == kBadAddress)
            {
                row->set_Status(QStringLiteral("对象地址无效"));
            }
        }
    }
    // 1 means the list was walked to its end, not that every row succeeded; the caller compares
    // the two counters for that.
    return 1;
}

void Motor_ParamManager_eth::turnValueHex()
{
    for (const Motor_Parameter_ethPtr& row : *Items())
    {
        if (row->sCode() == kCode1018)
        {
            // ReadAllRows already shows this row in hex, and it stays that way in both display
            // modes.
            continue;
        }
        const auto value = row->Value();
        if (!value)
        {
            continue;
        }
        if (value->size() > 2 && value->startsWith(QLatin1String("0x")))
        {
            // Two steps: the digits first, then their decimal value (bad digits stay as digits).
            const QString digits = value->mid(2);
            row->set_Value(digits);
            if (const auto bits = ParseHexText(digits))
            {
                // Read as a signed value, so "0xFFFFFFFF" becomes "-1", and the branch below turns
                // "-1" back into "0xFFFFFFFF".
                row->set_Value(QString::number(static_cast<std::int32_t>(*bits)));
            }
        }
        else if (const auto number = ParseInt32(*value))
        {
            row->set_Value(HexText(static_cast<std::uint32_t>(*number)));
        }
    }
}
