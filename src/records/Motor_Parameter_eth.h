#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/DataType.h"
#include "core/ViewModelBase.h"

// One row of the EtherCAT parameter table: the CAN row's shape with a text sub-index, the
// database's "size" text and default value, and an Invalid mark that notifies. The properties are
// declared in the workbook's column order (39 columns).
//
// sCode is the object's code text and the source of its SDO address: a code beginning "Pn" is the
// vendor object "2" + the rest (Pn001 is 0x2001), any other code is the object index itself in
// hexadecimal ("6040"). SubIndex is hexadecimal text.
//
// Threads and locking: the store's read-all worker writes values, colours and Invalid while the UI
// thread reads the row, edits ValSet and switches the value texts between decimal and hex. Every
// field is guarded by the row's one mutex (ViewModelBase::m_mutex); each getter returns a copy
// taken under it. The mutex is never held while a notification is raised. Value, ValSet, ValFmt,
// IsRead, Status, Invalid, Color and SetColor notify on the writing thread; the rest is plain.
class Motor_Parameter_eth : public ViewModelBase
{
public:
    // Colours of the value cells, 32-bit ARGB.
    static constexpr std::uint32_t kColorUnchanged = 0xFFE0FFFF; // light cyan, the default
    static constexpr std::uint32_t kColorChanged = 0xFFFFA500;   // orange: changed by Update
    static constexpr std::uint32_t kColorSuccess = 0xFF90EE90;   // light green: exchange done
    static constexpr std::uint32_t kColorFailed = 0xFFFF0000;    // red: exchange failed

    VANTRIQ_PLAIN(QString, sCode)
    // Sub-index in hexadecimal digits.
    VANTRIQ_PLAIN(QString, SubIndex)
    // The database's "size" text; carried, not interpreted.
    VANTRIQ_PLAIN(QString, size)
    VANTRIQ_PLAIN(QString, Name)
    VANTRIQ_PLAIN(QString, Desc)
    // Type name text (lower-cased by the store).
    VANTRIQ_PLAIN(QString, DataType)
    // Permission text: "只读" read-only, "只写" write-only, anything else writable.
    VANTRIQ_PLAIN(QString, Prop)
    VANTRIQ_PLAIN(double, Maximum, 0.0)
    VANTRIQ_PLAIN(double, Minimum, 0.0)
    // Value text that loading puts into Value.
    VANTRIQ_PLAIN(QString, VDef)
    VANTRIQ_PLAIN(QString, Unit)
    // The parameter's default value, shown by the table.
    VANTRIQ_PLAIN(double, Default, 0.0)
    VANTRIQ_PLAIN(QString, User)
    VANTRIQ_PLAIN(QString, Group)
    VANTRIQ_PLAIN(QString, Remark)

public:
    // As the CAN row: Unit alone when Minimum equals Maximum, else Minimum " - " Maximum Unit.
    QString Range() const;

    VANTRIQ_PLAIN(int, Number, 0)
    // Derived from sCode by the store; 0 for "Pn" codes. The exchanges do not use it.
    VANTRIQ_PLAIN(std::uint16_t, Code, 0)
    VANTRIQ_PLAIN(DATA_TYPE, Type, DATA_TYPE::U8)
    VANTRIQ_PLAIN(bool, IsReadOnly, false)
    VANTRIQ_PLAIN(bool, IsWriteOnly, false)
    VANTRIQ_PLAIN(bool, IsEdit, false)
    VANTRIQ_PLAIN(bool, IsChanged, false)
    VANTRIQ_PLAIN(int, TxCount, 0)
    VANTRIQ_PLAIN(int, RxCount, 0)
    VANTRIQ_PLAIN(int, DataSize, 4)
    VANTRIQ_PLAIN(std::int64_t, ValueI, 0)
    VANTRIQ_PLAIN(double, ValueF, 0.0)
    VANTRIQ_OBSERVABLE(std::optional<QString>, Value)
    VANTRIQ_OBSERVABLE(std::optional<QString>, ValSet)
    VANTRIQ_OBSERVABLE(std::optional<QString>, ValFmt)
    VANTRIQ_OBSERVABLE(bool, IsRead, true)
    // Result note of the last exchange; empty or absent on success.
    VANTRIQ_OBSERVABLE(std::optional<QString>, Status)
    // The last exchange of this row failed; stays until the rows are reloaded.
    VANTRIQ_OBSERVABLE(bool, Invalid, false)
    VANTRIQ_OBSERVABLE(std::uint32_t, Color, kColorUnchanged)
    VANTRIQ_OBSERVABLE(std::uint32_t, SetColor, kColorUnchanged)
    VANTRIQ_PLAIN(int, Yaxes, 0)
    VANTRIQ_PLAIN(QVariant, Import)
    VANTRIQ_PLAIN(std::vector<std::shared_ptr<Motor_Parameter_eth>>, Children)

public:
    // As the CAN row: files a received value (bytes), converted by Type and ValFmt. False for no
    // bytes; otherwise counts RxCount and returns true, and on a good conversion sets IsChanged,
    // Value, ValueI, ValueF and Color.
    bool Update(const QByteArray& data, std::uint64_t timeMs = 0);

    // "0x" Code (4 upper-case hex digits) " " Name "  " DataType " " Prop
    // " (" Minimum " ~ " Maximum Unit ")".
    QString ToString() const;

    // The CAN row's scaling pair (Motor_Parameter::FloatToUInt and UIntToFloat).
    static std::int32_t FloatToUInt(float x, float min, float max, int bits);
    static float UIntToFloat(std::uint32_t code, float min, float max, int bits);
};

using Motor_Parameter_ethPtr = std::shared_ptr<Motor_Parameter_eth>;
using Motor_Parameter_ethList = std::vector<Motor_Parameter_ethPtr>;
