#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "core/ViewModelBase.h"
#include "formats/XlsxWriter.h"
#include "records/Dict_Parameter.h"
#include "records/Motor_Parameter.h"
#include "stores/SQLiteHelper.h"

using Motor_ParameterPtr = std::shared_ptr<Motor_Parameter>;
using Motor_ParameterList = std::vector<Motor_ParameterPtr>;
// An immutable list of rows: readers keep the snapshot they took while the store publishes a
// new one. The rows themselves are shared and lock their own fields.
using Motor_ParameterSnapshot = std::shared_ptr<const Motor_ParameterList>;
using Dict_ParameterSnapshot = std::shared_ptr<const Dict_ParameterList>;

// The CAN link's parameter store: the servo rows (Items), the SDO rows (SDOs) and the parameter
// dictionary (Dicts), loaded from the parameter-definition database and exchanged with parameter
// workbooks ("伺服参数" and "SDO参数" sheets, one column per row property).
//
// Threads: loading, import and export run on the UI thread; the engine's threads search Items and
// SDOs meanwhile. Each list is therefore an immutable snapshot, swapped under m_mutex (of
// ViewModelBase) and announced by PropertyChanged("Items"/"SDOs"/"Dicts") on the thread that
// swapped it, with no value (readers take the new snapshot through the getter). The database
// connection (dbHelper) is used on the UI thread only.
class Motor_ParamManager : public ViewModelBase
{
    Q_OBJECT

public:
    static constexpr const char* kDatabasePath = "Config/Vantriq.db";
    static const QString kServoSheet; // "伺服参数"
    static const QString kSdoSheet;   // "SDO参数"

    // Opens the database at `databasePath`, relative to the working directory. A database that
    // cannot be opened leaves the store without connection: every load then returns false.
    explicit Motor_ParamManager(const QString& databasePath = QString::fromLatin1(kDatabasePath),
                                QObject* parent = nullptr);

    // File-name text the parameter table shows; the store never sets it.
    VANTRIQ_OBSERVABLE(std::optional<QString>, FileName)
    VANTRIQ_OBSERVABLE(std::optional<QString>, FileVer)
    VANTRIQ_OBSERVABLE(std::optional<QString>, FileDate)
    // The data thread periodically reads the rows marked IsRead, every ReadInvMs ms.
    VANTRIQ_OBSERVABLE(bool, AutoRead, false)
    VANTRIQ_OBSERVABLE(QString, ReadInvMs, QStringLiteral("500"))

public:
    Motor_ParameterSnapshot Items() const;
    Motor_ParameterSnapshot SDOs() const;
    Dict_ParameterSnapshot Dicts() const;
    // Replace a whole list (the drive's own parameter list replaces Items); notifies when the
    // list object differs. A null list is stored as an empty one.
    void set_Items(Motor_ParameterSnapshot rows);
    void set_SDOs(Motor_ParameterSnapshot rows);
    void set_Dicts(Dict_ParameterSnapshot entries);

    SQLiteHelper& dbHelper() { return m_db; }

    // Why loads since the last OpenSQLite met a damaged database, one text per load, each
    // naming the file and the database's error. Empty when every query ran.
    const QStringList& LoadErrors() const { return m_loadErrors; }

    // Loads the servo rows, the SDO rows and the dictionary, in this order. `text` is not used.
    // False when any of the three failed; LoadErrors then says why for a damaged database.
    bool OpenSQLite(const QString& text = {});
    // Each loads one table (the last table whose name contains "ServoParam", "SdoParam" or
    // "ParamDictionary", ASCII case ignored). False, with the list unchanged, when no table
    // matches or the table has no name column. A query that fails on the way (a damaged
    // database) also gives false: the rows that did load are kept, the count is logged as
    // incomplete, and the database's error, naming the file, is added to LoadErrors.
    bool OpenSQLiteSvr(const QString& text = {});
    bool OpenSQLiteSDO(const QString& text = {});
    bool OpenSQLiteDict(const QString& text = {});

    // Reads a workbook's "伺服参数" and "SDO参数" sheets into new rows; a csv file is read as the
    // servo rows. Both outputs are replaced first. Each sheet's error is logged and does not stop
    // the other; a sheet that fails gives no rows, and why (sheet and reason) is appended to
    // [out] problems when given, as is a missing file. True when the two hold at least one row
    // together. Never touches the store.
    static bool OpenExcel(const QString& path, Motor_ParameterList& svr, Motor_ParameterList& sdo,
                          QStringList* problems = nullptr);

    // Copies each row's Value into VDef (on the live rows), then writes Items and SDOs as a
    // two-sheet xlsx workbook through a temporary file. With Existing::Fail an existing file is
    // an error and stays unchanged; Existing::Replace swaps the complete new file in. Errors are
    // logged with source "Export" and give false.
    bool Export(const QString& path, XlsxWriter::Existing existing = XlsxWriter::Existing::Fail);

    // Normalises rows after loading: Code from sCode (or sCode from Code), the permission flags,
    // Type and DataType, DataSize, ValFmt, and Value = VDef.
    static void ConvProp(const Motor_ParameterList& rows);

    // The workbook's header: the row's 37 property names in declaration order.
    static const QStringList& Columns();

private:
    template <typename T>
    void Publish(std::shared_ptr<const T>& field, std::shared_ptr<const T> value,
                 const QString& name);

    Motor_ParameterSnapshot m_items; // guarded by m_mutex
    Motor_ParameterSnapshot m_sdos;  // guarded by m_mutex
    Dict_ParameterSnapshot m_dicts;  // guarded by m_mutex
    SQLiteHelper m_db;
    QStringList m_loadErrors;
};
