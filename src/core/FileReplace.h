#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The one way the program writes a whole file over a path: the new content goes to a temporary
// file in the target's folder, is checked to have reached the disk (every write, the flush, the
// device's error and a sync), and only then is renamed over the target. A failure of any step is
// reported as a failure, the temporary file is removed and an existing target stays as it was.
//
// Permissions: a new file gets what a plain new file gets (0666 less the umask), not the owner-
// only mode of a temporary file; a replaced file keeps its own mode.
//
// Qt's QSaveFile is not used: in Qt 6.4 its commit() can return true after the flush of a small
// buffered write failed, renaming an empty file over the target.
//
// Any thread; calls on different paths are independent.
class FileReplace
{
public:
    FileReplace() = delete;

    enum class Existing
    {
        Fail,   // an existing target is an error and stays as it is
        Replace // an existing target is replaced in one rename once the new file is complete
    };

    // Writes [in] bytes to [in] path. False with [out] error (naming the path and the system's
    // reason) on any fault.
    static bool Write(const QString& path, const QByteArray& bytes, Existing existing,
                      QString& error);

    // Fills a temporary file through [in] produce, which gets the temporary file's path (an
    // existing empty file it may truncate and write) and returns false with its own error text
    // on a fault. The file is then synced and renamed like Write's. For writers that insist on
    // opening the file themselves.
    using Producer = std::function<bool(const QString& temporaryPath, QString& error)>;
    static bool Produce(const QString& path, const Producer& produce, Existing existing,
                        QString& error);

    // Tests: makes the step that confirms the data reached the disk fail, as a full disk does when
    // the writes were only buffered. Any thread.
    static void SetSyncFailureForTest(bool fail);
};
