#include <gtest/gtest.h>

#include "osc/OSC_Config.h"
#include "osc/XJsonSerializer.h"

namespace {
const QString kEmptyChs = QStringLiteral(R"(["","","","","","","",""])");
const QString kDefaultChs =
    QStringLiteral(R"(["CH1|0|#ffff0000","CH2|0|#ffffa500","CH3|0|#ffffff00","CH4|0|#ff9acd32",)"
                   R"("CH5|0|#ff00ffff","CH6|0|#ff1e90ff","CH7|0|#ffff00ff","CH8|0|#ff800080"])");
const QString kDefaultRead = QStringLiteral(R"({"Desc":"","Freq":100,"Chs":)") + kEmptyChs + "}";

QString Nested(int arrays)
{
    return QStringLiteral(R"({"X":)") + QString(arrays, QLatin1Char('[')) +
           QString(arrays, QLatin1Char(']')) + "}";
}
} // namespace

TEST(XJsonSerializerTest, DefaultConfigurationIsTheExactOneLineText)
{
    OSC_Config config;
    config.StoreChannelTexts();
    EXPECT_EQ(XJsonSerializer::Serialize(&config),
              QStringLiteral(R"({"Desc":"","Freq":100,"Chs":)") + kDefaultChs + "}");
    config.SetNumber(3);
    EXPECT_EQ(XJsonSerializer::Serialize(&config),
              QStringLiteral(R"({"Number":3,"Desc":"","Freq":100,"Chs":)") + kDefaultChs + "}");
    EXPECT_EQ(XJsonSerializer::Serialize(nullptr), QStringLiteral("null"));
}

TEST(XJsonSerializerTest, DefaultsAreLeftOutButEmptyTextAndListAreWritten)
{
    OSC_Config config;
    config.SetFreq(0);
    config.SetDesc(std::nullopt);
    config.Chs = OSC_Config::ChannelTexts{};
    EXPECT_EQ(XJsonSerializer::Serialize(&config), QStringLiteral(R"({"Chs":[]})"));
    config.Chs.reset();
    config.SetNumber(-7);
    config.SetDesc(QString());
    EXPECT_EQ(XJsonSerializer::Serialize(&config), QStringLiteral(R"({"Number":-7,"Desc":""})"));
}

TEST(XJsonSerializerTest, EscapingIsMinimalAndChineseRoundTrips)
{
    OSC_Config config;
    config.SetDesc(QStringLiteral("速度<>&/\"\\\n\t") + QChar(0x01) + QChar(0x1F) + QChar(0));
    config.Chs = OSC_Config::ChannelTexts{QStringLiteral("电流|1|#ff00ff00"), std::nullopt};
    const QString text = XJsonSerializer::Serialize(&config);
    EXPECT_EQ(text, QStringLiteral(R"({"Desc":"速度<>&/\"\\\n\t\u0001\u001F\u0000","Freq":100,)"
                                   R"("Chs":["电流|1|#ff00ff00",null]})"));
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    const auto read = XJsonSerializer::Deserialize(text);
    ASSERT_TRUE(read.Config);
    EXPECT_EQ(read.Config->Desc(), config.Desc());
    EXPECT_EQ(read.Config->Chs, config.Chs);
}

// Every reading rule: the configuration read back is shown by its serialised text.
TEST(XJsonSerializerTest, ReadingRules)
{
    enum class Outcome
    {
        Config,
        None,
        Error
    };
    struct Case
    {
        const char* what;
        QString input;
        Outcome outcome;
        QString expected; // Serialize of the result, for Outcome::Config
    };
    const Case cases[] = {
        {"empty text", "", Outcome::None, {}},
        {"null", "null", Outcome::None, {}},
        {"null with blanks", " null \n", Outcome::None, {}},
        {"blanks only", "   ", Outcome::Error, {}},
        {"empty object keeps the constructor's values", "{}", Outcome::Config, kDefaultRead},
        {"every member", R"({"Number":3,"Desc":"a","Freq":50,"Chs":["x|1|#ff000000"]})",
         Outcome::Config, R"({"Number":3,"Desc":"a","Freq":50,"Chs":["x|1|#ff000000"]})"},
        {"null Desc is not written back", R"({"Desc":null})", Outcome::Config,
         R"({"Freq":100,"Chs":)" + kEmptyChs + "}"},
        {"null Chs gives no list", R"({"Chs":null})", Outcome::Config, R"({"Desc":"","Freq":100})"},
        {"null entry stays null", R"({"Chs":[null,"a"]})", Outcome::Config,
         R"({"Desc":"","Freq":100,"Chs":[null,"a"]})"},
        {"more entries than channels stay", R"({"Chs":["1","2","3","4","5","6","7","8","9"]})",
         Outcome::Config, R"({"Desc":"","Freq":100,"Chs":["1","2","3","4","5","6","7","8","9"]})"},
        {"empty list", R"({"Chs":[]})", Outcome::Config, R"({"Desc":"","Freq":100,"Chs":[]})"},
        {"Freq 0 is read and not written", R"({"Freq":0})", Outcome::Config,
         R"({"Desc":"","Chs":)" + kEmptyChs + "}"},
        {"names are case-sensitive", R"({"freq":5,"NUMBER":2})", Outcome::Config, kDefaultRead},
        {"ignored and unknown members are skipped",
         R"({"CHP":[{"Name":"x","Show":true}],"KeyName":"REC","NeedBytes":5,"Prms":null,)"
         R"("Codes":[1,2.5,"3"],"Other":{"a":[1e99,true,false]}})",
         Outcome::Config, kDefaultRead},
        {"repeated member: the last wins", R"({"Freq":5,"Freq":7,"Chs":["a"],"Chs":["b"]})",
         Outcome::Config, R"({"Desc":"","Freq":7,"Chs":["b"]})"},
        {"trailing comma in the object", R"({"Number":1,})", Outcome::Config,
         R"({"Number":1,"Desc":"","Freq":100,"Chs":)" + kEmptyChs + "}"},
        {"trailing comma in the array", R"({"Chs":["a",],})", Outcome::Config,
         R"({"Desc":"","Freq":100,"Chs":["a"]})"},
        {"int32 limits", R"({"Number":-2147483648,"Freq":2147483647})", Outcome::Config,
         R"({"Number":-2147483648,"Desc":"","Freq":2147483647,"Chs":)" + kEmptyChs + "}"},
        {"64 levels with the object", Nested(63), Outcome::Config, kDefaultRead},
        {"65 levels inside a skipped value", Nested(64), Outcome::Error, {}},
        {"very deep text stops at the limit", Nested(100000), Outcome::Error, {}},
        {"line comment", "{//c\n\"Number\":1}", Outcome::Error, {}},
        {"block comment after the value", R"({"Number":1}/*c*/)", Outcome::Error, {}},
        {"fraction", R"({"Number":1.0})", Outcome::Error, {}},
        {"exponent", R"({"Freq":1e2})", Outcome::Error, {}},
        {"quoted number", R"({"Number":"5"})", Outcome::Error, {}},
        {"2^31", R"({"Number":2147483648})", Outcome::Error, {}},
        {"below int32", R"({"Freq":-2147483649})", Outcome::Error, {}},
        {"beyond uint64", R"({"Freq":99999999999999999999})", Outcome::Error, {}},
        {"null Number", R"({"Number":null})", Outcome::Error, {}},
        {"null Freq", R"({"Freq":null})", Outcome::Error, {}},
        {"bool Freq", R"({"Freq":true})", Outcome::Error, {}},
        {"number Desc", R"({"Desc":5})", Outcome::Error, {}},
        {"text Chs", R"({"Chs":"x"})", Outcome::Error, {}},
        {"number entry", R"({"Chs":[1]})", Outcome::Error, {}},
        {"object entry", R"({"Chs":[{}]})", Outcome::Error, {}},
        {"array entry", R"({"Chs":[[]]})", Outcome::Error, {}},
        {"object Chs", R"({"Chs":{}})", Outcome::Error, {}},
        {"array root", "[]", Outcome::Error, {}},
        {"text root", R"("x")", Outcome::Error, {}},
        {"number root", "5", Outcome::Error, {}},
        {"trailing text", R"({"Number":1} x)", Outcome::Error, {}},
        {"two values", "{}{}", Outcome::Error, {}},
        {"unterminated", R"({"Number":1)", Outcome::Error, {}},
        {"NUL after the value",
         QStringLiteral("{}") + QChar(0) + QStringLiteral("junk"),
         Outcome::Error,
         {}},
        {"raw control character in a text", "{\"Desc\":\"a\nb\"}", Outcome::Error, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const XJsonSerializer::ReadResult result = XJsonSerializer::Deserialize(c.input);
        switch (c.outcome)
        {
        case Outcome::None:
            EXPECT_TRUE(result.IsNone()) << result.Error.value_or(QString()).toStdString();
            break;
        case Outcome::Error:
            EXPECT_TRUE(result.IsError());
            EXPECT_FALSE(result.Config);
            break;
        case Outcome::Config:
            ASSERT_TRUE(result.Config) << result.Error.value_or(QString()).toStdString();
            EXPECT_EQ(XJsonSerializer::Serialize(result.Config.get()).toStdString(),
                      c.expected.toStdString());
            // Members never stored keep the constructor's values.
            EXPECT_EQ(result.Config->KeyName, QStringLiteral("OSC"));
            EXPECT_EQ(result.Config->NeedBytes, 0);
            EXPECT_EQ(result.Config->CHP.size(), 8u);
            break;
        }
    }
}
