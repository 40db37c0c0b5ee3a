/*
 * Checks how an OSC_Config is written to and read from numbered slots of the settings store, and
 * how its channels are bound to parameter rows. The storage tests share a fixture that points the
 * global settings file at a temporary INI file; they plant raw texts with Write and inspect stored
 * ones with Read. Save also notes its slot in Config_Last, which Load consults when asked for slot
 * -1. The binding tests need no store: they pass rows to GetParam and look at Codes, NeedBytes and
 * Prms.
 */
#include <gtest/gtest.h>

#include "core/Global.h"
#include "device/engine/Motor_Data.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "records/Motor_Parameter.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace {
// The exact text of an untouched configuration in slot 0, key order included. It has no Number
// member; slot 0 is stored without one. Each channel is a single text of name, axis and colour,
// separated by bars.
const QString kDefaultSlot0 = QStringLiteral(
    R"({"Desc":"","Freq":100,"Chs":["CH1|0|#ffff0000","CH2|0|#ffffa500","CH3|0|#ffffff00",)"
    R"("CH4|0|#ff9acd32","CH5|0|#ff00ffff","CH6|0|#ff1e90ff","CH7|0|#ffff00ff","CH8|0|#ff800080"]})");

// Configurations go through the program's settings store, kept in an INI file of a temporary
// folder.
class OSC_ConfigStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The settings path is global to the process, so the old one is kept before the switch.
        // TearDown restores it while the folder still exists, because members are destroyed only
        // afterwards.
        m_previousFile = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(File());
    }
    void TearDown() override { Global::SetSettingsFileForTest(m_previousFile); }

    QString File() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    // Keeps three outcomes apart: the stored text, "<absent>" when the key is missing and the
    // default comes back, and "<error>" when the read itself yields no value.
    static QString Read(const QString& section, const QString& name)
    {
        return Global::ReadSettingText(section, name, QStringLiteral("<absent>"))
            .value_or("<error>");
    }
    // A failed ASSERT_TRUE leaves only this function; the calling test is marked failed but runs
    // on.
    static void Write(const QString& section, const QString& name, const QString& text)
    {
        ASSERT_TRUE(Global::SaveSettingText(section, name, text));
    }

    QTemporaryDir m_dir;
    QString m_previousFile;
};

// Sets the three properties the binding test depends on. The code is narrowed to 16 bits, so
// larger values would be cut.
std::shared_ptr<Motor_Parameter> Row(const QString& desc, int code, int dataSize)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Desc(desc);
    row->set_Code(static_cast<std::uint16_t>(code));
    row->set_DataSize(dataSize);
    return row;
}
} // namespace

TEST_F(OSC_ConfigStorageTest, DefaultConfigurationSavedIntoSlots)
{
    OSC_Config config;
    ASSERT_TRUE(OSC_Config::Save(0, &config));
    EXPECT_EQ(Read("OSC", "Config_0"), kDefaultSlot0);
    EXPECT_EQ(Read("OSC", "Config_Last"), QStringLiteral("0"));
    ASSERT_TRUE(OSC_Config::Save(3, &config));
    // mid(1) drops the opening brace, so the expected text starts {"Number":3,"Desc":"", and goes
    // on as for slot 0.
    EXPECT_EQ(Read("OSC", "Config_3"), QStringLiteral(R"({"Number":3,)") + kDefaultSlot0.mid(1));
    EXPECT_EQ(Read("OSC", "Config_Last"), QStringLiteral("3"));
    // Save leaves the slot number in the object it was given, which is why it takes a pointer to a
    // non-const configuration.
    EXPECT_EQ(config.Number(), 3);
    EXPECT_FALSE(OSC_Config::Save(1, nullptr));
}

TEST_F(OSC_ConfigStorageTest, LoadTheLastSlot)
{
    auto config = std::make_shared<OSC_Config>();
    // Starts at a value Load does not report, so the check for 0 proves that the out parameter was
    // assigned.
    int loaded = -1;
    // No "Config_Last" and an empty slot 0: slot 0, nothing to do.
    const OSC_Config* before = config.get();
    // An empty slot counts as success, unlike a slot whose text cannot be read, where Load returns
    // false.
    EXPECT_TRUE(OSC_Config::Load(-1, config, loaded));
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(config.get(), before);

    auto saved = std::make_shared<OSC_Config>();
    saved->SetDesc(QStringLiteral("三号"));
    saved->SetFreq(2000);
    ASSERT_TRUE(OSC_Config::Save(3, saved.get()));
    // A second reference keeps the old object alive, so its rate can still be read once config
    // points elsewhere.
    const std::shared_ptr<OSC_Config> holder = config;
    EXPECT_TRUE(OSC_Config::Load(-1, config, loaded));
    EXPECT_EQ(loaded, 3);
    EXPECT_EQ(config->Number(), 3);
    EXPECT_EQ(config->Desc(), QStringLiteral("三号"));
    EXPECT_EQ(config->Freq(), 2000);
    // The old object is replaced, not changed.
    EXPECT_NE(config, holder);
    EXPECT_EQ(holder->Freq(), 100);

    // Slot 0 was never saved in this test, so falling back to it succeeds without loading
    // anything.
    Write("OSC", "Config_Last", "x");
    EXPECT_TRUE(OSC_Config::Load(-1, config, loaded));
    EXPECT_EQ(loaded, 0) << "an unreadable Config_Last reads as 0";
}

TEST_F(OSC_ConfigStorageTest, SlotsThatDoNotReadKeepTheConfiguration)
{
    // The last two texts carry a readable Freq of 5. Filling the caller's object while parsing
    // would leave 5 behind; the checks for the same pointer and for 100 exclude that.
    const struct
    {
        const char* what;
        QString text;
    } cases[] = {
        {"null", "null"},
        {"invalid JSON", R"({"Freq":)"},
        {"comment", R"({"Freq":5}//)"},
        {"null Chs", R"({"Freq":5,"Chs":null})"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Write("OSC", "Config_2", c.text);
        auto config = std::make_shared<OSC_Config>();
        const OSC_Config* before = config.get();
        int loaded = -1;
        EXPECT_FALSE(OSC_Config::Load(2, config, loaded));
        // The slot number is reported even though the load failed.
        EXPECT_EQ(loaded, 2);
        EXPECT_EQ(config.get(), before);
        EXPECT_EQ(config->Freq(), 100);
    }
}

// Quotes, commas, "|" and Chinese through the INI file; the section follows KeyName.
TEST_F(OSC_ConfigStorageTest, RoundTripThroughTheStore)
{
    auto config = std::make_shared<OSC_Config>();
    config->KeyName = QStringLiteral("REC");
    config->SetDesc(QStringLiteral("速度, \"环\"; a=b\\c\n第二行"));
    config->SetFreq(0);
    config->CHP[0].Name = QStringLiteral("电机转速, \"rpm\"");
    config->CHP[0].YAxes = 3;
    config->CHP[0].LineColor = QStringLiteral("#ff00ff00");
    config->CHP[1].Name.clear();
    config->CHP[2].Show = false;
    ASSERT_TRUE(OSC_Config::Save(4, config.get()));
    EXPECT_EQ(Read("OSC", "Config_4"), QStringLiteral("<absent>"));

    auto loadedConfig = std::make_shared<OSC_Config>();
    // Load takes the section from the object passed in, so KeyName must be set before the call,
    // and the loaded configuration has to carry it on.
    loadedConfig->KeyName = QStringLiteral("REC");
    int loaded = -1;
    ASSERT_TRUE(OSC_Config::Load(4, loadedConfig, loaded));
    EXPECT_EQ(loadedConfig->KeyName, QStringLiteral("REC"));
    EXPECT_EQ(loadedConfig->Desc(), config->Desc());
    EXPECT_EQ(loadedConfig->Freq(), 100) << "Freq 0 is not stored";
    EXPECT_EQ(loadedConfig->CHP[0].Name, config->CHP[0].Name);
    EXPECT_EQ(loadedConfig->CHP[0].YAxes, 3);
    EXPECT_EQ(loadedConfig->CHP[0].LineColor, QStringLiteral("#ff00ff00"));
    // An empty name is stored as "|0|#..." and reads back empty; members not stored keep the
    // constructor's values.
    EXPECT_TRUE(loadedConfig->CHP[1].Name.isEmpty());
    EXPECT_TRUE(loadedConfig->CHP[2].Show);
    EXPECT_EQ(loadedConfig->CHP[2].LineWidth, 1.0);
}

TEST_F(OSC_ConfigStorageTest, FewerChannelTextsLeaveTheOtherChannels)
{
    // The trailing comma and the unknown member are tolerated. Entry 0 is applied, the null and
    // the empty text leave CH2 and CH3 as constructed, and so do the channels past the end of the
    // array.
    Write("OSC", "Config_1", R"({"Chs":["Speed|2|#ff00ff00",null,"",],"Extra":1})");
    auto config = std::make_shared<OSC_Config>();
    int loaded = -1;
    ASSERT_TRUE(OSC_Config::Load(1, config, loaded));
    EXPECT_EQ(config->CHP[0].Name, QStringLiteral("Speed"));
    EXPECT_EQ(config->CHP[0].YAxes, 2);
    EXPECT_EQ(config->CHP[1].Name, QStringLiteral("CH2"));
    EXPECT_EQ(config->CHP[2].Name, QStringLiteral("CH3"));
    EXPECT_EQ(config->CHP[7].LineColor, QStringLiteral("#ff800080"));
}

// A rate from the settings is checked like a typed one: a negative rate was accepted and sent.
TEST_F(OSC_ConfigStorageTest, AStoredRateOutsideTheDrivesRangeIsNotTaken)
{
    // Both ends of the accepted range 1 to 65535 are tried, with their outer neighbours 0 and
    // 65536. A refused rate leaves the constructor's 100.
    const struct
    {
        const char* freq;
        int expected;
    } cases[] = {{"-5", 100}, {"0", 100}, {"65536", 100}, {"1", 1}, {"65535", 65535}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.freq);
        Write("OSC", "Config_1",
              QStringLiteral(R"({"Desc":"d","Freq":%1,"Chs":["Speed|2|#ff00ff00"]})").arg(c.freq));
        auto config = std::make_shared<OSC_Config>();
        int loaded = -1;
        ASSERT_TRUE(OSC_Config::Load(1, config, loaded));
        EXPECT_EQ(config->Freq(), c.expected);
        EXPECT_EQ(config->Desc(), QStringLiteral("d")); // the rest of the slot still loads
        EXPECT_EQ(config->CHP[0].Name, QStringLiteral("Speed"));
    }
}

TEST_F(OSC_ConfigStorageTest, AFailedWriteIsNotReportedAsSaved)
{
    // A regular file stands where a folder would be needed, so the settings file below it cannot
    // be created.
    QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Global::SetSettingsFileForTest(blocker.fileName() + QStringLiteral("/settings.ini"));
    OSC_Config config;
    EXPECT_FALSE(OSC_Config::Save(0, &config));
}

TEST(OSC_ConfigTest, GetParamBindsChannelsToRows)
{
    const OSC_Config::ParamList rows = {
        Row("速度", 0x3001, 4),
        Row("速度", 0x3009, 2),
        Row("电流", 0x3002, 4),
        Row("位置", 0x3003, 2),
        nullptr,
    };
    OSC_Config config;
    config.CHP[0].Name = QStringLiteral("速度");
    config.CHP[0].YAxes = 1;
    config.CHP[1].Name = QStringLiteral("电流");
    config.CHP[2].Name = QStringLiteral("位置");
    config.CHP[3].Name = QStringLiteral("速度 "); // not exact: unbound
    config.CHP[4].Name.clear();
    config.CHP[5].Name = QStringLiteral("速度");
    config.CHP[5].YAxes = 3;
    const std::shared_ptr<const OSC_Config::ParamList> previous = config.Prms;
    config.GetParam(&rows);
    // Two bytes plus the size of each bound channel: channels 0, 1, 2 and 5 add 4, 4, 2 and 4. A
    // row bound twice counts twice, and its code also appears twice in Codes, in channel order.
    EXPECT_EQ(config.NeedBytes, 2 + 4 + 4 + 2 + 4);
    EXPECT_EQ(config.Codes, (std::vector<std::int32_t>{0x3001, 0x3002, 0x3003, 0x3001}));
    ASSERT_EQ(config.Prms->size(), 8u);
    EXPECT_EQ((*config.Prms)[0], rows[0]) << "the first row with the description";
    // Prms has one entry per channel, with null for an unbound one, so its index stays the channel
    // number. Codes has no such holes.
    EXPECT_EQ((*config.Prms)[3], nullptr);
    EXPECT_EQ((*config.Prms)[4], nullptr);
    EXPECT_TRUE(config.CHP[0].Valid);
    EXPECT_EQ(config.CHP[2].PrmCode, 0x3003);
    EXPECT_FALSE(config.CHP[3].Valid);
    EXPECT_EQ(config.CHP[3].PrmCode, 0);
    // The shared row keeps the axis of the last channel bound to it.
    EXPECT_EQ(rows[0]->Yaxes(), 3);
    EXPECT_NE(config.Prms, previous) << "a new list, never the old one edited";
    EXPECT_TRUE(previous->empty());

    // Three bound channels of sizes 4, 4 and 2.
    OSC_Config three;
    for (std::size_t i = 3; i < three.CHP.size(); ++i)
    {
        // No row has this description, so channels 3 to 7 add neither bytes nor codes.
        three.CHP[i].Name = QStringLiteral("无");
    }
    three.CHP[0].Name = QStringLiteral("速度");
    three.CHP[1].Name = QStringLiteral("电流");
    three.CHP[2].Name = QStringLiteral("位置");
    three.GetParam(&rows);
    EXPECT_EQ(three.NeedBytes, 12);
    EXPECT_EQ(three.Codes.size(), 3u);
    three.GetParam(nullptr);
    EXPECT_EQ(three.NeedBytes, 12) << "no rows: nothing changes";
}

TEST(OSC_ConfigTest, DeviceRecordHoldsBothPairs)
{
    Motor_Data data;
    ASSERT_TRUE(data.OscConfig && data.OscPlot && data.RecConfig && data.RecPlot);
    // Different sections keep slots of the same number from overwriting each other.
    EXPECT_EQ(data.OscConfig->Section(), QStringLiteral("OSC"));
    EXPECT_EQ(data.RecConfig->Section(), QStringLiteral("REC"));
    EXPECT_NE(data.OscPlot, data.RecPlot);
}
