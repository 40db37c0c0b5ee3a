#pragma once

#include <QByteArray>
#include <QString>

// The access code that reveals the service functions of the main window.
//
// What must stay true: the code itself is never stored and never logged. The setting
// "AccessCode" of the section "MainWindow" holds "pbkdf2-sha256$<iterations>$<salt hex>$<key
// hex>", a salted PBKDF2-HMAC-SHA256 key of the code; when nothing is stored, the key of the
// built-in code 52706143 under a fixed salt stands in. A typed text matches only when its key
// equals the stored one, compared in constant time; the text is compared exactly (no trimming,
// case-sensitive).
//
// This is a convenience lock that keeps service buttons out of casual reach, not a security
// boundary: whoever can edit the settings can replace the key.
//
// UI thread (settings); the key functions are pure and may run anywhere.
class AccessCode
{
public:
    static inline const QString kSection = QStringLiteral("MainWindow");
    static inline const QString kSettingName = QStringLiteral("AccessCode");
    static constexpr int kIterations = 20000;
    static constexpr int kKeyBytes = 32;
    static constexpr int kSaltBytes = 16;

    // Whether typed equals the code whose key the setting holds (or the built-in code's when the
    // setting is missing or unreadable).
    static bool Matches(const QString& typed);

    // Stores the key of newCode under a fresh random salt. False when the settings cannot be
    // written; an empty code is refused.
    static bool Change(const QString& newCode);

    // The setting text for code under salt (exposed for tests and for the default).
    static QString StoredText(const QString& code, const QByteArray& salt,
                              int iterations = kIterations);
    // The text that stands in while nothing is stored.
    static QString DefaultText();

    // PBKDF2 with HMAC-SHA256 (RFC 8018), keyBytes long.
    static QByteArray Pbkdf2Sha256(const QByteArray& password, const QByteArray& salt,
                                   int iterations, int keyBytes);

    // Equal length and equal bytes, in time that depends only on the length.
    static bool ConstantTimeEquals(const QByteArray& a, const QByteArray& b);
};
