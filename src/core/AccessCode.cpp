/*
 * Turns a code into a salted key text and checks a typed code by deriving its key again. Change
 * writes the text made by StoredText; Matches reads it back through Parse and derives with the
 * salt, iteration count and key length found there. Because these travel with the text, a stored
 * key still matches after the default iteration count or key length changes, as long as Parse
 * accepts its values.
 */
#include "core/AccessCode.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>

#include <optional>

#include "core/Global.h"

namespace {
const QString kScheme = QStringLiteral("pbkdf2-sha256");
// The built-in code and the fixed salt of its stand-in key. Only the key derived from them is
// ever compared; neither appears in a log or a settings file.
const QString kBuiltInCode = QStringLiteral("52706143");
const QByteArray kBuiltInSalt = QByteArrayLiteral("Vantriq.MainWindow.AccessCode");
constexpr int kMaxIterations = 1'000'000;
constexpr int kMaxKeyBytes = 64;

struct StoredKey
{
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

// Matches uses the parsed values as they are, so the limits are enforced here. The iteration cap
// bounds how long one check can take, and an empty key must be refused because a derived key of
// length 0 would equal it for every typed code.
std::optional<StoredKey> Parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kScheme)
    {
        return std::nullopt;
    }
    bool ok = false;
    StoredKey stored;
    stored.iterations = parts[1].toInt(&ok);
    stored.salt = QByteArray::fromHex(parts[2].toLatin1());
    stored.key = QByteArray::fromHex(parts[3].toLatin1());
    if (!ok || stored.iterations < 1 || stored.iterations > kMaxIterations ||
        stored.salt.isEmpty() || stored.key.isEmpty() || stored.key.size() > kMaxKeyBytes)
    {
        return std::nullopt;
    }
    return stored;
}
} // namespace

QByteArray AccessCode::Pbkdf2Sha256(const QByteArray& password, const QByteArray& salt,
                                    int iterations, int keyBytes)
{
    QByteArray out;
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    // Each block adds 32 bytes, the size of a SHA-256 result: a 32-byte key takes one pass, a
    // 40-byte key two, with the surplus cut off at the end. PBKDF2 numbers blocks from 1 and
    // hashes the number in big-endian order.
    for (quint32 block = 1; out.size() < keyBytes; ++block)
    {
        QByteArray blockIndex(4, '\0');
        blockIndex[0] = static_cast<char>((block >> 24) & 0xFF);
        blockIndex[1] = static_cast<char>((block >> 16) & 0xFF);
        blockIndex[2] = static_cast<char>((block >> 8) & 0xFF);
        blockIndex[3] = static_cast<char>(block & 0xFF);
        mac.reset();
        mac.addData(salt);
        mac.addData(blockIndex);
        QByteArray u = mac.result();
        QByteArray t = u;
        // Starts at 1 because the result over salt and block number is already the first
        // iteration; with iterations 1 the loop is skipped.
        for (int i = 1; i < iterations; ++i)
        {
            mac.reset();
            mac.addData(u);
            u = mac.result();
            for (qsizetype j = 0; j < t.size(); ++j)
            {
                t[j] = static_cast<char>(t[j] ^ u[j]);
            }
        }
        out.append(t);
    }
    return out.left(keyBytes);
}

bool AccessCode::ConstantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    // Differences are collected instead of returning at the first one, so the duration does not
    // tell how many leading bytes agree.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
    {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

QString AccessCode::StoredText(const QString& code, const QByteArray& salt, int iterations)
{
    const QByteArray key = Pbkdf2Sha256(code.toUtf8(), salt, iterations, kKeyBytes);
    return kScheme + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$') +
           QString::fromLatin1(salt.toHex()) + QLatin1Char('$') + QString::fromLatin1(key.toHex());
}

QString AccessCode::DefaultText()
{
    // Derived on first use and kept, as each derivation runs through all kIterations.
    static const QString text = StoredText(kBuiltInCode, kBuiltInSalt);
    return text;
}

bool AccessCode::Matches(const QString& typed)
{
    const std::optional<QString> text = Global::ReadSettingText(kSection, kSettingName, {});
    std::optional<StoredKey> stored;
    if (text && !text->isEmpty())
    {
        stored = Parse(*text);
    }
    // A missing, empty or rejected setting ends up here, so stored has a value below as long as
    // Parse accepts DefaultText.
    if (!stored)
    {
        stored = Parse(DefaultText());
    }
    const QByteArray key = Pbkdf2Sha256(typed.toUtf8(), stored->salt, stored->iterations,
                                        static_cast<int>(stored->key.size()));
    return ConstantTimeEquals(key, stored->key);
}

bool AccessCode::Change(const QString& newCode)
{
    if (newCode.isEmpty())
    {
        return false;
    }
    QByteArray salt(kSaltBytes, '\0');
    for (qsizetype i = 0; i < salt.size(); ++i)
    {
        salt[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return Global::SaveSettingText(kSection, kSettingName, StoredText(newCode, salt));
}
