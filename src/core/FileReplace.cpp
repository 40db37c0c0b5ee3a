#include "core/FileReplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int kNameTries = 16;

std::atomic<bool> g_syncFails{false};

QString SystemError(const QFileDevice& file)
{
    return file.errorString().isEmpty() ? QStringLiteral("unknown error") : file.errorString();
}

bool SyncToDisk(QFile& file)
{
    if (g_syncFails.load())
    {
        return false;
    }
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Creates an empty file of a fresh name beside the target. QFile creates it with 0666 less the
// umask, as any plain new file; NewOnly never takes over a file that is already there.
bool CreateTemporary(const QFileInfo& target, QFile& file, QString& error)
{
    const QString stem = target.absolutePath() + QLatin1Char('/') + target.fileName();
    for (int i = 0; i < kNameTries; ++i)
    {
        const QString name =
            stem + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                 QLatin1Char('0'));
        file.setFileName(name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        {
            return true;
        }
        if (QFileInfo::exists(name))
        {
            continue;
        }
        break;
    }
    error = QStringLiteral("cannot create a file in %1: %2")
                .arg(QDir::toNativeSeparators(target.absolutePath()), SystemError(file));
    return false;
}

// The last steps for a temporary file that holds the whole content: make sure it is on the disk,
// give it the replaced file's mode, and rename it over the target.
bool Finish(QFile& file, const QFileInfo& target, FileReplace::Existing existing, QString& error)
{
    const QString path = target.filePath();
    const QString temporary = file.fileName();
    if (!file.isOpen() && !file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
    {
        error = QStringLiteral("cannot write %1: %2").arg(path, SystemError(file));
        return false;
    }
    // A write error the device only noticed late (a failed flush) counts as much as a short write.
    if (file.error() != QFileDevice::NoError || !file.flush() || !SyncToDisk(file))
    {
        error = QStringLiteral("cannot write %1: %2")
                    .arg(path, file.error() != QFileDevice::NoError
                                   ? SystemError(file)
                                   : QStringLiteral("the data did not reach the disk"));
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
    {
        error = QStringLiteral("cannot write %1: %2").arg(path, SystemError(file));
        return false;
    }
    if (existing == FileReplace::Existing::Fail)
    {
        // QFile::rename refuses an existing target (atomically where the system allows it), so a
        // file that appeared meanwhile is not overwritten either.
        if (!file.rename(path))
        {
            error = QFileInfo::exists(path)
                        ? QStringLiteral("the file %1 already exists").arg(path)
                        : QStringLiteral("cannot write %1: %2").arg(path, SystemError(file));
            return false;
        }
        return true;
    }
    if (target.exists() && !QFile::setPermissions(temporary, target.permissions()))
    {
        error = QStringLiteral("cannot give %1 the mode of the file it replaces").arg(path);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(temporary.toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), ec);
    if (ec)
    {
        error =
            QStringLiteral("cannot write %1: %2").arg(path, QString::fromStdString(ec.message()));
        return false;
    }
    return true;
}

bool Replace(const QString& path, FileReplace::Existing existing, QString& error,
             const std::function<bool(QFile&, QString&)>& fill)
{
    if (path.isEmpty())
    {
        error = QStringLiteral("no file name");
        return false;
    }
    const QFileInfo target(path);
    if (existing == FileReplace::Existing::Fail && target.exists())
    {
        error = QStringLiteral("the file %1 already exists").arg(path);
        return false;
    }
    QFile file;
    if (!CreateTemporary(target, file, error))
    {
        return false;
    }
    if (!fill(file, error) || !Finish(file, target, existing, error))
    {
        file.close();
        QFile::remove(file.fileName());
        return false;
    }
    return true;
}

} // namespace

bool FileReplace::Write(const QString& path, const QByteArray& bytes, Existing existing,
                        QString& error)
{
    return Replace(path, existing, error, [&](QFile& file, QString& fault) {
        if (file.write(bytes) != bytes.size())
        {
            fault = QStringLiteral("cannot write %1: %2").arg(path, SystemError(file));
            return false;
        }
        return true;
    });
}

bool FileReplace::Produce(const QString& path, const Producer& produce, Existing existing,
                          QString& error)
{
    return Replace(path, existing, error, [&](QFile& file, QString& fault) {
        // The producer opens the file itself; this handle would only see a stale size.
        file.close();
        return produce(file.fileName(), fault);
    });
}

void FileReplace::SetSyncFailureForTest(bool fail)
{
    g_syncFails.store(fail);
}
