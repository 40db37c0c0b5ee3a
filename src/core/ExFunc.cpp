#include "core/ExFunc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/NumberText.h"

namespace {

constexpr std::string_view kDefaultFormat = "0.######";
constexpr std::size_t kMaxValueBytes = 8;

struct TypeName
{
    std::string_view name;
    DATA_TYPE type;
    // Short forms accepted when making bytes only.
    bool makeDataOnly;
};

constexpr std::array<TypeName, 26> kTypeNames{{
    {"u8", DATA_TYPE::U8, false},      {"uint8", DATA_TYPE::U8, false},
    {"s8", DATA_TYPE::S8, false},      {"int8", DATA_TYPE::S8, false},
    {"i8", DATA_TYPE::S8, true},       {"u16", DATA_TYPE::U16, false},
    {"uint16", DATA_TYPE::U16, false}, {"s16", DATA_TYPE::S16, false},
    {"int16", DATA_TYPE::S16, false},  {"i16", DATA_TYPE::S16, true},
    {"u32", DATA_TYPE::U32, false},    {"uint32", DATA_TYPE::U32, false},
    {"s32", DATA_TYPE::S32, false},    {"int32", DATA_TYPE::S32, false},
    {"i32", DATA_TYPE::S32, true},     {"f32", DATA_TYPE::F32, false},
    {"float", DATA_TYPE::F32, false},  {"u64", DATA_TYPE::U64, false},
    {"uint64", DATA_TYPE::U64, false}, {"s64", DATA_TYPE::S64, false},
    {"int64", DATA_TYPE::S64, false},  {"i64", DATA_TYPE::S64, true},
    {"f64", DATA_TYPE::F64, false},    {"double", DATA_TYPE::F64, false},
    {"string", DATA_TYPE::STR, false}, {"str", DATA_TYPE::STR, true},
}};

std::string ToLowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
    {
        if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::optional<DATA_TYPE> FindType(std::string_view name, bool forMakeData)
{
    if (name.empty())
    {
        return std::nullopt;
    }
    const std::string lower = ToLowerAscii(name);
    for (const TypeName& entry : kTypeNames)
    {
        if (entry.name == lower && (forMakeData || !entry.makeDataOnly))
        {
            return entry.type;
        }
    }
    return std::nullopt;
}

std::size_t SizeOf(DATA_TYPE type)
{
    switch (type)
    {
    case DATA_TYPE::U8:
    case DATA_TYPE::S8:
        return 1;
    case DATA_TYPE::U16:
    case DATA_TYPE::S16:
        return 2;
    case DATA_TYPE::U32:
    case DATA_TYPE::S32:
    case DATA_TYPE::F32:
        return 4;
    case DATA_TYPE::U64:
    case DATA_TYPE::S64:
    case DATA_TYPE::F64:
        return 8;
    case DATA_TYPE::STR:
        break;
    }
    return 0;
}

bool IsSigned(DATA_TYPE type)
{
    return type == DATA_TYPE::S8 || type == DATA_TYPE::S16 || type == DATA_TYPE::S32 ||
           type == DATA_TYPE::S64;
}

std::vector<std::uint8_t> LittleEndian(std::uint64_t bits, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t k = 0; k < size; ++k)
    {
        bytes[k] = static_cast<std::uint8_t>(bits >> (8 * k));
    }
    return bytes;
}

// One byte per character of the UTF-8 text: ASCII as is, "?" for any other character
// (continuation bytes belong to the character before them).
std::vector<std::uint8_t> AsciiBytes(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    for (const char c : text)
    {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80)
        {
            bytes.push_back(byte);
        }
        else if ((byte & 0xC0) != 0x80)
        {
            bytes.push_back('?');
        }
    }
    return bytes;
}

// The bit pattern of a whole decimal value for an integer type, or nothing out of range.
std::optional<std::uint64_t> DecimalInteger(DATA_TYPE type, std::string_view text)
{
    const std::size_t bits = SizeOf(type) * 8;
    if (type == DATA_TYPE::U64)
    {
        return NumberText::ParseUInt64(text);
    }
    const std::optional<std::int64_t> value = NumberText::ParseInt64(text);
    if (!value)
    {
        return std::nullopt;
    }
    if (IsSigned(type))
    {
        if (bits < 64)
        {
            const std::int64_t limit = std::int64_t{1} << (bits - 1);
            if (*value < -limit || *value >= limit)
            {
                return std::nullopt;
            }
        }
    }
    else if (*value < 0 || (bits < 64 && *value >= (std::int64_t{1} << bits)))
    {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(*value);
}

std::optional<std::uint64_t> DecimalFloat(DATA_TYPE type, std::string_view text)
{
    if (type == DATA_TYPE::F32)
    {
        const std::optional<float> value = NumberText::ParseFloat(text);
        if (!value || !std::isfinite(*value))
        {
            return std::nullopt;
        }
        return std::bit_cast<std::uint32_t>(*value);
    }
    const std::optional<double> value = NumberText::ParseDouble(text);
    if (!value || !std::isfinite(*value))
    {
        return std::nullopt;
    }
    return std::bit_cast<std::uint64_t>(*value);
}

std::uint64_t ReadLittleEndian(const std::array<std::uint8_t, kMaxValueBytes>& buffer,
                               std::size_t size)
{
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < size; ++k)
    {
        bits |= static_cast<std::uint64_t>(buffer[k]) << (8 * k);
    }
    return bits;
}

std::int64_t SignExtend(std::uint64_t bits, std::size_t size)
{
    const std::size_t shift = 64 - 8 * size;
    return static_cast<std::int64_t>(bits << shift) >> shift;
}

std::string_view Trim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front()))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back()))
    {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string_view> Split(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos)
        {
            return parts;
        }
        start = comma + 1;
    }
}

std::string_view Effective(std::optional<std::string_view> text, std::string_view defaultText)
{
    return text && !text->empty() ? *text : defaultText;
}

std::optional<std::int32_t> ParseInt32(std::string_view text)
{
    const std::optional<std::int64_t> value =
        NumberText::ParseInt64(text, NumberText::Style::Integer);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
    {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<double> ParseDoublePart(std::string_view text)
{
    return NumberText::ParseDouble(text, NumberText::Style::Number);
}

template <class Collection>
std::string Join(const Collection& items)
{
    std::string text;
    bool first = true;
    for (const auto& item : items)
    {
        if (!first)
        {
            text.push_back(',');
        }
        first = false;
        text += ExFunc::ObjectToString(item);
    }
    return text;
}

// Every part must convert.
template <class T, class Parse>
std::optional<std::vector<T>> ParseList(std::string_view text, Parse parse)
{
    std::vector<T> list;
    if (text.empty())
    {
        return list;
    }
    for (const std::string_view part : Split(text))
    {
        const std::optional<T> value = parse(part);
        if (!value)
        {
            return std::nullopt;
        }
        list.push_back(*value);
    }
    return list;
}

// Parts that do not convert are left out.
template <class T, class Parse>
OrderedSet<T> ParseSet(std::string_view text, Parse parse)
{
    OrderedSet<T> set;
    if (text.empty())
    {
        return set;
    }
    for (const std::string_view part : Split(text))
    {
        if (const std::optional<T> value = parse(part))
        {
            set.Insert(*value);
        }
    }
    return set;
}

std::optional<std::string> PartText(std::string_view part)
{
    return std::string(part);
}

} // namespace

DATA_TYPE ExFunc::GetEnumType(std::string_view name)
{
    return FindType(name, false).value_or(DATA_TYPE::U32);
}

std::size_t ExFunc::ValueBytes(DATA_TYPE type)
{
    return SizeOf(type);
}

std::optional<std::vector<std::uint8_t>> ExFunc::MakeData(std::string_view typeName,
                                                          std::optional<std::string_view> valueText)
{
    if (!valueText)
    {
        return std::nullopt;
    }
    const std::optional<DATA_TYPE> type = FindType(typeName, true);
    if (!type)
    {
        return std::nullopt;
    }
    if (*type == DATA_TYPE::STR)
    {
        return AsciiBytes(*valueText);
    }
    const std::size_t size = SizeOf(*type);
    std::optional<std::uint64_t> bits;
    const std::string lower = ToLowerAscii(*valueText);
    if (lower.starts_with("0x"))
    {
        bits = NumberText::ParseHex(std::string_view(lower).substr(2));
        if (bits && size < 8 && *bits >> (8 * size) != 0)
        {
            return std::nullopt;
        }
    }
    else if (*type == DATA_TYPE::F32 || *type == DATA_TYPE::F64)
    {
        bits = DecimalFloat(*type, *valueText);
    }
    else
    {
        bits = DecimalInteger(*type, *valueText);
    }
    if (!bits)
    {
        return std::nullopt;
    }
    return LittleEndian(*bits, size);
}

bool ExFunc::OutOfRange(std::string_view typeName, std::string_view valueText)
{
    const std::optional<DATA_TYPE> type = FindType(typeName, true);
    if (!type || *type == DATA_TYPE::STR)
    {
        return false;
    }
    const std::size_t size = SizeOf(*type);
    const std::string lower = ToLowerAscii(valueText);
    if (lower.starts_with("0x"))
    {
        const std::optional<std::uint64_t> bits =
            NumberText::ParseHex(std::string_view(lower).substr(2));
        return bits && size < 8 && *bits >> (8 * size) != 0;
    }
    // "Infinity" or "NaN" is no number of any type; digits beyond a type's reach are.
    if (std::none_of(valueText.begin(), valueText.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
    {
        return false;
    }
    if (*type == DATA_TYPE::F32)
    {
        const std::optional<float> value = NumberText::ParseFloat(valueText);
        return value && std::isinf(*value);
    }
    const std::optional<double> value = NumberText::ParseDouble(valueText);
    if (!value || std::isnan(*value))
    {
        return false;
    }
    if (*type == DATA_TYPE::F64)
    {
        return std::isinf(*value);
    }
    // A whole value is compared exactly (a double rounds the 64-bit limits up to the next power
    // of two); any other is compared as a double against powers of two, which it holds exactly.
    if (NumberText::ParseInt64(valueText) || NumberText::ParseUInt64(valueText))
    {
        return !DecimalInteger(*type, valueText).has_value();
    }
    const int bits = static_cast<int>(size * 8);
    if (IsSigned(*type))
    {
        const double limit = std::ldexp(1.0, bits - 1);
        return *value < -limit || *value >= limit;
    }
    return *value < 0 || *value >= std::ldexp(1.0, bits);
}

std::string ExFunc::RangeText(std::string_view typeName)
{
    const std::optional<DATA_TYPE> type = FindType(typeName, true);
    if (!type)
    {
        return {};
    }
    const auto range = [](auto min, auto max) {
        return NumberText::FormatInteger(min) + " ~ " + NumberText::FormatInteger(max);
    };
    switch (*type)
    {
    case DATA_TYPE::U8:
        return range(std::uint64_t{0}, std::uint64_t{UINT8_MAX});
    case DATA_TYPE::S8:
        return range(std::int64_t{INT8_MIN}, std::int64_t{INT8_MAX});
    case DATA_TYPE::U16:
        return range(std::uint64_t{0}, std::uint64_t{UINT16_MAX});
    case DATA_TYPE::S16:
        return range(std::int64_t{INT16_MIN}, std::int64_t{INT16_MAX});
    case DATA_TYPE::U32:
        return range(std::uint64_t{0}, std::uint64_t{UINT32_MAX});
    case DATA_TYPE::S32:
        return range(std::int64_t{INT32_MIN}, std::int64_t{INT32_MAX});
    case DATA_TYPE::U64:
        return range(std::uint64_t{0}, std::uint64_t{UINT64_MAX});
    case DATA_TYPE::S64:
        return range(std::int64_t{INT64_MIN}, std::int64_t{INT64_MAX});
    case DATA_TYPE::F32:
        return NumberText::RoundTrip(std::numeric_limits<float>::lowest()) + " ~ " +
               NumberText::RoundTrip(std::numeric_limits<float>::max());
    case DATA_TYPE::F64:
        return NumberText::RoundTrip(std::numeric_limits<double>::lowest()) + " ~ " +
               NumberText::RoundTrip(std::numeric_limits<double>::max());
    case DATA_TYPE::STR:
        break;
    }
    return {};
}

bool ExFunc::UnsafeConvData(DATA_TYPE type, std::span<const std::uint8_t> bytes,
                            std::string_view format, std::int64_t& i, double& f, std::string& s)
{
    i = 0;
    f = 0;
    s.clear();
    if (bytes.empty())
    {
        return false;
    }
    if (format.empty())
    {
        format = kDefaultFormat;
    }
    if (type == DATA_TYPE::STR)
    {
        const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        s.reserve(static_cast<std::size_t>(end - bytes.begin()));
        for (auto it = bytes.begin(); it != end; ++it)
        {
            s.push_back(*it < 0x80 ? static_cast<char>(*it) : '?');
        }
        return true;
    }
    if (bytes.size() > kMaxValueBytes)
    {
        return true;
    }
    std::array<std::uint8_t, kMaxValueBytes> buffer{};
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    switch (type)
    {
    case DATA_TYPE::U8:
    case DATA_TYPE::U16:
    case DATA_TYPE::U32:
        i = static_cast<std::int64_t>(ReadLittleEndian(buffer, SizeOf(type)));
        f = static_cast<double>(i);
        s = NumberText::FormatInteger(i, format);
        return true;
    case DATA_TYPE::S8:
    case DATA_TYPE::S16:
    case DATA_TYPE::S32:
    case DATA_TYPE::S64:
        i = SignExtend(ReadLittleEndian(buffer, SizeOf(type)), SizeOf(type));
        f = static_cast<double>(i);
        s = NumberText::FormatInteger(i, format);
        return true;
    case DATA_TYPE::U64:
    {
        const std::uint64_t value = ReadLittleEndian(buffer, 8);
        i = static_cast<std::int64_t>(value);
        f = static_cast<double>(value);
        s = NumberText::FormatInteger(value, format);
        return true;
    }
    case DATA_TYPE::F32:
        f = std::bit_cast<float>(static_cast<std::uint32_t>(ReadLittleEndian(buffer, 4)));
        break;
    case DATA_TYPE::F64:
        f = std::bit_cast<double>(ReadLittleEndian(buffer, 8));
        break;
    case DATA_TYPE::STR: // read above
    default:
        return false;
    }
    i = NumberText::TruncateToInt64(f);
    s = NumberText::Format(f, format);
    return true;
}

void ExFunc::UnsafeCopyFrom(std::span<std::uint8_t> target, std::ptrdiff_t targetOffset,
                            std::span<const std::uint8_t> source, std::ptrdiff_t sourceOffset,
                            std::ptrdiff_t count)
{
    if (target.data() == nullptr || source.data() == nullptr)
    {
        throw std::invalid_argument("source or target is null");
    }
    if (targetOffset < 0 || sourceOffset < 0 || count < 0)
    {
        throw std::invalid_argument("offset or bytes to copy is negative");
    }
    const auto sourceSize = static_cast<std::ptrdiff_t>(source.size());
    const auto targetSize = static_cast<std::ptrdiff_t>(target.size());
    if (sourceOffset > sourceSize || sourceSize - sourceOffset < count ||
        targetOffset > targetSize || targetSize - targetOffset < count)
    {
        throw std::out_of_range("offset to end of array is less than bytes to be copied");
    }
    if (count > 0)
    {
        std::memmove(target.data() + targetOffset, source.data() + sourceOffset,
                     static_cast<std::size_t>(count));
    }
}

std::string ExFunc::ObjectToString(std::int16_t value)
{
    return std::to_string(value);
}

std::string ExFunc::ObjectToString(std::uint16_t value)
{
    return std::to_string(value);
}

std::string ExFunc::ObjectToString(std::int32_t value)
{
    return std::to_string(value);
}

std::string ExFunc::ObjectToString(std::uint32_t value)
{
    return std::to_string(value);
}

std::string ExFunc::ObjectToString(std::int64_t value)
{
    return std::to_string(value);
}

std::string ExFunc::ObjectToString(std::uint64_t value)
{
    return std::to_string(value);
}

std::string ExFunc::ObjectToString(float value)
{
    return NumberText::RoundTrip(value);
}

std::string ExFunc::ObjectToString(double value)
{
    return NumberText::RoundTrip(value);
}

std::string ExFunc::ObjectToString(const std::vector<std::string>& value)
{
    return Join(value);
}

std::string ExFunc::ObjectToString(const std::vector<std::int32_t>& value)
{
    return Join(value);
}

std::string ExFunc::ObjectToString(const std::vector<double>& value)
{
    return Join(value);
}

std::string ExFunc::ObjectToString(const OrderedSet<std::string>& value)
{
    return Join(value);
}

std::string ExFunc::ObjectToString(const OrderedSet<std::int32_t>& value)
{
    return Join(value);
}

std::string ExFunc::ObjectToString(const OrderedSet<double>& value)
{
    return Join(value);
}

template <>
std::optional<std::string> ExFunc::StringToObject<std::string>(std::optional<std::string_view> text,
                                                               std::string_view defaultText)
{
    return std::string(Effective(text, defaultText));
}

template <>
std::optional<bool> ExFunc::StringToObject<bool>(std::optional<std::string_view> text,
                                                 std::string_view defaultText)
{
    const std::string_view effective = Effective(text, defaultText);
    if (effective.empty())
    {
        return false;
    }
    const std::string lower = ToLowerAscii(Trim(effective));
    if (lower == "true")
    {
        return true;
    }
    if (lower == "false")
    {
        return false;
    }
    return std::nullopt;
}

template <>
std::optional<std::int32_t>
ExFunc::StringToObject<std::int32_t>(std::optional<std::string_view> text,
                                     std::string_view defaultText)
{
    const std::string_view effective = Effective(text, defaultText);
    if (effective.empty())
    {
        return 0;
    }
    return ParseInt32(effective);
}

template <>
std::optional<std::vector<std::string>>
ExFunc::StringToObject<std::vector<std::string>>(std::optional<std::string_view> text,
                                                 std::string_view defaultText)
{
    return ParseList<std::string>(Effective(text, defaultText), PartText);
}

template <>
std::optional<std::vector<std::int32_t>>
ExFunc::StringToObject<std::vector<std::int32_t>>(std::optional<std::string_view> text,
                                                  std::string_view defaultText)
{
    return ParseList<std::int32_t>(Effective(text, defaultText), ParseInt32);
}

template <>
std::optional<std::vector<double>>
ExFunc::StringToObject<std::vector<double>>(std::optional<std::string_view> text,
                                            std::string_view defaultText)
{
    return ParseList<double>(Effective(text, defaultText), ParseDoublePart);
}

template <>
std::optional<OrderedSet<std::string>>
ExFunc::StringToObject<OrderedSet<std::string>>(std::optional<std::string_view> text,
                                                std::string_view defaultText)
{
    return ParseSet<std::string>(Effective(text, defaultText), PartText);
}

template <>
std::optional<OrderedSet<std::int32_t>>
ExFunc::StringToObject<OrderedSet<std::int32_t>>(std::optional<std::string_view> text,
                                                 std::string_view defaultText)
{
    return ParseSet<std::int32_t>(Effective(text, defaultText), ParseInt32);
}

template <>
std::optional<OrderedSet<double>>
ExFunc::StringToObject<OrderedSet<double>>(std::optional<std::string_view> text,
                                           std::string_view defaultText)
{
    return ParseSet<double>(Effective(text, defaultText), ParseDoublePart);
}

std::uint64_t ExFunc::SaturatingCount(double value)
{
    // 2^64 is exact as a double; everything below it converts without overflow.
    constexpr double kLimit = 18446744073709551616.0;
    if (!(value > 0.0))
    {
        return 0; // NaN, 0 and negatives
    }
    if (value >= kLimit)
    {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(value);
}
