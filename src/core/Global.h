#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/ExFunc.h"

class LogLineList;

// The kinds of toast notification.
enum class NotificationType
{
    Information,
    Success,
    Warning,
    Error
};

// Static helpers every part of the program uses: the application log, the settings store, toast
// notifications and the debug switch.
//
// Threads: LogInfo, LogSave, IsDebug/SetIsDebug and ShowNotify may be called from any thread and
// never wait for the UI thread. LogLines() is touched on the UI thread only. The settings
// functions run on the calling thread.
class Global
{
public:
    // The connection page's last-used port index and baud rate for the run, which every new
    // page preselects; written on every CAN connect or disconnect. UI thread only.
    static constexpr int kDefaultPortIndex = 0;
    static constexpr int kDefaultBaudRate = 921600;
    static inline int PortIndex = kDefaultPortIndex;
    static inline int BaudRate = kDefaultBaudRate;

    // Writes one application-log line: the local time "yyyy-MM-dd HH:mm:ss.zzz", a blank and
    // text, then " [source]" while the debug switch is on (callers pass their operation's name).
    // An empty text gives an empty line without time stamp. The line goes to the day's log file
    // on the calling thread and to LogLines on the UI thread: directly when called there,
    // otherwise posted without waiting, in the order of the file. Without an application object
    // only the file is written. Never throws.
    static void LogInfo(const QString& text, const QString& source = {});

    // Appends text and CR LF in code page 936 to <log folder>/<AppName>_<yyyyMMdd><suffix>.log
    // (suffix "" for the application log, "_data" for the log viewer's data log). A failure is
    // written to the debug output and shown in LogLines with the source "LogSave"; the file is
    // not tried again.
    static void LogSave(const QString& text, const QString& suffix = {});

    // The folder of the log files: Log/ beside the executable, or <user data folder>/Log when
    // that cannot be written.
    static QString LogFolder();

    // The application log as the log viewer shows it, at most LogLineList::kMaxLines lines. UI
    // thread only.
    static LogLineList& LogLines();

    static bool IsDebug();
    static void SetIsDebug(bool on);

    // Shows a toast on the owner's top-level window through the hook the UI installs; nothing
    // happens without a hook or a window. Any thread; never waits.
    using NotifyHook = void (*)(QObject* owner, const QString& title, const QString& message,
                                NotificationType type);
    static void ShowNotify(QObject* owner, const QString& title, const QString& message,
                           NotificationType type);
    static void SetNotifyHook(NotifyHook hook);

    // Settings values: QString, bool, int, QStringList, QList<int>, QList<double>, and the
    // standard types ExFunc converts (std::string, the std::vector and OrderedSet types).
    //
    // Stores value's settings text as setting name of section ("Software\<AppName>\<section>"
    // in the Windows registry, the group <section> of <AppName>.ini elsewhere). An empty name is
    // the section's default value. Returns false, storing nothing, for a null QString or when
    // the store cannot be written.
    template <typename T>
    static bool SaveAppSettings(const QString& section, const QString& name, const T& value);
    static bool SaveAppSettings(const QString& section, const QString& name, const char* value)
    {
        return SaveAppSettings(section, name, QString::fromUtf8(value));
    }

    // Reads setting name of section as T: a setting never stored (or stored empty) reads as
    // defaultText converted; an error (a value that is not a text, a text that does not convert, an
    // unreadable store) gives T's zero value.
    template <typename T>
    static T ReadAppSettings(const QString& section, const QString& name,
                             const QString& defaultText);

    // The text layer under the two above. ReadSettingText gives defaultText for a setting never
    // stored and nothing on an error.
    static bool SaveSettingText(const QString& section, const QString& name, const QString& text);
    static std::optional<QString> ReadSettingText(const QString& section, const QString& name,
                                                  const QString& defaultText);

    // Tests keep the settings in this INI file; an empty path restores the user's store.
    static void SetSettingsFileForTest(const QString& path);
    static QString SettingsFileForTest();

    // The local time of the log's time stamps and file names: the system clock unless a test fixed
    // it. Any thread.
    static QDateTime Now();

    // Tests fix the time stamps; an empty function restores the system clock.
    static void SetClockForTest(std::function<QDateTime()> clock);
};

namespace GlobalDetail {
// Maps a settings value type to the type the conversions take. Qt text and list types go through
// their UTF-8 standard counterparts; the conversions' own types pass through unchanged.
template <typename T>
struct SettingsType
{
    using Std = T;
    static const T& ToStd(const T& value) { return value; }
    static T FromStd(T value) { return value; }
};

template <>
struct SettingsType<QString>
{
    using Std = std::string;
    static std::string ToStd(const QString& value) { return value.toStdString(); }
    static QString FromStd(const std::string& value) { return QString::fromStdString(value); }
};

template <>
struct SettingsType<QStringList>
{
    using Std = std::vector<std::string>;
    static Std ToStd(const QStringList& value)
    {
        Std out;
        out.reserve(static_cast<size_t>(value.size()));
        for (const QString& item : value)
        {
            out.push_back(item.toStdString());
        }
        return out;
    }
    static QStringList FromStd(const Std& value)
    {
        QStringList out;
        out.reserve(static_cast<qsizetype>(value.size()));
        for (const std::string& item : value)
        {
            out.append(QString::fromStdString(item));
        }
        return out;
    }
};

template <typename Item, typename StdItem>
struct SettingsListType
{
    using Std = std::vector<StdItem>;
    static Std ToStd(const QList<Item>& value) { return Std(value.begin(), value.end()); }
    static QList<Item> FromStd(const Std& value) { return QList<Item>(value.begin(), value.end()); }
};

template <>
struct SettingsType<QList<int>> : SettingsListType<int, std::int32_t>
{};

template <>
struct SettingsType<QList<double>> : SettingsListType<double, double>
{};
} // namespace GlobalDetail

template <typename T>
bool Global::SaveAppSettings(const QString& section, const QString& name, const T& value)
{
    if constexpr (std::is_same_v<T, QString>)
    {
        if (value.isNull())
        {
            return false; // an absent text: nothing is stored
        }
    }
    const std::string text = ExFunc::ObjectToString(GlobalDetail::SettingsType<T>::ToStd(value));
    return SaveSettingText(section, name, QString::fromStdString(text));
}

template <typename T>
T Global::ReadAppSettings(const QString& section, const QString& name, const QString& defaultText)
{
    using Type = GlobalDetail::SettingsType<T>;
    const std::optional<QString> text = ReadSettingText(section, name, defaultText);
    if (!text)
    {
        return T{};
    }
    const std::string utf8 = text->toStdString();
    const std::string defaultUtf8 = defaultText.toStdString();
    std::optional<typename Type::Std> value =
        ExFunc::StringToObject<typename Type::Std>(std::string_view(utf8), defaultUtf8);
    if (!value)
    {
        return T{};
    }
    return Type::FromStd(std::move(*value));
}
