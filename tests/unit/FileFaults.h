#pragma once

// Real write faults for tests of the code that writes files: a file-size limit (writes beyond
// it fail with EFBIG) and a small file system that can be filled up (writes fail with ENOSPC).

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>

// Limits the size of files this process writes: writes beyond it fail (EFBIG) instead of
// raising SIGXFSZ. Root ignores file permissions, not this limit.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_handler)(int) = nullptr;
};

// A tmpfs of the given size mounted on a fresh folder, where the process may mount one (root or
// CAP_SYS_ADMIN); otherwise Mounted() is false and Reason() says why, for GTEST_SKIP.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(qint64 bytes)
    {
        if (!m_dir.isValid())
        {
            m_reason = QStringLiteral("no temporary folder");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0,
                    options.constData()) != 0)
        {
            m_reason = QStringLiteral("cannot mount a small tmpfs here (%1); the full-disk cases "
                                      "need root or CAP_SYS_ADMIN")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
        {
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }
    QString Reason() const { return m_reason; }
    QString FilePath(const QString& name) const { return m_dir.filePath(name); }

    // Writes a filler file until the file system has no byte left.
    void Fill() const
    {
        QFile filler(FilePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        {
            return;
        }
        const QByteArray block(512, 'f');
        while (filler.write(block) == block.size())
        {}
        // Whatever is left is smaller than a block.
        while (filler.write("f", 1) == 1)
        {}
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_reason;
};
