/*
 * Pins down the ExFunc conversions between text, raw little-endian bytes and typed values, mostly
 * through tables of inputs and exact results. MakeData turns a type name and a text into bytes,
 * UnsafeConvData turns bytes back into a whole number, a double and a text, and a round-trip test
 * joins the two through GetEnumType. ObjectToString and StringToObject are paired in the same way
 * for settings texts. Refusal is mostly an empty optional, while UnsafeCopyFrom throws and
 * SaturatingCount clamps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ExFunc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One MakeData call and its result. An absent text differs from an empty one, and an expected
// nullopt (refused) differs from an expected empty array: "string" with "" gives zero bytes, "str"
// with no text gives nothing.
struct MakeDataCase
{
    const char* typeName;
    std::optional<std::string_view> text;
    std::optional<Bytes> expected;
};

class MakeDataTest : public ::testing::TestWithParam<MakeDataCase>
{};

TEST_P(MakeDataTest, GivesTheLittleEndianBytesOrNothing)
{
    const MakeDataCase& c = GetParam();
    // The message tests the optional before reading it, because dereferencing an absent text is
    // undefined.
    EXPECT_EQ(ExFunc::MakeData(c.typeName, c.text), c.expected)
        << "type " << c.typeName << " text " << (c.text ? std::string(*c.text) : "<absent>");
}

// Shared by three inputs with the same bits: the largest u64 in decimal, the same value in
// hexadecimal, and -1 as i64.
const Bytes kFF8{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Bytes are listed lowest first: 1000 is 0x03E8, so E8 03. 9007199254740993 is 2^53 + 1, which a
// double cannot hold; a detour through double would lose the leading 0x01. 16777217 is 2^24 + 1
// and rounds to the float 16777216, 0x4B800000. An exponent may leave a whole value, as 1000e-3 is
// 1, and zero stays zero under a huge exponent. The two UTF-8 bytes C3 A9 are one character and so
// give one "?".
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeDataTest,
    ::testing::Values(
        // Plain values of each width.
        MakeDataCase{"u16", "1000", Bytes{0xE8, 0x03}},
        MakeDataCase{"s16", "-2", Bytes{0xFE, 0xFF}},
        MakeDataCase{"float", "1.5", Bytes{0x00, 0x00, 0xC0, 0x3F}},
        MakeDataCase{"f32", "0x3FC00000", Bytes{0x00, 0x00, 0xC0, 0x3F}},
        MakeDataCase{"u32", "0x0", Bytes{0, 0, 0, 0}}, MakeDataCase{"i8", "-128", Bytes{0x80}},
        MakeDataCase{"Int32", "-1", Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        MakeDataCase{"double", "1", Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        MakeDataCase{"f64", "0x3FF0000000000000", Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        // Range: every width's limits, one past them gives nothing.
        MakeDataCase{"u8", "255", Bytes{0xFF}}, MakeDataCase{"u8", "300", std::nullopt},
        MakeDataCase{"u8", "-1", std::nullopt}, MakeDataCase{"s8", "128", std::nullopt},
        MakeDataCase{"s16", "-32768", Bytes{0x00, 0x80}},
        MakeDataCase{"s16", "32768", std::nullopt}, MakeDataCase{"u32", "4294967296", std::nullopt},
        MakeDataCase{"s32", "-2147483649", std::nullopt},
        // 64-bit values are exact, not rounded through a double.
        MakeDataCase{"u64", "18446744073709551615", kFF8},
        MakeDataCase{"u64", "18446744073709551616", std::nullopt},
        MakeDataCase{"u64", "9007199254740993", Bytes{0x01, 0, 0, 0, 0, 0, 0x20, 0}},
        MakeDataCase{"s64", "-9223372036854775808", Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}},
        MakeDataCase{"s64", "9223372036854775808", std::nullopt}, MakeDataCase{"i64", "-1", kFF8},
        // Hexadecimal: signed types take the bit pattern of their width.
        MakeDataCase{"s16", "0xFFFF", Bytes{0xFF, 0xFF}},
        MakeDataCase{"s16", "0x10000", std::nullopt}, MakeDataCase{"s8", "0X80", Bytes{0x80}},
        MakeDataCase{"u16", "0x 00ff ", Bytes{0xFF, 0}},
        MakeDataCase{"u64", "0xffffffffffffffff", kFF8},
        MakeDataCase{"u64", "0x1ffffffffffffffff", std::nullopt},
        MakeDataCase{"u8", "0x", std::nullopt}, MakeDataCase{"u8", "0xG1", std::nullopt},
        MakeDataCase{"u8", " 0x10", std::nullopt},
        // Decimal styles: whole values only, exponent, signs, groups, blanks.
        MakeDataCase{"s32", "12.5", std::nullopt}, MakeDataCase{"s32", "12.0", Bytes{12, 0, 0, 0}},
        MakeDataCase{"u16", "1e3", Bytes{0xE8, 0x03}},
        MakeDataCase{"u16", "1000e-3", Bytes{0x01, 0x00}},
        MakeDataCase{"u16", "1.5e1", Bytes{0x0F, 0x00}},
        MakeDataCase{"s16", "5-", Bytes{0xFB, 0xFF}},
        MakeDataCase{"s16", " -5 ", Bytes{0xFB, 0xFF}}, MakeDataCase{"s16", "-5-", std::nullopt},
        MakeDataCase{"u16", "1,000", Bytes{0xE8, 0x03}}, MakeDataCase{"u16", ",1", std::nullopt},
        MakeDataCase{"u16", "1e", std::nullopt}, MakeDataCase{"u8", "abc", std::nullopt},
        MakeDataCase{"u8", "", std::nullopt}, MakeDataCase{"u8", ".", std::nullopt},
        MakeDataCase{"u64", "1e99999999999999999999", std::nullopt},
        MakeDataCase{"u64", "0e99999999999999999999", Bytes(8, 0)},
        // Floats must be finite; F32 parses to single precision directly.
        MakeDataCase{"f32", "1e39", std::nullopt}, MakeDataCase{"f64", "1e309", std::nullopt},
        MakeDataCase{"f32", "NaN", std::nullopt},
        MakeDataCase{"f32", "16777217", Bytes{0x00, 0x00, 0x80, 0x4B}},
        MakeDataCase{"f32", "1.5-", Bytes{0x00, 0x00, 0xC0, 0xBF}},
        MakeDataCase{"f32", "0xFFFFFFFF1", std::nullopt},
        // Text: ASCII, "?" for anything else; empty text is an empty array.
        MakeDataCase{"str", "AB", Bytes{0x41, 0x42}}, MakeDataCase{"string", "", Bytes{}},
        MakeDataCase{"STR", "a\xC3\xA9z", Bytes{'a', '?', 'z'}},
        MakeDataCase{"str", std::nullopt, std::nullopt},
        // Unknown or empty type names.
        MakeDataCase{"bool", "1", std::nullopt}, MakeDataCase{"", "1", std::nullopt},
        MakeDataCase{"u16", std::nullopt, std::nullopt}));

// A refused set value is told apart: a number beyond its type, or no number of the type at all.
// Every width's first value outside each end, and the last one inside.
TEST(ExFuncTest, OutOfRangeNamesNumbersBeyondTheirTypeOnly)
{
    // The flag is false for two different reasons: the number fits, or the text is no number of
    // that type.
    struct Case
    {
        const char* type;
        const char* text;
        bool beyond;
    };
    // The value decides, not the notation: for u8, "1e3" is 1000 and "0x100" is 256, both above
    // 255, while "-0" is plain zero and fits. "1e39" exceeds the largest float, about 3.4e38, but
    // would fit a double.
    const Case cases[] = {
        {"u8", "256", true},
        {"u8", "255", false},
        {"u8", "-1", true},
        {"u8", "0", false},
        {"u8", "-0", false},
        {"u8", "1e3", true},
        {"u8", "0x100", true},
        {"u8", "0xFF", false},
        {"s8", "128", true},
        {"s8", "-129", true},
        {"s8", "-128", false},
        {"u16", "65536", true},
        {"s16", "-32769", true},
        {"s16", "32767", false},
        {"u32", "4294967296", true},
        {"u32", "4294967295", false},
        {"s32", "2147483648", true},
        {"s32", "-2147483649", true},
        {"u64", "-1", true},
        {"u64", "18446744073709551616", true},
        {"u64", "18446744073709551615", false},
        {"s64", "9223372036854775808", true},
        {"s64", "-9223372036854775808", false},
        {"f32", "1e39", true},
        {"f32", "-1e39", true},
        {"f32", "3.4e38", false},
        {"f64", "1e309", true},
        {"f64", "1e308", false},
        // Not numbers of the type: refused for another reason.
        {"u8", "abc", false},
        {"u8", "", false},
        {"s32", "12.5", false},
        {"f32", "NaN", false},
        {"u8", "Infinity", false},
        {"u8", "0xG1", false},
        {"string", "999999", false},
        {"bool", "256", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " " + c.text);
        EXPECT_EQ(ExFunc::OutOfRange(c.type, c.text), c.beyond);
        // The implication runs one way. A number beyond its type must also be refused by MakeData,
        // but a refusal does not prove the reverse: "abc" is refused without being out of range.
        if (c.beyond)
        {
            EXPECT_FALSE(ExFunc::MakeData(c.type, std::string_view(c.text)).has_value());
        }
    }
    // The texts show the same inclusive limits that the cases above accept, and other spellings
    // such as "Int16" work too. A type without a numeric range gives an empty text, so a caller
    // has to expect that.
    EXPECT_EQ(ExFunc::RangeText("u8"), "0 ~ 255");
    EXPECT_EQ(ExFunc::RangeText("Int16"), "-32768 ~ 32767");
    EXPECT_EQ(ExFunc::RangeText("u64"), "0 ~ 18446744073709551615");
    EXPECT_EQ(ExFunc::RangeText("s64"), "-9223372036854775808 ~ 9223372036854775807");
    EXPECT_EQ(ExFunc::RangeText("f32"), "-3.4028235E+38 ~ 3.4028235E+38");
    EXPECT_EQ(ExFunc::RangeText("string"), "");
    EXPECT_EQ(ExFunc::RangeText("bool"), "");
}

// Upper and lower case are treated alike, but blanks are not trimmed, so " u8" counts as unknown.
// Since unknown names also give U32, the result alone cannot tell a real 32-bit type from a
// misspelled one.
TEST(ExFuncTest, GetEnumTypeKnowsOnlyItsOwnNames)
{
    struct Case
    {
        const char* name;
        DATA_TYPE expected;
    };
    const Case cases[] = {
        {"u8", DATA_TYPE::U8},
        {"UInt8", DATA_TYPE::U8},
        {"int8", DATA_TYPE::S8},
        {"Int16", DATA_TYPE::S16},
        {"u16", DATA_TYPE::U16},
        {"s32", DATA_TYPE::S32},
        {"FLOAT", DATA_TYPE::F32},
        {"uint64", DATA_TYPE::U64},
        {"s64", DATA_TYPE::S64},
        {"double", DATA_TYPE::F64},
        {"string", DATA_TYPE::STR},
        // Short forms belong to MakeData only; unknown and empty names give U32.
        {"i16", DATA_TYPE::U32},
        {"str", DATA_TYPE::U32},
        {"bool", DATA_TYPE::U32},
        {"", DATA_TYPE::U32},
        {" u8", DATA_TYPE::U32},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ExFunc::GetEnumType(c.name), c.expected) << c.name;
    }
}

// One UnsafeConvData call: type, bytes and format go in; the return value and the three outputs i,
// f and s are expected back.
struct ConvCase
{
    DATA_TYPE type;
    Bytes bytes;
    const char* format;
    // True does not prove that a number was read: nine bytes for a U32 return true with 0, 0.0 and
    // an empty text. False is expected for empty input and for type values outside the enum.
    bool result;
    std::int64_t i;
    double f;
    const char* s;
};

class UnsafeConvDataTest : public ::testing::TestWithParam<ConvCase>
{};

TEST_P(UnsafeConvDataTest, ReadsTheBytesByType)
{
    const ConvCase& c = GetParam();
    // Outputs hold stale values first: every path must overwrite them.
    std::int64_t i = 77;
    double f = 77;
    std::string s = "stale";
    // The outputs are compared even when the call returns false, since a failed call must still
    // reset them to 0, 0.0 and an empty text.
    EXPECT_EQ(ExFunc::UnsafeConvData(c.type, c.bytes, c.format, i, f, s), c.result);
    EXPECT_EQ(i, c.i);
    // Compared exactly, with no tolerance, so an expected value must be the very double that
    // results; the F32 case for 0.1 therefore widens 0.1f instead of using 0.1.
    EXPECT_EQ(f, c.f);
    EXPECT_EQ(s, c.s);
}

// The same bytes FE FF are 0xFFFE: -2 as S16 and 65534 as U16. A lone FF read as S32 becomes
// 0x000000FF, so 255 and not -1. Fractions are cut toward zero for the whole number, -2.5 giving
// -2, and the F64 value 2^64 is capped at the int64 maximum. The largest U64 keeps its bits in i,
// which reads -1, while its text stays unsigned. For 2^53 + 1 the double is rounded but the text
// is exact.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeConvDataTest,
    ::testing::Values(
        ConvCase{DATA_TYPE::S16, {0xFE, 0xFF}, "", true, -2, -2.0, "-2"},
        ConvCase{DATA_TYPE::U16, {0xFE, 0xFF}, "", true, 65534, 65534.0, "65534"},
        ConvCase{DATA_TYPE::S8, {0x80}, "", true, -128, -128.0, "-128"},
        ConvCase{DATA_TYPE::U32,
                 {0xFF, 0xFF, 0xFF, 0xFF},
                 "",
                 true,
                 4294967295,
                 4294967295.0,
                 "4294967295"},
        ConvCase{DATA_TYPE::S32,
                 {0x00, 0x00, 0x00, 0x80},
                 "",
                 true,
                 -2147483648LL,
                 -2147483648.0,
                 "-2147483648"},
        // Fewer bytes than the type: the missing high bytes are zero.
        ConvCase{DATA_TYPE::S32, {0xFF}, "", true, 255, 255.0, "255"},
        ConvCase{DATA_TYPE::F32, {0x00, 0x00, 0xC0, 0x3F}, "0.##", true, 1, 1.5, "1.5"},
        ConvCase{DATA_TYPE::F32, {0x00, 0x00, 0xC0, 0xBF}, "f3", true, -1, -1.5, "-1.500"},
        ConvCase{DATA_TYPE::F32,
                 {0xCD, 0xCC, 0xCC, 0x3D},
                 "",
                 true,
                 0,
                 static_cast<double>(0.1f),
                 "0.1"},
        ConvCase{DATA_TYPE::F64, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}, "", true, -2, -2.5, "-2.5"},
        ConvCase{DATA_TYPE::F64,
                 {0, 0, 0, 0, 0, 0, 0xF0, 0x43},
                 "",
                 true,
                 std::numeric_limits<std::int64_t>::max(),
                 18446744073709551616.0,
                 "18446744073709600000"},
        ConvCase{DATA_TYPE::STR, {0x41, 0x42, 0x00, 0x00}, "", true, 0, 0.0, "AB"},
        ConvCase{DATA_TYPE::STR, {0x41, 0xC3, 0x42}, "", true, 0, 0.0, "A?B"},
        // The zero byte is looked for before the length: long texts are fine.
        ConvCase{DATA_TYPE::STR, Bytes(12, 0x43), "", true, 0, 0.0, "CCCCCCCCCCCC"},
        ConvCase{DATA_TYPE::U32, Bytes(9, 0x01), "", true, 0, 0.0, ""},
        ConvCase{DATA_TYPE::U32, {}, "", false, 0, 0.0, ""},
        ConvCase{DATA_TYPE::STR, {}, "", false, 0, 0.0, ""},
        ConvCase{static_cast<DATA_TYPE>(11), {0x01}, "", false, 0, 0.0, ""},
        ConvCase{static_cast<DATA_TYPE>(-1), {0x01}, "", false, 0, 0.0, ""},
        // 64-bit values: exact digits; U64 at 2^63 and above stays unsigned.
        ConvCase{DATA_TYPE::U64,
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                 "",
                 true,
                 -1,
                 18446744073709551615.0,
                 "18446744073709551615"},
        ConvCase{DATA_TYPE::U64,
                 {0, 0, 0, 0, 0, 0, 0, 0x80},
                 "",
                 true,
                 std::numeric_limits<std::int64_t>::min(),
                 9223372036854775808.0,
                 "9223372036854775808"},
        ConvCase{DATA_TYPE::S64,
                 {0x01, 0, 0, 0, 0, 0, 0x20, 0},
                 "",
                 true,
                 9007199254740993,
                 9007199254740992.0,
                 "9007199254740993"},
        ConvCase{DATA_TYPE::S64,
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                 "0.00",
                 true,
                 -1,
                 -1.0,
                 "-1.00"}));

// The NaN and infinity bit patterns must not reach a float-to-integer conversion (undefined
// behaviour, caught by the sanitizer build).
TEST(ExFuncTest, NonFiniteFloatsGiveZeroWholeNumber)
{
    struct Case
    {
        DATA_TYPE type;
        Bytes bytes;
        const char* text;
    };
    // 0x7FC00000 is a NaN and 0x7F800000 is positive infinity; the top bit of FF 80 makes it
    // negative. The bytes E2 88 9E are the infinity sign in UTF-8.
    const Case cases[] = {
        {DATA_TYPE::F32, {0x00, 0x00, 0xC0, 0x7F}, "NaN"},
        {DATA_TYPE::F32, {0x00, 0x00, 0x80, 0x7F}, "\xE2\x88\x9E"},
        {DATA_TYPE::F32, {0x00, 0x00, 0x80, 0xFF}, "-\xE2\x88\x9E"},
        {DATA_TYPE::F64, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, "NaN"},
    };
    for (const Case& c : cases)
    {
        // Starts at 5 so that the expected 0 can only come from the call writing it.
        std::int64_t i = 5;
        double f = 0;
        std::string s;
        EXPECT_TRUE(ExFunc::UnsafeConvData(c.type, c.bytes, "0.##", i, f, s));
        EXPECT_EQ(i, 0);
        EXPECT_FALSE(std::isfinite(f));
        EXPECT_EQ(s, c.text);
    }
    // Finite but beyond int64: saturated.
    std::int64_t i = 0;
    double f = 0;
    std::string s;
    // The bytes form 0xC7F0000000000000, which is -2^128. That is finite but far below -2^63, so
    // the whole number stops at the int64 minimum.
    ASSERT_TRUE(
        ExFunc::UnsafeConvData(DATA_TYPE::F64, Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0xC7}, "", i, f, s));
    EXPECT_EQ(i, std::numeric_limits<std::int64_t>::min());
}

// Names used here must be known to both MakeData and GetEnumType; a short form such as "i16" would
// be read back as U32.
TEST(ExFuncTest, MakeDataAndUnsafeConvDataRoundTrip)
{
    struct Case
    {
        const char* typeName;
        const char* text;
    };
    // Each text is already in the form the output takes, without signs, zeros or groups that
    // formatting would drop. Otherwise the final comparison would fail although the value
    // survived.
    const Case cases[] = {{"u8", "200"},
                          {"s8", "-100"},
                          {"u16", "65535"},
                          {"s16", "-32768"},
                          {"u32", "123456789"},
                          {"s32", "-123456789"},
                          {"f32", "0.125"},
                          {"u64", "18446744073709551615"},
                          {"s64", "-9223372036854775808"},
                          {"f64", "-1234.5678"}};
    for (const Case& c : cases)
    {
        const std::optional<Bytes> bytes = ExFunc::MakeData(c.typeName, c.text);
        // Has to stop the test on failure, because the optional is dereferenced in the next call.
        ASSERT_TRUE(bytes) << c.typeName;
        std::int64_t i = 0;
        double f = 0;
        std::string s;
        // The format allows six decimals, and the longest fraction in the table has four, so
        // nothing is rounded away: -1234.5678 comes back unchanged.
        ASSERT_TRUE(
            ExFunc::UnsafeConvData(ExFunc::GetEnumType(c.typeName), *bytes, "0.######", i, f, s));
        EXPECT_EQ(s, c.text) << c.typeName;
    }
}

TEST(ExFuncTest, UnsafeCopyFromChecksBothSpans)
{
    const Bytes source{1, 2, 3, 4};
    Bytes target(4, 0);
    // Arguments are target, target offset, source, source offset, count. Two bytes from source
    // index 2, the values 3 and 4, land at target index 1 and leave both ends alone.
    ExFunc::UnsafeCopyFrom(target, 1, source, 2, 2);
    EXPECT_EQ(target, (Bytes{0, 3, 4, 0}));
    // An offset equal to the length is allowed when nothing is copied. One step further, offset 5
    // in the table below, is refused even for a count of zero.
    ExFunc::UnsafeCopyFrom(target, 4, source, 4, 0);

    struct Case
    {
        // Offsets and count are signed, so negative values arrive as such and get their own
        // message instead of turning into huge unsigned ones.
        std::ptrdiff_t targetOffset;
        std::ptrdiff_t sourceOffset;
        std::ptrdiff_t count;
        const char* message;
    };
    // For source offset 3 and count 2, the source has 4 - 3 = 1 byte left, so the copy is refused;
    // target offset 3 fails in the same way on the other side.
    const Case cases[] = {
        {-1, 0, 1, "offset or bytes to copy is negative"},
        {0, -1, 1, "offset or bytes to copy is negative"},
        {0, 0, -1, "offset or bytes to copy is negative"},
        {0, 3, 2, "offset to end of array is less than bytes to be copied"},
        {3, 0, 2, "offset to end of array is less than bytes to be copied"},
        {5, 0, 0, "offset to end of array is less than bytes to be copied"},
        {0, 0, 5, "offset to end of array is less than bytes to be copied"},
    };
    for (const Case& c : cases)
    {
        // A fresh target full of 9s for each case shows that the checks come before the first
        // write: a refused copy must not leave part of its bytes behind.
        Bytes untouched(4, 9);
        try
        {
            ExFunc::UnsafeCopyFrom(untouched, c.targetOffset, source, c.sourceOffset, c.count);
            // Reached when the call above did not throw. It records a failure but lets the
            // remaining cases run.
            ADD_FAILURE() << "no error for " << c.message;
        }
        catch (const std::exception& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(untouched, Bytes(4, 9));
    }
    // An empty target or source is an error in its own right, even with zero offsets and a zero
    // count.
    EXPECT_THROW(ExFunc::UnsafeCopyFrom({}, 0, source, 0, 0), std::invalid_argument);
    EXPECT_THROW(ExFunc::UnsafeCopyFrom(target, 0, {}, 0, 0), std::invalid_argument);
}

TEST(ExFuncTest, ObjectToStringWritesSettingsTexts)
{
    // A string literal converts implicitly to bool, so this makes sure that the text form is
    // chosen and not "True".
    EXPECT_EQ(ExFunc::ObjectToString("abc"), "abc");
    EXPECT_EQ(ExFunc::ObjectToString(std::string("a,b")), "a,b");
    EXPECT_EQ(ExFunc::ObjectToString(true), "True");
    EXPECT_EQ(ExFunc::ObjectToString(false), "False");
    EXPECT_EQ(ExFunc::ObjectToString(std::int16_t{-32768}), "-32768");
    EXPECT_EQ(ExFunc::ObjectToString(std::uint16_t{65535}), "65535");
    EXPECT_EQ(ExFunc::ObjectToString(-7), "-7");
    EXPECT_EQ(ExFunc::ObjectToString(std::uint32_t{4294967295u}), "4294967295");
    EXPECT_EQ(ExFunc::ObjectToString(std::numeric_limits<std::int64_t>::min()),
              "-9223372036854775808");
    EXPECT_EQ(ExFunc::ObjectToString(std::numeric_limits<std::uint64_t>::max()),
              "18446744073709551615");
    EXPECT_EQ(ExFunc::ObjectToString(0.1), "0.1");
    // A float has to be formatted as a float. Widened to double first, 0.1f would need the digits
    // 0.10000000149011612.
    EXPECT_EQ(ExFunc::ObjectToString(0.1f), "0.1");
    EXPECT_EQ(ExFunc::ObjectToString(1e20), "1E+20");
    EXPECT_EQ(ExFunc::ObjectToString(1000000.0), "1000000");
    EXPECT_EQ(ExFunc::ObjectToString(std::vector<std::int32_t>{1, 2, 3}), "1,2,3");
    // An empty item keeps its place between the commas, so the number of items can be recovered
    // when reading.
    EXPECT_EQ(ExFunc::ObjectToString(std::vector<std::string>{"a", "", "b"}), "a,,b");
    EXPECT_EQ(ExFunc::ObjectToString(std::vector<double>{0.5, -2, 1e-7}), "0.5,-2,1E-07");
    EXPECT_EQ(ExFunc::ObjectToString(std::vector<double>{}), "");
    // A set is written in order of first insertion, not sorted: 3, 1, 3, 2 loses the second 3 and
    // becomes "3,1,2".
    EXPECT_EQ(ExFunc::ObjectToString(OrderedSet<std::int32_t>{3, 1, 3, 2}), "3,1,2");
    EXPECT_EQ(ExFunc::ObjectToString(OrderedSet<std::string>{"b", "a", "b"}), "b,a");
    // The two zeros compare equal, so they count as one item, and it is written without a sign.
    EXPECT_EQ(ExFunc::ObjectToString(OrderedSet<double>{2.5, 2.5, -0.0, 0.0}), "2.5,0");
}

TEST(ExFuncTest, StringToObjectReadsScalars)
{
    EXPECT_EQ(ExFunc::StringToObject<std::string>("x", "d"), "x");
    // The default replaces an empty text as well as an absent one, so an empty string cannot be
    // read back when the default is not empty.
    EXPECT_EQ(ExFunc::StringToObject<std::string>("", "d"), "d");
    EXPECT_EQ(ExFunc::StringToObject<std::string>(std::nullopt, "d"), "d");

    struct BoolCase
    {
        std::optional<std::string_view> text;
        const char* defaultText;
        // Empty when the text is refused. A bad text does not fall back to the default: "1" with
        // default "True" gives nothing. When text and default are both empty, the result is false.
        std::optional<bool> expected;
    };
    const BoolCase bools[] = {
        {"True", "", true},        {" false ", "", false},      {"TRUE", "", true},
        {"", "True", true},        {std::nullopt, "", false},   {"", "", false},
        {"yes", "", std::nullopt}, {"1", "True", std::nullopt},
    };
    for (const BoolCase& c : bools)
    {
        EXPECT_EQ(ExFunc::StringToObject<bool>(c.text, c.defaultText), c.expected)
            << (c.text ? std::string(*c.text) : "<absent>");
    }

    struct IntCase
    {
        std::optional<std::string_view> text;
        const char* defaultText;
        std::optional<std::int32_t> expected;
    };
    // Stricter than MakeData: "1,000", "1e3", "5-" and "0x10" are refused here, although MakeData
    // takes such styles. Surrounding blanks and a leading plus are still accepted. The minimum is
    // written as -2147483647 - 1 because the literal 2147483648 does not fit a 32-bit int.
    const IntCase ints[] = {
        {"42", "", 42},
        {" -7 ", "", -7},
        {"+3", "", 3},
        {"", "5", 5},
        {std::nullopt, "", 0},
        {"2147483647", "", 2147483647},
        {"-2147483648", "", -2147483647 - 1},
        {"2147483648", "", std::nullopt},
        {"1,000", "", std::nullopt},
        {"1.0", "", std::nullopt},
        {"1e3", "", std::nullopt},
        {"5-", "", std::nullopt},
        {"0x10", "", std::nullopt},
        {"abc", "7", std::nullopt},
    };
    for (const IntCase& c : ints)
    {
        EXPECT_EQ(ExFunc::StringToObject<std::int32_t>(c.text, c.defaultText), c.expected)
            << (c.text ? std::string(*c.text) : "<absent>");
    }
}

TEST(ExFuncTest, StringToObjectReadsListsStrictlyAndSetsLeniently)
{
    using IntList = std::vector<std::int32_t>;
    using DoubleList = std::vector<double>;
    using TextList = std::vector<std::string>;
    EXPECT_EQ(ExFunc::StringToObject<IntList>("1,2,3"), (IntList{1, 2, 3}));
    // One bad item refuses the whole list, and for numbers an empty item is bad.
    EXPECT_EQ(ExFunc::StringToObject<IntList>("1,,3"), std::nullopt);
    EXPECT_EQ(ExFunc::StringToObject<IntList>("1, 2"), (IntList{1, 2}));
    EXPECT_EQ(ExFunc::StringToObject<IntList>(""), IntList{});
    EXPECT_EQ(ExFunc::StringToObject<IntList>("", "4,5"), (IntList{4, 5}));
    // A set skips what it cannot read: the empty item and "x" are dropped and the second 1 is a
    // duplicate, which leaves 1 and 3.
    EXPECT_EQ(ExFunc::StringToObject<OrderedSet<std::int32_t>>("1,,3,1,x"),
              (OrderedSet<std::int32_t>{1, 3}));
    EXPECT_EQ(ExFunc::StringToObject<OrderedSet<std::int32_t>>(""), OrderedSet<std::int32_t>{});

    EXPECT_EQ(ExFunc::StringToObject<DoubleList>("0.5,1e+20,1E+20,-3"),
              (DoubleList{0.5, 1e20, 1e20, -3}));
    EXPECT_EQ(ExFunc::StringToObject<DoubleList>("0.5,x"), std::nullopt);
    // Duplicates are found by value after parsing, so "0.50" is the same item as "0.5".
    EXPECT_EQ(ExFunc::StringToObject<OrderedSet<double>>("0.5,x,0.50,2"),
              (OrderedSet<double>{0.5, 2}));

    // For texts an empty item is valid, and a trailing comma therefore adds one more empty string
    // at the end.
    EXPECT_EQ(ExFunc::StringToObject<TextList>("a,,b,"), (TextList{"a", "", "b", ""}));
    // An empty text means no items at all, not one empty item.
    EXPECT_EQ(ExFunc::StringToObject<TextList>(""), TextList{});
    EXPECT_EQ(ExFunc::StringToObject<OrderedSet<std::string>>("b,a,b"),
              (OrderedSet<std::string>{"b", "a"}));
}

// A value written and read back is the same value, and writing again gives the same text.
TEST(ExFuncTest, SettingsTextsRoundTrip)
{
    // Picks values that are easy to damage: 1/3 needs many digits, and the largest double and the
    // smallest subnormal sit at the ends of the range. The NaN must stay last, since the loop
    // below leaves out the last element.
    const std::vector<double> doubles{
        0.1, 1.0 / 3.0, -0.0, 1e-300, 1.7976931348623157e308, 123456789.125, 5e-324, std::nan("")};
    const std::string text = ExFunc::ObjectToString(doubles);
    const std::optional<std::vector<double>> back =
        ExFunc::StringToObject<std::vector<double>>(text);
    ASSERT_TRUE(back);
    // Equal sizes are required before the loop indexes both vectors.
    ASSERT_EQ(back->size(), doubles.size());
    // Stops one short of the end because a NaN is not equal to itself; isnan checks that element
    // afterwards.
    for (std::size_t k = 0; k + 1 < doubles.size(); ++k)
    {
        EXPECT_EQ((*back)[k], doubles[k]) << text;
    }
    EXPECT_TRUE(std::isnan(back->back()));
    EXPECT_EQ(ExFunc::ObjectToString(*back), text);

    const OrderedSet<std::int32_t> set{9, -1, 4};
    EXPECT_EQ(ExFunc::StringToObject<OrderedSet<std::int32_t>>(ExFunc::ObjectToString(set)), set);
    // Written as ",x y,": the empty strings at both ends survive only if the outer commas are kept
    // and the inner blank is left alone.
    const std::vector<std::string> texts{"", "x y", ""};
    EXPECT_EQ(ExFunc::StringToObject<std::vector<std::string>>(ExFunc::ObjectToString(texts)),
              texts);
}

} // namespace

// Converting a double to an unsigned integer is undefined when its whole part does not fit, so the
// limits must be applied before the cast. Fractions are cut, negatives and NaN give 0, and
// anything from 2^64 up gives the maximum.
TEST(ExFuncTest, SaturatingCountNeverLeavesTheRangeOfACount)
{
    // This is 2^64 - 1, which no double can hold; converted to double it rounds up to 2^64. A
    // limit check in double therefore has to refuse 2^64 itself, as the table does.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const struct
    {
        double value;
        std::uint64_t count;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.99, 0},
        {1.5, 1},
        {-1.5, 0},
        {-1e300, 0},
        {4294967296.5, 4294967296ULL},
        {9007199254740992.0, 9007199254740992ULL},
        {18446744073709549568.0, 18446744073709549568ULL}, // the largest double below 2^64
        {18446744073709551616.0, kMax},
        {1e300, kMax},
        {std::numeric_limits<double>::infinity(), kMax},
        {-std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ExFunc::SaturatingCount(c.value), c.count);
    }
}
