/*
 * Checks that settings saved through Global come back from an INI file, as text or converted to a
 * type, and what a read gives when the value is absent, empty, unconvertible or not a text. The
 * fixture redirects the global settings path to a temporary file, which does not exist until a
 * test saves something. Absent and empty values lead to the caller's default, while a stored value
 * that cannot be used leads to the type's zero value; most tests pass a default that differs from
 * the expected result to tell the two apart.
 */
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/Global.h"

namespace {
// Each test keeps the settings in an INI file of its own temporary folder.
class GlobalSettingsTest : public ::testing::Test
{
protected:
    // The previous path is remembered before it is replaced; the setting is global and would
    // otherwise carry over into later tests.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousFile = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(File());
    }
    void TearDown() override { Global::SetSettingsFileForTest(m_previousFile); }

    // Gives the path without creating the file, so a test can check that nothing was written.
    QString File() const { return m_dir.filePath(QStringLiteral("settings.ini")); }

    QTemporaryDir m_dir;
    QString m_previousFile;
};

// The texts hold what INI files or QSettings treat specially: commas separate lists, outer blanks
// may be trimmed, semicolon, equals sign and backslash are syntax, and a leading @ marks an
// encoded variant. All go to the same key, so each save must also replace the one before.
TEST_F(GlobalSettingsTest, TextsRoundTrip)
{
    const QString texts[] = {QStringLiteral("-1,-1,800,480,Normal"), QStringLiteral("软件急停"),
                             QStringLiteral(" blanks kept "), QStringLiteral("a=b;c\\d"),
                             QStringLiteral("@Variant(x)")};
    for (const QString& text : texts)
    {
        ASSERT_TRUE(Global::SaveAppSettings(QStringLiteral("MainWindow"),
                                            QStringLiteral("Window_Position"), text));
        EXPECT_EQ(Global::ReadAppSettings<QString>(QStringLiteral("MainWindow"),
                                                   QStringLiteral("Window_Position"),
                                                   QStringLiteral("default")),
                  text);
    }
}

// The file is replaced as a whole for every save; texts of one length saved in quick succession
// (the same file size, perhaps the same millisecond) must each read back, not a cached one.
TEST_F(GlobalSettingsTest, QuickSavesOfTheSameLengthEachReadBack)
{
    for (int i = 0; i < 50; ++i)
    {
        // Padding to two digits keeps the length equal: v00, v01, up to v49.
        const QString text = QStringLiteral("v%1").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(Global::SaveSettingText(QStringLiteral("OSC"), QStringLiteral("C"), text));
        ASSERT_EQ(Global::ReadSettingText(QStringLiteral("OSC"), QStringLiteral("C"), QString()),
                  text);
    }
}

// All three values share one file, so each save must keep what the earlier ones stored. The same
// name in two sections must not collide, and an empty name is a valid key of its own.
TEST_F(GlobalSettingsTest, SectionsAndNamesAreKeptApart)
{
    ASSERT_TRUE(
        Global::SaveAppSettings(QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("ax")));
    ASSERT_TRUE(
        Global::SaveAppSettings(QStringLiteral("B"), QStringLiteral("X"), QStringLiteral("bx")));
    ASSERT_TRUE(Global::SaveAppSettings(QStringLiteral("A"), QString(), QStringLiteral("a.")));
    EXPECT_EQ(Global::ReadAppSettings<QString>(QStringLiteral("A"), QStringLiteral("X"), {}),
              QStringLiteral("ax"));
    EXPECT_EQ(Global::ReadAppSettings<QString>(QStringLiteral("B"), QStringLiteral("X"), {}),
              QStringLiteral("bx"));
    EXPECT_EQ(Global::ReadAppSettings<QString>(QStringLiteral("A"), QString(), {}),
              QStringLiteral("a."));
}

// Two values are saved first so that the file and the section exist and the lookup fails at the
// name alone.
TEST_F(GlobalSettingsTest, MissingSettingsReadAsTheDefault)
{
    ASSERT_TRUE(Global::SaveAppSettings(QStringLiteral("Known"), QStringLiteral("Other"),
                                        QStringLiteral("x")));
    // This text is empty but not null, so the save succeeds, unlike the null QString in
    // ANullTextIsNotStored. Reading it back still gives the default.
    ASSERT_TRUE(Global::SaveAppSettings(QStringLiteral("Known"), QStringLiteral("Empty"),
                                        QStringLiteral("")));
    // A missing section, a missing value in a known section, and a stored empty text.
    EXPECT_EQ(Global::ReadAppSettings<QString>(QStringLiteral("Never"), QStringLiteral("V"),
                                               QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(Global::ReadAppSettings<QString>(QStringLiteral("Known"), QStringLiteral("V"),
                                               QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(Global::ReadAppSettings<QString>(QStringLiteral("Known"), QStringLiteral("Empty"),
                                               QStringLiteral("d")),
              QStringLiteral("d"));
}

// Each value is stored as a text: some are read back as that raw text, which pins the stored
// format, and then as their own type. A change of format would make settings that are already
// stored unreadable.
TEST_F(GlobalSettingsTest, TypedValuesRoundTripAsTheirSettingsText)
{
    const QString s = QStringLiteral("Typed");
    ASSERT_TRUE(Global::SaveAppSettings(s, QStringLiteral("Bool"), true));
    // A plain literal is a char pointer, which C++ converts to bool more readily than to a class
    // type; reading it back shows that it was stored as text and not as True.
    ASSERT_TRUE(Global::SaveAppSettings(s, QStringLiteral("Literal"), "文字"));
    ASSERT_TRUE(Global::SaveAppSettings(s, QStringLiteral("Int"), -42));
    // The empty middle entry has to survive, so the list must come back with three entries and not
    // two.
    ASSERT_TRUE(Global::SaveAppSettings(
        s, QStringLiteral("Texts"),
        QStringList{QStringLiteral("a"), QString(), QStringLiteral("通道")}));
    ASSERT_TRUE(Global::SaveAppSettings(s, QStringLiteral("Ints"), QList<int>{1, 2, 3}));
    ASSERT_TRUE(Global::SaveAppSettings(s, QStringLiteral("Doubles"), QList<double>{0.1, 1e20}));
    // The set keeps the order of insertion: the stored text is 3,1,2 and not the sorted 1,2,3.
    ASSERT_TRUE(
        Global::SaveAppSettings(s, QStringLiteral("IntSet"), OrderedSet<std::int32_t>{3, 1, 2}));

    // Reads the stored text without conversion; a missing value gives a null text and so fails the
    // comparison.
    const auto text = [&s](const char* name) {
        return Global::ReadAppSettings<QString>(s, QString::fromLatin1(name), {});
    };
    EXPECT_EQ(text("Bool"), QStringLiteral("True"));
    EXPECT_EQ(text("Literal"), QStringLiteral("文字"));
    EXPECT_EQ(text("Ints"), QStringLiteral("1,2,3"));
    EXPECT_EQ(text("IntSet"), QStringLiteral("3,1,2"));

    // The defaults are the opposite or another value, so a read that missed the stored one would
    // be noticed.
    EXPECT_TRUE(Global::ReadAppSettings<bool>(s, QStringLiteral("Bool"), QStringLiteral("False")));
    EXPECT_EQ(Global::ReadAppSettings<int>(s, QStringLiteral("Int"), QStringLiteral("7")), -42);
    EXPECT_EQ(Global::ReadAppSettings<QStringList>(s, QStringLiteral("Texts"), {}),
              (QStringList{QStringLiteral("a"), QString(), QStringLiteral("通道")}));
    EXPECT_EQ(Global::ReadAppSettings<QList<int>>(s, QStringLiteral("Ints"), {}),
              (QList<int>{1, 2, 3}));
    EXPECT_EQ(Global::ReadAppSettings<QList<double>>(s, QStringLiteral("Doubles"), {}),
              (QList<double>{0.1, 1e20}));
    const auto set =
        Global::ReadAppSettings<OrderedSet<std::int32_t>>(s, QStringLiteral("IntSet"), {});
    // Compared as text because the order matters too, not just the members.
    EXPECT_EQ(QString::fromStdString(ExFunc::ObjectToString(set)), QStringLiteral("3,1,2"));
}

// The default is a settings text and passes through the same conversion as a stored one: "4,5"
// becomes the list 4 and 5. A null default gives 0 for an int.
TEST_F(GlobalSettingsTest, NeverStoredReadsTheDefaultConverted)
{
    const QString s = QStringLiteral("Never");
    EXPECT_EQ(Global::ReadAppSettings<int>(s, QStringLiteral("V"), QStringLiteral("500")), 500);
    EXPECT_TRUE(Global::ReadAppSettings<bool>(s, QStringLiteral("V"), QStringLiteral("True")));
    EXPECT_EQ(Global::ReadAppSettings<QList<int>>(s, QStringLiteral("V"), QStringLiteral("4,5")),
              (QList<int>{4, 5}));
    EXPECT_EQ(Global::ReadAppSettings<int>(s, QStringLiteral("V"), QString()), 0);
}

// A stored text that does not convert gives the type's zero value, not the default.
TEST_F(GlobalSettingsTest, AStoredTextThatDoesNotConvertReadsAsZero)
{
    const QString s = QStringLiteral("Bad");
    ASSERT_TRUE(Global::SaveAppSettings(s, QStringLiteral("Word"), QStringLiteral("abc")));
    ASSERT_TRUE(Global::SaveAppSettings(s, QStringLiteral("Gap"), QStringLiteral("1,,3")));
    EXPECT_EQ(Global::ReadAppSettings<int>(s, QStringLiteral("Word"), QStringLiteral("7")), 0);
    EXPECT_FALSE(Global::ReadAppSettings<bool>(s, QStringLiteral("Word"), QStringLiteral("True")));
    EXPECT_TRUE(Global::ReadAppSettings<QList<int>>(s, QStringLiteral("Gap"), QStringLiteral("9"))
                    .isEmpty());
    // A set leaves the empty part out instead.
    const auto set =
        Global::ReadAppSettings<OrderedSet<std::int32_t>>(s, QStringLiteral("Gap"), {});
    EXPECT_EQ(QString::fromStdString(ExFunc::ObjectToString(set)), QStringLiteral("1,3"));
}

// The save reports false and does not even create the file.
TEST_F(GlobalSettingsTest, ANullTextIsNotStored)
{
    EXPECT_FALSE(Global::SaveAppSettings(QStringLiteral("S"), QStringLiteral("V"), QString()));
    EXPECT_FALSE(QFile::exists(File()));
}

// The values are written with QSettings directly, past Global's own saving, under section/name
// keys. A text read gives an empty text and an int read gives 0, neither the default nor the
// stored 12.
TEST_F(GlobalSettingsTest, AValueThatIsNotATextReadsAsZero)
{
    {
        // The inner block matters: QSettings writes its pending values when it is destroyed, which
        // has to happen before Global reads the file.
        QSettings raw(File(), QSettings::IniFormat);
        raw.setValue(QStringLiteral("S/List"),
                     QStringList{QStringLiteral("a"), QStringLiteral("b")});
        raw.setValue(QStringLiteral("S/Number"), 12);
    }
    EXPECT_EQ(Global::ReadAppSettings<QString>(QStringLiteral("S"), QStringLiteral("List"),
                                               QStringLiteral("d")),
              QString());
    EXPECT_EQ(Global::ReadAppSettings<QString>(QStringLiteral("S"), QStringLiteral("Number"),
                                               QStringLiteral("d")),
              QString());
    EXPECT_EQ(Global::ReadAppSettings<int>(QStringLiteral("S"), QStringLiteral("Number"),
                                           QStringLiteral("5")),
              0);
}

// After the failed save the read gives the default, so the value is not kept in memory either.
TEST_F(GlobalSettingsTest, AFailedWriteReturnsFalseAndStoresNothing)
{
    // A regular file where the store's folder would be: the INI file cannot be written.
    QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Replaces the path set by SetUp for this test; TearDown restores the one from before the
    // fixture.
    Global::SetSettingsFileForTest(blocker.fileName() + QStringLiteral("/settings.ini"));
    EXPECT_FALSE(
        Global::SaveAppSettings(QStringLiteral("S"), QStringLiteral("V"), QStringLiteral("x")));
    EXPECT_EQ(Global::ReadAppSettings<QString>(QStringLiteral("S"), QStringLiteral("V"),
                                               QStringLiteral("d")),
              QStringLiteral("d"));
}
} // namespace
