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

// One row of the CAN link's parameter tables (servo parameters and SDO parameters): the
// definition, the value last received, the value to set, the last exchange's result and the
// colours the grids show. The properties are declared in the workbook's column order.
//
// Threads and locking: the receive thread writes received values (Update, buffData, Invalid,
// Status) while the UI reads the row and the user edits ValSet. Every field, buffData included,
// is guarded by the row's one mutex (ViewModelBase::m_mutex); each getter returns a copy taken
// under it, so no reader sees a half-written text. The mutex is never held while a notification
// is raised. Value, ValSet, ValFmt, IsRead, Status, Color and SetColor notify on the writing
// thread and carry their new value; every other property is plain.
class Motor_Parameter : public ViewModelBase
{
public:
    // Colours of the value cells, 32-bit ARGB.
    static constexpr std::uint32_t kColorUnchanged = 0xFFE0FFFF; // light cyan, the default
    static constexpr std::uint32_t kColorChanged = 0xFFFFA500;   // orange: changed by Update
    static constexpr std::uint32_t kColorVerified = 0xFFADFF2F;  // green-yellow: write verified
    static constexpr std::uint32_t kColorFailed = 0xFFFF0000;    // red: exchange failed

    // Code as text as it came from the database or workbook.
    VANTRIQ_PLAIN(QString, sCode)
    VANTRIQ_PLAIN(int, SubIndex, 0)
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
    VANTRIQ_PLAIN(QString, User)
    VANTRIQ_PLAIN(QString, Group)
    VANTRIQ_PLAIN(QString, Remark)

public:
    // The bounds for display: Unit alone when Minimum equals Maximum, else Minimum " - " Maximum
    // Unit, each bound in its shortest round-trip text.
    QString Range() const;

    VANTRIQ_PLAIN(int, Number, 0)
    // Parameter code (servo rows) or object index (SDO rows).
    VANTRIQ_PLAIN(std::uint16_t, Code, 0)
    VANTRIQ_PLAIN(DATA_TYPE, Type, DATA_TYPE::U8)
    VANTRIQ_PLAIN(bool, IsReadOnly, false)
    VANTRIQ_PLAIN(bool, IsWriteOnly, false)
    VANTRIQ_PLAIN(bool, IsEdit, false)
    // The last Update produced a value text different from the previous one.
    VANTRIQ_PLAIN(bool, IsChanged, false)
    VANTRIQ_PLAIN(int, TxCount, 0)
    VANTRIQ_PLAIN(int, RxCount, 0)
    // Bytes of the value: 1, 2, 4, 8, or 16 for STR.
    VANTRIQ_PLAIN(int, DataSize, 4)
    VANTRIQ_PLAIN(std::int64_t, ValueI, 0)
    VANTRIQ_PLAIN(double, ValueF, 0.0)
    // Value, ValSet, ValFmt and Status are absent until something sets them.
    VANTRIQ_OBSERVABLE(std::optional<QString>, Value)
    VANTRIQ_OBSERVABLE(std::optional<QString>, ValSet)
    VANTRIQ_OBSERVABLE(std::optional<QString>, ValFmt)
    // Selected for reading (the grid's check column).
    VANTRIQ_OBSERVABLE(bool, IsRead, true)
    // Result of the last exchange; empty or absent on success.
    VANTRIQ_OBSERVABLE(std::optional<QString>, Status)
    // The drive reported the object as unavailable.
    VANTRIQ_PLAIN(bool, Invalid, false)
    VANTRIQ_OBSERVABLE(std::uint32_t, Color, kColorUnchanged)
    VANTRIQ_OBSERVABLE(std::uint32_t, SetColor, kColorUnchanged)
    // Oscilloscope value axis of the channel that shows this parameter.
    VANTRIQ_PLAIN(int, Yaxes, 0)
    // Carried, not interpreted.
    VANTRIQ_PLAIN(QVariant, Import)
    VANTRIQ_PLAIN(std::vector<std::shared_ptr<Motor_Parameter>>, Children)

public:
    // Clears IsChanged and returns what it was, in one step under the row's lock, so a change
    // filed by the receive thread between a test and a clearing is never lost.
    bool TakeChanged();
    // Counts one write sent for this row; returns the new count.
    int IncrementTxCount();

    // The bytes of the value received so far (the receive thread empties it on piece 0 and
    // appends each 4-byte piece).
    QByteArray buffData() const;
    void ClearBuffData();
    void AppendBuffData(const QByteArray& piece);

    // Files a received value. data: the value's bytes; timeMs: receive time, ignored.
    // Returns false (nothing changes) for no bytes. Otherwise counts RxCount, converts by Type
    // and ValFmt and returns true; a failed conversion changes nothing else. On success sets
    // IsChanged, Value, ValueI, ValueF and Color (orange when the text changed, else light cyan).
    bool Update(const QByteArray& data, std::uint64_t timeMs = 0);

    // "0x" Code (4 upper-case hex digits) " " Name " " Desc " " DataType " " Prop
    // " (" Minimum " ~ " Maximum Unit ")".
    QString ToString() const;

    // The code of x in a bits-wide unsigned range over [min, max], in single precision:
    // (x - min) * (2^bits - 1) / (max - min), truncated toward zero. Not clamped to the range
    // (callers use the low bits); NaN gives 0 and results beyond int32 saturate. bits outside
    // 1..31 give 0.
    static std::int32_t FloatToUInt(float x, float min, float max, int bits);
    // The code a command carries for x over [min, max]: x is first clamped to the range, so a
    // value beyond it travels as the range's end and never wraps into the opposite sign (a
    // torque of 250 Nm over [-200, 200] is 200 Nm, not about -150 Nm). Nothing for NaN or an
    // infinity, which no command may carry. bits outside 1..31 give 0.
    static std::optional<std::int32_t> CommandCode(double x, float min, float max, int bits);
    // The inverse: code * (max - min) / (2^bits - 1) + min, in single precision, not clamped.
    // bits outside 1..31 give min.
    static float UIntToFloat(std::uint32_t code, float min, float max, int bits);

private:
    QByteArray m_buffData; // guarded by m_mutex
};
