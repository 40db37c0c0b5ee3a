#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataType.h"

namespace drivesim {

// Who may read and write a parameter, as the definition's "Prop" text says: "只读" read-only,
// "只写" write-only, anything else read-write.
enum class SimAccess
{
    ReadWrite,
    ReadOnly,
    WriteOnly,
};

// The result codes a drive puts in bits 2-5 of a parameter reply's status byte (and in bits 0-3
// of an SDO reply's), numbered as the drive numbers them.
enum class ParamResult : int
{
    Success = 0,
    NoSuchCode = 1,    // no parameter with that code (SDO: index and sub-index)
    NotWritable = 2,   // read-only
    TypeMismatch = 3,  // the request names another data type than the parameter's
    MissingPiece = 4,  // a piece arrived without the pieces before it
    WrongPiece = 5,    // a piece beyond the value's size
    OutOfRange = 6,    // the value lies outside [Minimum, Maximum]
    NotNow = 7,        // the drive takes no writes in its present state
    CannotSaveNow = 8, // the drive saves nothing in its present state
    SaveFailed = 9,
};

// One parameter of the drive: a servo parameter (by its 16-bit code) or an SDO object (by index
// and sub-index), with its current value as the bytes of its type, little-endian.
struct SimParam
{
    // Text values hold at most this many bytes: four pieces of four on the link.
    static constexpr std::size_t kMaxTextBytes = 16;

    int Code = 0;     // servo code, or SDO index
    int SubIndex = 0; // SDO objects only; 0 for servo parameters
    std::string Name;
    std::string Unit;
    DATA_TYPE Type = DATA_TYPE::U32;
    SimAccess Access = SimAccess::ReadWrite;
    // The range; Minimum == Maximum means "no range" (text parameters have none).
    double Minimum = 0.0;
    double Maximum = 0.0;
    // The type's size in bytes (1, 2, 4 or 8); a text of 0 to kMaxTextBytes bytes for STR.
    std::vector<std::uint8_t> Value;
    // The value at load time; restoring the defaults puts it back.
    std::vector<std::uint8_t> Default;

    bool IsText() const { return Type == DATA_TYPE::STR; }
    bool IsWritable() const { return Access != SimAccess::ReadOnly; }
    // The value as a number (0 for a text).
    double Number() const;
    // The value as text: the characters up to the first zero byte (for any type).
    std::string Text() const;
};

// The size in bytes of a value of [in] type: 1, 2, 4 or 8; 0 for STR (a text has no fixed size).
std::size_t ValueSize(DATA_TYPE type);

// The drive's parameter-information upload sorts its parameters into four groups: 0 writable
// texts, 1 read-only texts, 2 writable (and write-only) numbers, 3 read-only numbers, of at most
// kUploadCaps[group] entries each. A servo parameter's code is its upload word: the group in
// bits 12-15 and the index within the group in bits 0-11.
constexpr std::array<int, 4> kUploadCaps{64, 64, 256, 256};
// The group [in] param belongs in, by its type and access.
int UploadGroupOf(const SimParam& param);

// The parameter table of one simulated drive: its servo parameters and SDO objects with their
// current values. A plain value: DriveSim keeps one per drive and guards it with its mutex.
//
// The table is read from the parameter-definition database, either its SQL text (a path ending
// in ".sql", run on an in-memory database) or a database file (opened read-only). The tables are
// found as the tool's own loader finds them: the last table whose name contains "ServoParam"
// (columns Code, Name, Type, Prop, Unit, Curr, Max, Min) and the last whose name contains
// "SdoParam" (Index, SubIndex and the same); a missing column reads as empty. Curr is the
// current value's text; empty means zero (an empty text for STR). Every servo code must be the
// parameter's upload word (see kUploadCaps): a code in another group than the parameter's kind,
// code 0 or a code used twice fails the load. The servo parameters are kept in code order.
class SimParamTable
{
public:
    // The table of [in] path; nothing, with [out] error set, when the file cannot be read, a
    // table is missing, or a row has a code, type or value that does not read.
    static std::optional<SimParamTable> Load(const std::string& path, std::string& error);
    // The same from the SQL text itself.
    static std::optional<SimParamTable> FromSql(const std::string& sql, std::string& error);

    // Servo parameters in code order (the upload's order), SDO objects in the database's order.
    std::span<const SimParam> ServoParams() const { return m_servo; }
    std::span<const SimParam> SdoParams() const { return m_sdo; }

    // The parameter, or null when the drive has none by that code / index and sub-index.
    const SimParam* FindServo(int code) const;
    SimParam* FindServo(int code);
    // The servo parameter called [in] name, or null.
    const SimParam* FindServoByName(std::string_view name) const;
    SimParam* FindServoByName(std::string_view name);
    const SimParam* FindSdo(int index, int subIndex) const;
    SimParam* FindSdo(int index, int subIndex);

    // Whether [in] param would take [in] value: Success, or why not (NotWritable for a
    // read-only parameter, OutOfRange for a number outside the range or a text longer than
    // kMaxTextBytes, WrongPiece for a number whose size is not its type's).
    static ParamResult CheckWrite(const SimParam& param, std::span<const std::uint8_t> value);

    // Sets [in,out] param's value when CheckWrite allows it, else leaves it and returns why.
    // A text is stored up to its first zero byte.
    static ParamResult Write(SimParam& param, std::span<const std::uint8_t> value);
    // Sets the value without the permission and range checks (a test putting a value on the
    // drive, the drive's own measurements). False when the size does not fit the type.
    static bool SetValue(SimParam& param, std::span<const std::uint8_t> value);

    // Every value back to its default.
    void RestoreDefaults();
    // "Save all": what the drive would keep over a power cycle; counted for tests.
    void SaveAll() { ++m_saveCount; }
    int SaveCount() const { return m_saveCount; }

private:
    std::vector<SimParam> m_servo;
    std::vector<SimParam> m_sdo;
    int m_saveCount = 0;
};

} // namespace drivesim
