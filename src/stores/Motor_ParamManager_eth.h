#pragma once

#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bus/EthLockGuard.h"
#include "core/ViewModelBase.h"
#include "formats/XlsxWriter.h"
#include "records/Motor_Parameter_eth.h"
#include "stores/SQLiteHelper.h"

// An immutable list of EtherCAT rows: readers keep the snapshot they took while the store
// publishes a new one. The rows themselves are shared and lock their own fields.
using Motor_Parameter_ethSnapshot = std::shared_ptr<const Motor_Parameter_ethList>;

// The EtherCAT link's parameter store: the rows of the database's EtherCAT function-parameter
// table (Items), the one-sheet parameter workbook ("伺服参数"), and the values of one slave at a
// time over SDO: one row, all rows, or all set values.
//
// Threads and locking:
// - Loading, import, export and turnValueHex run on the UI thread; the database connection is
//   used there only. Items is an immutable snapshot swapped under m_mutex and announced by
//   PropertyChanged("Items") with no value on the swapping thread.
// - Every exchange holds the engine's bus lock (EthLock, borrowed at construction): ReadAllParam
//   takes it once per row on its own worker thread; WriteAllParam, ReadParam, WriteParam and
//   WriteParamUint32 take the caller's guard as proof that the caller holds it.
// - The read-all worker writes the rows' values, colours and Invalid marks; the rows notify on
//   that thread. At most one read-all runs at a time; the destructor stops it and joins it.
class Motor_ParamManager_eth : public ViewModelBase
{
    Q_OBJECT

public:
    static constexpr const char* kDatabasePath = "Config/Vantriq.db";
    static const QString kServoSheet; // "伺服参数"

    // Results of the single exchanges besides the library's own (above 0: success).
    static constexpr int kForbidden = -1;  // the row's permission forbids the exchange
    static constexpr int kBadAddress = -2; // the code or sub-index text is not hexadecimal
    static constexpr int kAborted = -3;    // WriteAllParam gave the bus up to an emergency stop

    // ethLock: the engine's bus lock; serviceUnlocked: the engine's flag that shows the service
    // rows (codes "PnF..."). Both must outlive the store. The database is opened at
    // `databasePath`, relative to the working directory, as a connection of its own.
    Motor_ParamManager_eth(QSemaphore& ethLock, const std::atomic<bool>& serviceUnlocked,
                           const QString& databasePath = QString::fromLatin1(kDatabasePath),
                           QObject* parent = nullptr);
    ~Motor_ParamManager_eth() override;

    // File-name text the table shows; the store never sets it.
    VANTRIQ_OBSERVABLE(std::optional<QString>, FileName)

public:
    Motor_Parameter_ethSnapshot Items() const;
    // Replaces the rows (a null list is stored as an empty one); notifies when the list differs.
    void set_Items(Motor_Parameter_ethSnapshot rows);

    SQLiteHelper& dbHelper() { return m_db; }

    // Loads the last table whose name contains "FunParamEth" (ASCII case ignored) into Items,
    // leaving out the rows whose code begins "PnF" while ServiceUnlocked is false. False, Items
    // unchanged, when no table matches or it has no "name" column. `text` is not used. A query
    // that fails on the way (a damaged database) also gives false: the rows that did load are
    // kept, the count is logged as incomplete and LoadErrors names the file and the error.
    bool OpenSQLiteFunParam_eth(const QString& text = {});
    // Why the last load met a damaged database; empty when every query ran.
    const QStringList& LoadErrors() const { return m_loadErrors; }

    // Reads the workbook's "伺服参数" sheet (a csv file's one table) into new rows; `rows` is
    // replaced first. Errors are logged with source "OpenExcel_eth" and, when given, appended to
    // [out] problems (sheet and reason, or the missing file). True when a row was read.
    static bool OpenExcel_eth(const QString& path, Motor_Parameter_ethList& rows,
                              QStringList* problems = nullptr);

    // Copies each row's Value into VDef, then writes Items as the one sheet "伺服参数" through a
    // temporary file renamed into place. With Existing::Fail an existing file is an error and
    // stays unchanged. Errors are logged with source "Export_eth" and give false.
    bool Export_eth(const QString& path,
                    XlsxWriter::Existing existing = XlsxWriter::Existing::Fail);

    // The CAN store's normalisation on EtherCAT rows: Code from sCode, permission flags, Type and
    // DataType, DataSize, ValFmt, and Value = VDef.
    static void ConvProp_eth(const Motor_Parameter_ethList& rows);

    // The workbook's header: the row's 39 property names in declaration order.
    static const QStringList& Columns();

    // The SDO address of a row: index from sCode ("Pn" + rest -> "2" + rest), sub-index from
    // SubIndex, both hexadecimal with an optional "0x"/"0X". Nothing when either is not hex.
    struct Address
    {
        int index = 0;
        int subIndex = 0;
    };
    static std::optional<Address> AddressOf(const Motor_Parameter_eth& row);

    // A decimal whole number in 32 bits (blanks around, a leading sign; no "0x", no point): the
    // set values the single read and write accept. Nothing for any other text.
    static std::optional<std::int32_t> ParseDecimal(const QString& text);

    // One signed 32-bit SDO read of the row from `slave` (counted from 1) into [in,out] value
    // (kept as preset when nothing was read). kForbidden for a write-only row, kBadAddress for a
    // row without a valid address, else the library's result.
    static int ReadParam(const EthLockGuard& lock, const Motor_Parameter_eth& row,
                         std::int32_t& value, int slave);
    // One signed or unsigned 32-bit SDO write; kForbidden for a read-only row.
    static int WriteParam(const EthLockGuard& lock, const Motor_Parameter_eth& row,
                          std::int32_t value, int slave);
    static int WriteParamUint32(const EthLockGuard& lock, const Motor_Parameter_eth& row,
                                std::uint32_t value, int slave);

    // Starts reading every row of Items from `slave` on the store's worker thread and returns at
    // once. Each row waits for the bus lock (1 ms apart) and gets its value and light green, or
    // Invalid and red. False (nothing started) while a read-all is still running.
    bool ReadAllParam(int slave);
    // Waits up to timeoutMs for a running read-all to end; true when none runs.
    bool WaitReadAll(int timeoutMs);

    // Writes every pending set value to `slave` (read-only rows skipped), counting into
    // [in,out] written and succeeded: SetColor light green on success, red and Invalid on
    // failure; a set value that is not a whole number of the row counts as a failed write of
    // that row (red, with a Status note naming the value) and is not sent. The caller holds the bus
    // lock for the whole call. Returns 1, or -1 without the lock. Before each exchange it checks
    // the abort request (SetAbortRequest) and [in] token (taken when the user asked for the write):
    // while a stop is pending, or once one has come since, it writes nothing more and returns
    // kAborted at once, so the caller's guard gives the bus to the emergency stop within one
    // exchange; the rows not reached keep their set values.
    int WriteAllParam(const EthLockGuard& lock, int& written, int& succeeded, int slave,
                      const StopToken& token = {});

    // Switches the value texts of all rows (except "1018") between decimal and "0x" hex.
    void turnValueHex();

    // The count of emergency stops waiting for the bus lock (the engine's EthAbortRequests);
    // it must outlive the store. Without one nothing aborts.
    void SetAbortRequest(const std::atomic<int>* pendingStops) { m_abortRequests = pendingStops; }

private:
    // Counts a row whose set value does not read as a failed write: red, [in] status.
    static void CountUnreadable(Motor_Parameter_eth& row, const QString& status, int& written);
    void ReadAllRows(Motor_Parameter_ethSnapshot rows, int slave);

    QSemaphore& m_ethLock;
    const std::atomic<bool>& m_serviceUnlocked;
    const std::atomic<int>* m_abortRequests = nullptr; // set once, before any exchange
    Motor_Parameter_ethSnapshot m_items;               // guarded by m_mutex
    SQLiteHelper m_db;
    QStringList m_loadErrors;

    // The read-all worker: m_worker is started and joined on the UI thread only.
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    std::mutex m_runMutex;
    std::condition_variable m_runDone;
    bool m_running = false; // guarded by m_runMutex
};
