#include <gtest/gtest.h>

#include <QByteArray>

#include <cmath>
#include <limits>
#include <vector>

#include "records/Motor_Parameter.h"

namespace {

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
    {
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

struct FloatToUIntCase
{
    float x;
    float min;
    float max;
    int bits;
    std::int32_t expected;
};

TEST(Motor_ParameterTest, FloatToUIntScalesInSinglePrecision)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const FloatToUIntCase cases[] = {
        {0.0f, -12.5f, 12.5f, 16, 32767},       // 32767.5 truncated
        {12.5f, -12.5f, 12.5f, 16, 65535},      // top of the range
        {-12.5f, -12.5f, 12.5f, 16, 0},         // bottom of the range
        {13.0f, -12.5f, 12.5f, 16, 66845},      // not clamped: above 16 bits
        {-13.0f, -12.5f, 12.5f, 16, -1310},     // below the range: negative, toward zero
        {kNaN, -12.5f, 12.5f, 16, 0},           // NaN gives 0
        {0.0f, -12.5f, 12.5f, 31, 1073741824},  // 31 bits: 2^31-1 becomes 2^31 in float
        {12.5f, -12.5f, 12.5f, 31, 2147483647}, // exactly 2^31: saturates
        {1e30f, -12.5f, 12.5f, 16, 2147483647}, // huge: saturates
        {-1e30f, -12.5f, 12.5f, 16, -2147483647 - 1},
        {1.0f, 5.0f, 5.0f, 16, -2147483647 - 1}, // empty range: -inf saturates
        {5.0f, 5.0f, 5.0f, 16, 0},               // 0/0 is NaN
        {0.0f, -12.5f, 12.5f, 0, 0},             // width outside 1..31
        {0.0f, -12.5f, 12.5f, 32, 0},
    };
    for (const FloatToUIntCase& c : cases)
    {
        EXPECT_EQ(Motor_Parameter::FloatToUInt(c.x, c.min, c.max, c.bits), c.expected)
            << c.x << " over [" << c.min << ", " << c.max << "] in " << c.bits << " bits";
    }
}

// The commands' encoder clamps where FloatToUInt wraps in the low 16 bits.
TEST(Motor_ParameterTest, CommandCodeClampsToTheRangeAndRefusesNonNumbers)
{
    const struct
    {
        double x;
        float min;
        float max;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {0.0, -12.5f, 12.5f, 32767},
        {13.0, -12.5f, 12.5f, 65535},    // not 66845, whose low bits read about -12 rad
        {-13.0, -12.5f, 12.5f, 0},       // not -1310
        {250.0, -200.0f, 200.0f, 65535}, // not 73726, whose low bits read about -150 Nm
        {-1e300, -200.0f, 200.0f, 0},
        {1e300, 0.0f, 100.0f, 65535},
        {std::nan(""), -50.0f, 50.0f, std::nullopt},
        {HUGE_VAL, -50.0f, 50.0f, std::nullopt},
        {-HUGE_VAL, -50.0f, 50.0f, std::nullopt},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Motor_Parameter::CommandCode(c.x, c.min, c.max, 16), c.expected)
            << c.x << " over [" << c.min << ", " << c.max << "]";
    }
}

TEST(Motor_ParameterTest, UIntToFloatIsTheInverse)
{
    EXPECT_EQ(Motor_Parameter::UIntToFloat(65535, -12.5f, 12.5f, 16), 12.5f);
    EXPECT_EQ(Motor_Parameter::UIntToFloat(0, -12.5f, 12.5f, 16), -12.5f);
    EXPECT_NEAR(Motor_Parameter::UIntToFloat(32767, -50.0f, 50.0f, 16), 0.0f, 0.001f);
    EXPECT_EQ(Motor_Parameter::UIntToFloat(70000, 0.0f, 65535.0f, 16), 70000.0f); // not clamped
    EXPECT_EQ(Motor_Parameter::UIntToFloat(5, -1.0f, 1.0f, 0), -1.0f);
}

TEST(Motor_ParameterTest, NewRowDefaults)
{
    Motor_Parameter row;
    EXPECT_FALSE(row.Value().has_value());
    EXPECT_FALSE(row.ValSet().has_value());
    EXPECT_FALSE(row.ValFmt().has_value());
    EXPECT_FALSE(row.Status().has_value());
    EXPECT_TRUE(row.IsRead());
    EXPECT_EQ(row.Type(), DATA_TYPE::U8);
    EXPECT_EQ(row.DataSize(), 4);
    EXPECT_EQ(row.Color(), 0xFFE0FFFFu);
    EXPECT_EQ(row.SetColor(), 0xFFE0FFFFu);
    EXPECT_TRUE(row.Children().empty());
    EXPECT_TRUE(row.buffData().isEmpty());
}

struct UpdateCase
{
    DATA_TYPE type;
    const char* format;
    QByteArray data;
    const char* text;
    std::int64_t valueI;
    double valueF;
};

TEST(Motor_ParameterTest, UpdateConvertsByDataType)
{
    const UpdateCase cases[] = {
        {DATA_TYPE::U8, "0", Bytes({0x2A}), "42", 42, 42.0},
        {DATA_TYPE::S8, "0", Bytes({0xFF}), "-1", -1, -1.0},
        {DATA_TYPE::U16, "0", Bytes({0xE8, 0x03}), "1000", 1000, 1000.0},
        {DATA_TYPE::S16, "0", Bytes({0xFE, 0xFF}), "-2", -2, -2.0},
        {DATA_TYPE::U32, "0", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "4294967295", 4294967295LL,
         4294967295.0},
        {DATA_TYPE::S32, "0", Bytes({0x00, 0x00, 0x00, 0x80}), "-2147483648", -2147483648LL,
         -2147483648.0},
        {DATA_TYPE::F32, "0.000000#", Bytes({0x00, 0x00, 0xC0, 0x3F}), "1.500000", 1, 1.5},
        // F64 in full precision whatever the row's format (a fractional write must verify).
        {DATA_TYPE::F64, "0", Bytes({0, 0, 0, 0, 0, 0, 0x04, 0x40}), "2.5", 2, 2.5},
        {DATA_TYPE::F64, "0", Bytes({0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}), "0.1", 0,
         0.1},
        // 64-bit integers exactly, not through a double.
        {DATA_TYPE::U64, "0", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         "18446744073709551615", -1, 18446744073709551616.0}, // ValueI holds the bit pattern
        {DATA_TYPE::S64, "0", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
         "9223372036854775807", 9223372036854775807LL, 9223372036854775807.0},
        {DATA_TYPE::S64, "0", Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00}),
         "9007199254740993", 9007199254740993LL, 9007199254740992.0},
        {DATA_TYPE::STR, "0", Bytes({'A', 'B', 0, 0}), "AB", 0, 0.0},
    };
    for (const UpdateCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        Motor_Parameter row;
        row.set_Type(c.type);
        row.set_ValFmt(QString::fromLatin1(c.format));
        ASSERT_TRUE(row.Update(c.data, 1));
        EXPECT_EQ(row.Value(), QString::fromLatin1(c.text));
        EXPECT_EQ(row.ValueI(), c.valueI);
        EXPECT_EQ(row.ValueF(), c.valueF);
        EXPECT_TRUE(row.IsChanged());
        EXPECT_EQ(row.Color(), Motor_Parameter::kColorChanged);
        EXPECT_EQ(row.RxCount(), 1);
    }
}

TEST(Motor_ParameterTest, UpdateSequenceCountsAndColours)
{
    Motor_Parameter row;
    row.set_Type(DATA_TYPE::U16);
    row.set_ValFmt(QStringLiteral("0"));
    int valueNotifications = 0;
    QObject context;
    QObject::connect(
        &row, &ViewModelBase::PropertyChanged, &context,
        [&](const QString& name, const QVariant&) {
            valueNotifications += name == QStringLiteral("Value") ? 1 : 0;
        },
        Qt::DirectConnection);

    EXPECT_FALSE(row.Update(QByteArray())); // no bytes: nothing happens
    EXPECT_EQ(row.RxCount(), 0);

    const QByteArray bytes = Bytes({0x10, 0x00});
    EXPECT_TRUE(row.Update(bytes)); // first value: always a change (Value was absent)
    EXPECT_TRUE(row.IsChanged());
    EXPECT_EQ(row.Color(), Motor_Parameter::kColorChanged);
    EXPECT_TRUE(row.Update(bytes)); // the same bytes again
    EXPECT_FALSE(row.IsChanged());
    EXPECT_EQ(row.Color(), Motor_Parameter::kColorUnchanged);
    EXPECT_EQ(row.RxCount(), 2);
    EXPECT_EQ(valueNotifications, 1);

    // A type the converter rejects: counted, nothing else changes.
    row.set_Type(static_cast<DATA_TYPE>(42));
    EXPECT_TRUE(row.Update(Bytes({0x20, 0x00})));
    EXPECT_EQ(row.RxCount(), 3);
    EXPECT_EQ(row.Value(), QStringLiteral("16"));
    EXPECT_EQ(row.ValueI(), 16);
    EXPECT_EQ(row.Color(), Motor_Parameter::kColorUnchanged);
}

TEST(Motor_ParameterTest, BuffDataCollectsPieces)
{
    Motor_Parameter row;
    row.AppendBuffData(Bytes({1, 2, 3, 4}));
    row.AppendBuffData(Bytes({5, 6, 7, 8}));
    EXPECT_EQ(row.buffData(), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    row.ClearBuffData();
    EXPECT_TRUE(row.buffData().isEmpty());
    EXPECT_EQ(row.IncrementTxCount(), 1);
    EXPECT_EQ(row.TxCount(), 1);
}

struct RangeCase
{
    double minimum;
    double maximum;
    const char* unit;
    const char* expected;
};

TEST(Motor_ParameterTest, RangeText)
{
    const RangeCase cases[] = {
        {0, 0, "", ""},
        {3, 3, "rpm", "rpm"},
        {-12.5, 12.5, "rad", "-12.5 - 12.5rad"},
        {0, 1000000, "", "0 - 1000000"}, // no exponent
        {0, 0.1, "A", "0 - 0.1A"},       // shortest round-trip text
        // Limits uploaded in single precision show as the float they are.
        {static_cast<float>(-3.1416), static_cast<float>(3.1416), "", "-3.1416 - 3.1416"},
        {0, static_cast<float>(0.9999999), "", "0 - 0.9999999"},
        {0, 4294967295.0, "", "0 - 4294967295"}, // not a float: the double's text
    };
    for (const RangeCase& c : cases)
    {
        Motor_Parameter row;
        row.set_Minimum(c.minimum);
        row.set_Maximum(c.maximum);
        row.set_Unit(QString::fromUtf8(c.unit));
        EXPECT_EQ(row.Range(), QString::fromUtf8(c.expected));
    }
}

TEST(Motor_ParameterTest, ToStringText)
{
    Motor_Parameter row;
    row.set_Code(0x2a05);
    row.set_Name(QStringLiteral("kp"));
    row.set_Desc(QStringLiteral("增益"));
    row.set_DataType(QStringLiteral("f32"));
    row.set_Prop(QStringLiteral("读写"));
    row.set_Minimum(0);
    row.set_Maximum(100.5);
    row.set_Unit(QStringLiteral("A"));
    EXPECT_EQ(row.ToString(), QStringLiteral("0x2A05 kp 增益 f32 读写 (0 ~ 100.5A)"));
}

} // namespace
