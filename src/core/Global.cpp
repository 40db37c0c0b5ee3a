#include "core/Global.h"

#include "core/Handover.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtDebug>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "core/App.h"
#include "core/Cp936Codec.h"
#include "core/FileReplace.h"
#include "core/LogLineList.h"
#include "core/platform/SettingsStore.h"

namespace {
// The log's shared state. One mutex serialises the file appends of every thread and the queue of
// lines waiting for the UI thread, so LogLines receives the lines in the order of the file.
struct LogState
{
    std::mutex mutex;
    std::deque<QString> pending;      // guarded by mutex: lines not yet in LogLines
    bool drainPosted = false;         // guarded by mutex: a drain is queued on the UI thread
    std::function<QDateTime()> clock; // guarded by mutex: empty means the system clock
};

// Never destroyed, so a thread that logs while the process exits still finds it.
LogState& TheLogState()
{
    static auto* state = new LogState;
    return *state;
}

std::atomic_bool g_isDebug{false};

struct SettingsState
{
    std::mutex mutex;
    QString overrideFile; // guarded by mutex
};

SettingsState& TheSettingsState()
{
    static auto* state = new SettingsState;
    return *state;
}

std::unique_ptr<QSettings> OpenSettings()
{
    QString overrideFile;
    {
        SettingsState& state = TheSettingsState();
        std::lock_guard lock(state.mutex);
        overrideFile = state.overrideFile;
    }
    return OpenSettingsStore(App::AppName(), overrideFile);
}

// The registry's default value of a key is reached by the name "Default".
QString SettingKey(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("Default") : name;
}
std::atomic<Global::NotifyHook> g_notifyHook{nullptr};

const QString kLineEnd = QStringLiteral("\r\n");

QDateTime NowLocked(const LogState& state)
{
    return state.clock ? state.clock() : QDateTime::currentDateTime();
}

QString FormatLine(const QDateTime& time, const QString& text, const QString& source)
{
    QString line;
    if (!text.isEmpty())
    {
        line = time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char(' ') + text;
    }
    if (g_isDebug.load())
    {
        line += QStringLiteral(" [") + source + QLatin1Char(']');
    }
    return line;
}

bool AppendToFile(const QString& folder, const QString& fileName, const QByteArray& bytes,
                  QString& error)
{
    if (!QDir().mkpath(folder))
    {
        error = QStringLiteral("%1: cannot create the folder").arg(folder);
        return false;
    }
    QFile file(folder + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
    {
        error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    const qint64 written = file.write(bytes);
    const bool flushed = file.flush();
    if (written != bytes.size() || !flushed)
    {
        error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

QString PrimaryLogFolder()
{
    return App::AppPath() + QStringLiteral("/Log");
}

QString FallbackLogFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/Log");
}

// Appends text + CR LF to the day's file; returns false with error set when neither folder takes
// it. Caller holds the log mutex.
bool WriteLocked(const LogState& state, const QString& text, const QString& suffix, QString& error)
{
    const QString fileName = App::AppName() + QLatin1Char('_') +
                             NowLocked(state).toString(QStringLiteral("yyyyMMdd")) + suffix +
                             QStringLiteral(".log");
    const QByteArray bytes = Cp936Codec::Encode(QString(text + kLineEnd));
    if (AppendToFile(PrimaryLogFolder(), fileName, bytes, error))
    {
        return true;
    }
    QString fallbackError;
    return AppendToFile(FallbackLogFolder(), fileName, bytes, fallbackError);
}

void DrainToLogLines()
{
    LogState& state = TheLogState();
    std::deque<QString> lines;
    {
        std::lock_guard lock(state.mutex);
        lines.swap(state.pending);
        state.drainPosted = false;
    }
    // Outside the lock: a view that reacts to the new rows may log in turn.
    LogLineList& list = Global::LogLines();
    for (const QString& line : lines)
    {
        list.Append(line);
    }
}

bool OnUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Queues line for LogLines and, off the UI thread, makes sure one drain is posted. Caller holds
// the log mutex; returns true when the caller (on the UI thread) must drain after unlocking.
bool QueueLineLocked(LogState& state, const QString& line)
{
    if (QCoreApplication::instance() == nullptr)
    {
        return false; // before the application exists or after it is gone: file only
    }
    state.pending.push_back(line);
    // LogLines keeps only its newest kMaxLines, so older waiting lines need not wait: the
    // backlog costs the same per line however far the UI thread is behind.
    if (state.pending.size() > static_cast<std::size_t>(LogLineList::kMaxLines))
    {
        state.pending.pop_front();
    }
    if (OnUiThread())
    {
        return true;
    }
    if (!state.drainPosted)
    {
        state.drainPosted = true;
        // Queued, never blocking: the engine's threads must not wait for the UI thread.
        QMetaObject::invokeMethod(&Global::LogLines(), &DrainToLogLines, Qt::QueuedConnection);
    }
    return false;
}

// What one call leaves to do once the log mutex is released.
struct AfterUnlock
{
    bool drain = false; // on the UI thread: move the queued lines into LogLines now
    QString warning;    // a failed write, for the debug output
};

// Writes text to the file and queues listLine (when given) and any failure line for LogLines.
// Caller holds the log mutex.
AfterUnlock SaveAndQueueLocked(LogState& state, const QString& text, const QString& suffix,
                               const QString* listLine)
{
    AfterUnlock after;
    QString error;
    const bool written = WriteLocked(state, text, suffix, error);
    if (listLine != nullptr)
    {
        after.drain = QueueLineLocked(state, *listLine);
    }
    if (!written)
    {
        after.warning = error;
        const QString failureLine = FormatLine(NowLocked(state), error, QStringLiteral("LogSave"));
        after.drain = QueueLineLocked(state, failureLine) || after.drain;
    }
    return after;
}

// Runs outside the log mutex, so a message handler or a view that logs in turn cannot deadlock.
void Finish(const AfterUnlock& after)
{
    if (!after.warning.isEmpty())
    {
        qWarning().noquote() << "LogSave:" << after.warning;
    }
    if (after.drain)
    {
        DrainToLogLines();
    }
}
} // namespace

void Global::LogInfo(const QString& text, const QString& source)
{
    LogState& state = TheLogState();
    AfterUnlock after;
    {
        std::lock_guard lock(state.mutex);
        const QString line = FormatLine(NowLocked(state), text, source);
        after = SaveAndQueueLocked(state, line, QString(), &line);
    }
    Finish(after);
}

void Global::LogSave(const QString& text, const QString& suffix)
{
    LogState& state = TheLogState();
    AfterUnlock after;
    {
        std::lock_guard lock(state.mutex);
        after = SaveAndQueueLocked(state, text, suffix, nullptr);
    }
    Finish(after);
}

QString Global::LogFolder()
{
    const QString primary = PrimaryLogFolder();
    if (QDir().mkpath(primary) && QFileInfo(primary).isWritable())
    {
        return primary;
    }
    return FallbackLogFolder();
}

LogLineList& Global::LogLines()
{
    static LogLineList* list = [] {
        auto* created = new LogLineList;
        // Whichever thread asks first, the list belongs to the UI thread.
        if (const QCoreApplication* app = QCoreApplication::instance())
        {
            created->moveToThread(app->thread());
        }
        return created;
    }();
    return *list;
}

bool Global::IsDebug()
{
    return g_isDebug.load();
}

void Global::SetIsDebug(bool on)
{
    g_isDebug.store(on);
}

void Global::ShowNotify(QObject* owner, const QString& title, const QString& message,
                        NotificationType type)
{
    if (const NotifyHook hook = g_notifyHook.load())
    {
        hook(owner, title, message, type);
    }
}

void Global::SetNotifyHook(NotifyHook hook)
{
    g_notifyHook.store(hook);
}

QDateTime Global::Now()
{
    LogState& state = TheLogState();
    std::lock_guard lock(state.mutex);
    return NowLocked(state);
}

void Global::SetClockForTest(std::function<QDateTime()> clock)
{
    LogState& state = TheLogState();
    std::lock_guard lock(state.mutex);
    state.clock = std::move(clock);
}

namespace {

std::map<QString, QVariant> AllValues(QSettings& settings)
{
    std::map<QString, QVariant> values;
    for (const QString& key : settings.allKeys())
    {
        values[key] = settings.value(key);
    }
    return values;
}

// A settings file changed through a private copy: Qt 6.4's QSettings reports success after a
// short write (a full disk, a size limit) and renames the cut-off file over the old one. So the
// copy is changed, read back whole and compared, and only then put in place by FileReplace,
// which checks that every byte reached the disk and keeps the old file on any failure.
bool SaveIniSetting(const QString& path, const QString& key, const QString& text)
{
    // guards the read-change-replace of the file within the process
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const QTemporaryDir work;
    if (!work.isValid())
    {
        return false;
    }
    const QString copy = work.filePath(QStringLiteral("settings.ini"));
    if (QFileInfo::exists(path) && !QFile::copy(path, copy))
    {
        return false;
    }
    std::map<QString, QVariant> expected;
    {
        QSettings settings(copy, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError)
        {
            return false;
        }
        settings.setValue(key, text);
        settings.sync();
        if (settings.status() != QSettings::NoError)
        {
            return false;
        }
        expected = AllValues(settings);
    }
    QFile file(copy);
    if (!file.open(QIODevice::ReadOnly))
    {
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Read back under another name: QSettings keeps what it parsed per file name and would
    // answer from memory.
    const QString check = work.filePath(QStringLiteral("check.ini"));
    {
        QFile copyOfCopy(check);
        if (!copyOfCopy.open(QIODevice::WriteOnly) || copyOfCopy.write(bytes) != bytes.size() ||
            !copyOfCopy.flush())
        {
            return false;
        }
    }
    {
        QSettings written(check, QSettings::IniFormat);
        if (written.status() != QSettings::NoError || AllValues(written) != expected)
        {
            return false;
        }
    }
    const QFileInfo before(path);
    const bool existed = before.exists();
    const qint64 oldSize = before.size();
    const QDateTime oldTime = before.lastModified();
    QString error;
    if (!QDir().mkpath(before.absolutePath()) ||
        !FileReplace::Write(path, bytes, FileReplace::Existing::Replace, error))
    {
        return false;
    }
    // QSettings re-reads a file it has read before only when its size or time changed: a new
    // content of the same size written within the same millisecond gets a later time.
    const QFileInfo after(path);
    if (existed && after.size() == oldSize && after.lastModified() <= oldTime)
    {
        QFile written(path);
        if (written.open(QIODevice::ReadWrite))
        {
            written.setFileTime(oldTime.addMSecs(1), QFileDevice::FileModificationTime);
        }
    }
    return true;
}

} // namespace

bool Global::SaveSettingText(const QString& section, const QString& name, const QString& text)
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    if (settings->status() != QSettings::NoError)
    {
        return false;
    }
    if (settings->format() == QSettings::IniFormat)
    {
        return SaveIniSetting(settings->fileName(), section + QLatin1Char('/') + SettingKey(name),
                              text);
    }
    settings->beginGroup(section);
    settings->setValue(SettingKey(name), text);
    settings->endGroup();
    // A write that does not reach the store must not be reported as done.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

std::optional<QString> Global::ReadSettingText(const QString& section, const QString& name,
                                               const QString& defaultText)
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    if (settings->status() != QSettings::NoError)
    {
        return std::nullopt;
    }
    settings->beginGroup(section);
    const QVariant value = settings->value(SettingKey(name));
    settings->endGroup();
    if (!value.isValid())
    {
        return defaultText;
    }
    if (value.typeId() != QMetaType::QString)
    {
        return std::nullopt; // e.g. a DWORD in the registry or a list in a hand-edited file
    }
    return value.toString();
}

void Global::SetSettingsFileForTest(const QString& path)
{
    SettingsState& state = TheSettingsState();
    std::lock_guard lock(state.mutex);
    state.overrideFile = path;
}

QString Global::SettingsFileForTest()
{
    SettingsState& state = TheSettingsState();
    std::lock_guard lock(state.mutex);
    return state.overrideFile;
}
