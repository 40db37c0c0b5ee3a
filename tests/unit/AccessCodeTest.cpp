#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/AccessCode.h"
#include "core/Global.h"

namespace {

// PBKDF2-HMAC-SHA256 against published vectors (and Python's hashlib for the stand-in key).
TEST(AccessCodeTest, Pbkdf2MatchesReferenceVectors)
{
    struct Case
    {
        const char* password;
        const char* salt;
        int iterations;
        int keyBytes;
        const char* hex;
    };
    const Case cases[] = {
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"password", "salt", 4096, 32,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"52706143", "Vantriq.MainWindow.AccessCode", AccessCode::kIterations, 32,
         "24458ef4ed65e55ad81badacc9e4eccb04db56ca022daa8762048b5ddd854004"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(AccessCode::Pbkdf2Sha256(c.password, c.salt, c.iterations, c.keyBytes).toHex(),
                  QByteArray(c.hex))
            << c.password;
    }
}

class AccessCodeSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previous = Global::SettingsFileForTest();
        m_file = m_dir.filePath(QStringLiteral("settings.ini"));
        Global::SetSettingsFileForTest(m_file);
    }
    void TearDown() override { Global::SetSettingsFileForTest(m_previous); }

    QString SettingsText() const
    {
        QFile file(m_file);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_dir;
    QString m_file;
    QString m_previous;
};

// Nothing stored: the built-in code opens; the comparison is exact.
TEST_F(AccessCodeSettingsTest, BuiltInCodeMatchesExactly)
{
    const struct
    {
        const char* typed;
        bool match;
    } cases[] = {
        {"52706143", true}, {"52706143 ", false}, {" 52706143", false},
        {"5270614", false}, {"527061430", false}, {"", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(AccessCode::Matches(QString::fromLatin1(c.typed)), c.match) << c.typed;
    }
}

// A changed code replaces the old one; only its salted key reaches the settings.
TEST_F(AccessCodeSettingsTest, ChangedCodeIsStoredAsASaltedKeyOnly)
{
    ASSERT_TRUE(AccessCode::Change(QStringLiteral("Service-7781")));
    EXPECT_TRUE(AccessCode::Matches(QStringLiteral("Service-7781")));
    EXPECT_FALSE(AccessCode::Matches(QStringLiteral("service-7781")));
    EXPECT_FALSE(AccessCode::Matches(QStringLiteral("52706143")));
    const QString stored = SettingsText();
    EXPECT_TRUE(stored.contains(QStringLiteral("pbkdf2-sha256")));
    EXPECT_FALSE(stored.contains(QStringLiteral("Service-7781")));
    EXPECT_FALSE(stored.contains(QStringLiteral("52706143")));

    // Two changes to the same code use different salts.
    const QString first = SettingsText();
    ASSERT_TRUE(AccessCode::Change(QStringLiteral("Service-7781")));
    EXPECT_NE(SettingsText(), first);
    EXPECT_FALSE(AccessCode::Change(QString()));
}

// An unreadable setting falls back to the built-in code rather than locking out or opening up.
TEST_F(AccessCodeSettingsTest, GarbledSettingFallsBackToTheBuiltInCode)
{
    for (const char* text :
         {"garbage", "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$x$ab$cd", "pbkdf2-sha256$100$$ab"})
    {
        ASSERT_TRUE(Global::SaveSettingText(AccessCode::kSection, AccessCode::kSettingName,
                                            QString::fromLatin1(text)));
        EXPECT_TRUE(AccessCode::Matches(QStringLiteral("52706143"))) << text;
        EXPECT_FALSE(AccessCode::Matches(QStringLiteral("garbage"))) << text;
    }
}

TEST(AccessCodeTest, ConstantTimeEqualsComparesLengthAndBytes)
{
    EXPECT_TRUE(AccessCode::ConstantTimeEquals("abc", "abc"));
    EXPECT_FALSE(AccessCode::ConstantTimeEquals("abc", "abd"));
    EXPECT_FALSE(AccessCode::ConstantTimeEquals("abc", "abcd"));
    EXPECT_TRUE(AccessCode::ConstantTimeEquals(QByteArray(), QByteArray()));
}

} // namespace
