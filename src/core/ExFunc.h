#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/DataType.h"
#include "core/OrderedSet.h"

// Conversions between a parameter's three forms (text, link bytes, numbers) by DATA_TYPE, and
// between settings values and the text the settings store holds. No Qt, no I/O: plain
// std::string in UTF-8, numbers through NumberText (one fixed format, whatever the locale).
// All functions are pure and safe to call from any thread.
class ExFunc
{
public:
    ExFunc() = delete;

    // The data type named by `name` ("u16", "Int16", "float", "string"; ASCII case ignored).
    // An empty or unknown name, and the short forms "i8" ... "i64" and "str" that only MakeData
    // accepts, give U32.
    static DATA_TYPE GetEnumType(std::string_view name);

    // The size in bytes of a value of `type` on the link: 1, 2, 4 or 8; 0 for STR (a text has
    // no fixed size).
    static std::size_t ValueBytes(DATA_TYPE type);

    // The bytes a write request carries for `valueText` as the type `typeName`:
    // - "str"/"string": one byte per character, "?" for characters outside ASCII; an empty text
    //   gives an empty array.
    // - numbers: a text starting with "0x" (any case) is hexadecimal (blanks around the digits
    //   allowed); for signed types it is the bit pattern of the type's width ("0xFFFF" as s16
    //   is FF FF), for f32/f64 the IEEE bit pattern. Otherwise a decimal text (NumberText
    //   Style::Number); integer types need a whole value in range ("1e3", "12.0" are fine,
    //   "12.5" is not), 64-bit values are exact; floats are parsed straight to their precision
    //   and must be finite. Little-endian, the type's size.
    // Nothing for an empty or unknown type name, an absent value text, or a value that does not
    // convert; the caller then sends nothing.
    static std::optional<std::vector<std::uint8_t>>
    MakeData(std::string_view typeName, std::optional<std::string_view> valueText);

    // Why MakeData refused a number: `valueText` is a number (decimal with at least one digit,
    // or "0x" hexadecimal) that the type `typeName` cannot hold. False for a value that fits,
    // for text types, unknown type names and texts that are no number of the type at all
    // ("abc", "NaN", "12.5" for an integer type).
    static bool OutOfRange(std::string_view typeName, std::string_view valueText);

    // The values the number type `typeName` holds, "0 ~ 255" (floats: "-3.4028235E+38 ~
    // 3.4028235E+38"); empty for text types and unknown names.
    static std::string RangeText(std::string_view typeName);

    // Reads received bytes as `type`.
    // [out] i: the whole number (the 64-bit pattern for U64: cast it to uint64_t; for floats
    //          the value truncated toward zero, 0 for NaN/infinity, saturated beyond int64);
    // [out] f: the value as a double (U64 read unsigned, so 2^63 and above stay positive);
    // [out] s: the display text in `format` (empty means "0.######"; integer types are written
    //          with their exact digits); for STR the ASCII text up to the first zero byte.
    // Returns false only for no bytes or a type outside DATA_TYPE (outputs zero); more than
    // 8 bytes for a non-STR type gives true with zero outputs.
    static bool UnsafeConvData(DATA_TYPE type, std::span<const std::uint8_t> bytes,
                               std::string_view format, std::int64_t& i, double& f, std::string& s);

    // A count from a number that may come from a drive or a file: truncated toward zero, 0 for
    // NaN and anything below 0, the largest count for anything at or beyond it. Never undefined.
    static std::uint64_t SaturatingCount(double value);

    // Copies `count` bytes from source[sourceOffset] to target[targetOffset]. Throws
    // std::invalid_argument "source or target is null" (a span with no storage),
    // std::invalid_argument "offset or bytes to copy is negative", and std::out_of_range
    // "offset to end of array is less than bytes to be copied"; nothing is copied on error.
    static void UnsafeCopyFrom(std::span<std::uint8_t> target, std::ptrdiff_t targetOffset,
                               std::span<const std::uint8_t> source, std::ptrdiff_t sourceOffset,
                               std::ptrdiff_t count);

    // The settings text of a value: text as is; whole numbers in decimal; floats the shortest
    // text that reads back (NumberText::RoundTrip, "1E+20"); bools "True"/"False"; lists and
    // sets their elements' texts joined by "," with no blanks, in order.
    static std::string ObjectToString(std::string_view value) { return std::string(value); }
    static std::string ObjectToString(const char* value) { return value ? value : ""; }
    static std::string ObjectToString(bool value) { return value ? "True" : "False"; }
    static std::string ObjectToString(std::int16_t value);
    static std::string ObjectToString(std::uint16_t value);
    static std::string ObjectToString(std::int32_t value);
    static std::string ObjectToString(std::uint32_t value);
    static std::string ObjectToString(std::int64_t value);
    static std::string ObjectToString(std::uint64_t value);
    static std::string ObjectToString(float value);
    static std::string ObjectToString(double value);
    static std::string ObjectToString(const std::vector<std::string>& value);
    static std::string ObjectToString(const std::vector<std::int32_t>& value);
    static std::string ObjectToString(const std::vector<double>& value);
    static std::string ObjectToString(const OrderedSet<std::string>& value);
    static std::string ObjectToString(const OrderedSet<std::int32_t>& value);
    static std::string ObjectToString(const OrderedSet<double>& value);

    // The value of a settings text; nothing when the text does not convert (the settings
    // reader turns that into T's zero value). An absent or empty text is replaced by
    // defaultText first; a text still empty gives "", false, 0 or an empty collection.
    // T is one of: std::string; bool ("true"/"false", any case, blanks around); std::int32_t
    // (decimal, blanks and a leading sign); std::vector of std::string (split at ",", empty
    // parts kept), of std::int32_t or of double (every part must convert); OrderedSet of the
    // same three (parts that do not convert are left out, duplicates collapse).
    template <class T>
    static std::optional<T> StringToObject(std::optional<std::string_view> /*text*/,
                                           std::string_view /*defaultText*/ = {})
    {
        static_assert(!std::is_same_v<T, T>, "StringToObject: type without a settings text");
        return std::nullopt;
    }
};

template <>
std::optional<std::string> ExFunc::StringToObject<std::string>(std::optional<std::string_view> text,
                                                               std::string_view defaultText);
template <>
std::optional<bool> ExFunc::StringToObject<bool>(std::optional<std::string_view> text,
                                                 std::string_view defaultText);
template <>
std::optional<std::int32_t>
ExFunc::StringToObject<std::int32_t>(std::optional<std::string_view> text,
                                     std::string_view defaultText);
template <>
std::optional<std::vector<std::string>>
ExFunc::StringToObject<std::vector<std::string>>(std::optional<std::string_view> text,
                                                 std::string_view defaultText);
template <>
std::optional<std::vector<std::int32_t>>
ExFunc::StringToObject<std::vector<std::int32_t>>(std::optional<std::string_view> text,
                                                  std::string_view defaultText);
template <>
std::optional<std::vector<double>>
ExFunc::StringToObject<std::vector<double>>(std::optional<std::string_view> text,
                                            std::string_view defaultText);
template <>
std::optional<OrderedSet<std::string>>
ExFunc::StringToObject<OrderedSet<std::string>>(std::optional<std::string_view> text,
                                                std::string_view defaultText);
template <>
std::optional<OrderedSet<std::int32_t>>
ExFunc::StringToObject<OrderedSet<std::int32_t>>(std::optional<std::string_view> text,
                                                 std::string_view defaultText);
template <>
std::optional<OrderedSet<double>>
ExFunc::StringToObject<OrderedSet<double>>(std::optional<std::string_view> text,
                                           std::string_view defaultText);
