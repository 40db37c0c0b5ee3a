#include <gtest/gtest.h>

#include "FileFaults.h"
#include "core/FileReplace.h"
#include "core/Global.h"
#include "formats/XlsxWriter.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "osc/RecordParam.h"
#include "records/Motor_Parameter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>

// Every writer that puts a whole file over a path: a failed write is reported as a failure and
// the old file stays byte for byte, whatever the size (Qt 6.4's QSaveFile reported success for a
// small write whose flush failed and renamed an empty file over the target).

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// The files of a folder besides the filler: no temporary file may stay behind.
QStringList Files(const QString& folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.removeAll(QStringLiteral("filler"));
    return files;
}

// About `bytes` bytes of text that compresses poorly, so that a workbook stays large too.
QByteArray Content(int bytes)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    QByteArray text(bytes, Qt::Uninitialized);
    quint32 state = 12345;
    for (char& c : text)
    {
        state = state * 1103515245u + 12345u;
        c = kAlphabet[(state >> 16) & 63];
    }
    return text;
}

// One writer under test. Prepare (optional) runs while the disk has room; Write then writes
// about `bytes` bytes over the path and returns whether it reported success.
struct Writer
{
    const char* name;
    std::function<void(const QString& path)> prepare;
    std::function<bool(const QString& path, int bytes)> write;
    // The recording's header is small whatever the rows; its batches are appends, which a sync
    // failure does not reach and a size limit only stops part way.
    bool sized = true;
    bool injectable = true;
    // Whether the file after a failed write is as it must be; nullptr: byte-identical.
    std::function<bool(const QByteArray& before, const QByteArray& after)> kept = nullptr;
};

std::vector<Writer> Writers()
{
    auto recording = std::make_shared<RecordParam>();
    const auto params = std::make_shared<RecordParam::ParamList>();
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Name(QStringLiteral("speed"));
    params->push_back(row);
    const auto sample = [recording, params](int i) {
        const std::vector<double> values{i * 0.123456};
        recording->RecordData(params.get(), i, &values);
    };
    return {
        {"FileReplace::Write", nullptr,
         [](const QString& path, int bytes) {
             QString error;
             const bool ok =
                 FileReplace::Write(path, Content(bytes), FileReplace::Existing::Replace, error);
             EXPECT_EQ(ok, error.isEmpty()) << error.toStdString();
             return ok;
         }},
        {"chart save", nullptr,
         [](const QString& path, int bytes) {
             OscChannel::DataList points;
             for (int i = 0; i * 16 < bytes; ++i)
             {
                 points.emplace_back(i * 0.001, i * 0.5);
             }
             OSC_Channel channel;
             channel.Name = QStringLiteral("A");
             auto model = OscPlotViewModel::Create();
             EXPECT_TRUE(model->InitSeries({points}, {channel}, static_cast<int>(points.size())));
             OSC_Config config;
             const OscPlotViewModel::FileResult result = model->Save(path, &config);
             EXPECT_EQ(result.Ok, result.Error.isEmpty());
             return result.Ok;
         }},
        {"workbook export", nullptr,
         [](const QString& path, int bytes) {
             WorkbookSheet sheet{QStringLiteral("S"), {}};
             const QByteArray text = Content(bytes);
             for (qsizetype at = 0; at < text.size(); at += 100)
             {
                 sheet.rows.push_back(
                     {WorkbookCell::FromText(QString::fromLatin1(text.mid(at, 100)))});
             }
             QString error;
             return XlsxWriter::Save(path, {sheet}, XlsxWriter::Existing::Replace, error);
         }},
        {"settings", nullptr,
         [](const QString& path, int bytes) {
             const QString previous = Global::SettingsFileForTest();
             Global::SetSettingsFileForTest(path);
             const bool ok = Global::SaveSettingText(QStringLiteral("OSC"), QStringLiteral("C1"),
                                                     QString::fromLatin1(Content(bytes)));
             Global::SetSettingsFileForTest(previous);
             return ok;
         }},
        // The first row replaces an old file with the recording's header.
        {"recording start",
         [recording](const QString& path) { recording->Prepare(path, QString(), 100, 600000); },
         [sample](const QString&, int) {
             sample(0);
             return false; // RecordData reports nothing; the file tells
         },
         false},
        // A batch of rows appended to a running recording is cut off again when it fails.
        {"recording batch",
         [recording, sample](const QString& path) {
             QFile::remove(path);
             recording->Prepare(path, QStringLiteral("flow"), 100, 600000);
             for (int i = 0; i < RecordParam::kBatchRows; ++i)
             {
                 sample(i);
             }
         },
         [recording, sample](const QString&, int bytes) {
             // More than the slack of the file's last page, which a full disk still fills.
             for (int i = 0; i * 20 < std::max(bytes, 16384); ++i)
             {
                 sample(RecordParam::kBatchRows + i);
             }
             return recording->Flush();
         },
         true, false,
         // Batches that still fit the slack of the file's last page are written whole; the
         // failed one is cut off again: the old rows stay, and no row is written in part.
         [](const QByteArray& before, const QByteArray& after) {
             return after.startsWith(before) &&
                    after.mid(before.size()).count("\r\n") % RecordParam::kBatchRows == 0 &&
                    after.endsWith("\r\n");
         }},
    };
}

struct Size
{
    const char* name;
    int bytes;
};
// Below and well above Qt's 16 KiB write buffer.
const Size kSizes[] = {{"small", 2000}, {"large", 200000}};

// Old content that every writer accepts as an old file, the settings too.
const QByteArray kOld = "[old]\r\nfile=1\r\n";

TEST(FileReplaceTest, AFullDiskIsAFailureAndKeepsTheOldFile)
{
    for (std::size_t w = 0; w < Writers().size(); ++w)
    {
        for (const Size& size : kSizes)
        {
            const Writer writer = Writers()[w];
            if (!writer.sized && size.bytes > kSizes[0].bytes)
            {
                continue;
            }
            SCOPED_TRACE(std::string(writer.name) + ", " + size.name);
            SmallFileSystem disk(256 * 1024);
            if (!disk.Mounted())
            {
                GTEST_SKIP() << disk.Reason().toStdString();
            }
            const QString path = disk.FilePath(QStringLiteral("target.csv"));
            ASSERT_TRUE(WriteFile(path, kOld));
            if (writer.prepare)
            {
                writer.prepare(path);
            }
            const QByteArray before = ReadFile(path);
            ASSERT_FALSE(before.isEmpty());
            disk.Fill();
            EXPECT_FALSE(writer.write(path, size.bytes));
            if (writer.kept)
            {
                EXPECT_TRUE(writer.kept(before, ReadFile(path)));
            }
            else
            {
                EXPECT_EQ(ReadFile(path), before);
            }
            EXPECT_EQ(Files(QFileInfo(path).path()), QStringList{QStringLiteral("target.csv")});
        }
    }
}

// The same through faults that need no mount: a write beyond the file-size limit (EFBIG) for
// the large file, and a sync that fails after every write went through for the small one.
TEST(FileReplaceTest, AnInjectedWriteFailureIsAFailureAndKeepsTheOldFile)
{
    for (std::size_t w = 0; w < Writers().size(); ++w)
    {
        for (const Size& size : kSizes)
        {
            const Writer writer = Writers()[w];
            if (!writer.injectable || (!writer.sized && size.bytes > kSizes[0].bytes))
            {
                continue;
            }
            SCOPED_TRACE(std::string(writer.name) + ", " + size.name);
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("target.csv"));
            ASSERT_TRUE(WriteFile(path, kOld));
            if (writer.prepare)
            {
                writer.prepare(path);
            }
            const QByteArray before = ReadFile(path);
            bool ok = false;
            if (size.bytes > 100000)
            {
                // Big writes against 1 MB of limit; the log files stay well below it.
                FileSizeLimit limit(1024 * 1024);
                ok = writer.write(path, size.bytes * 8);
            }
            else
            {
                FileReplace::SetSyncFailureForTest(true);
                ok = writer.write(path, size.bytes);
                FileReplace::SetSyncFailureForTest(false);
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(ReadFile(path), before);
            EXPECT_EQ(Files(dir.path()), QStringList{QStringLiteral("target.csv")});
        }
    }
}

// A written file gets the mode a plain new file gets under the umask (not the owner-only mode
// of a temporary file); a replaced file keeps its own mode.
TEST(FileReplaceTest, ModesFollowTheUmaskAndAReplacedFileKeepsItsOwn)
{
    const mode_t previous = ::umask(027);
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(WriteFile(plain, "x"));
    const QFileDevice::Permissions plainMode = QFileInfo(plain).permissions();
    for (const Writer& writer : Writers())
    {
        if (writer.prepare)
        {
            continue; // the recording's header is covered by the chart's writer, same helper
        }
        SCOPED_TRACE(writer.name);
        const QString fresh = dir.filePath(QStringLiteral("fresh-") + writer.name);
        ASSERT_TRUE(writer.write(fresh, 100));
        EXPECT_EQ(QFileInfo(fresh).permissions(), plainMode);

        const QString kept = dir.filePath(QStringLiteral("kept-") + writer.name);
        ASSERT_TRUE(WriteFile(kept, kOld));
        ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0604), 0);
        const QFileDevice::Permissions keptMode = QFileInfo(kept).permissions();
        ASSERT_TRUE(writer.write(kept, 100));
        EXPECT_NE(ReadFile(kept), kOld);
        EXPECT_EQ(QFileInfo(kept).permissions(), keptMode);
    }
    ::umask(previous);
}

TEST(FileReplaceTest, ExistingFailLeavesAnExistingFileAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QString error;
    EXPECT_TRUE(FileReplace::Write(path, "one", FileReplace::Existing::Fail, error));
    EXPECT_FALSE(FileReplace::Write(path, "two", FileReplace::Existing::Fail, error));
    EXPECT_TRUE(error.contains(path));
    EXPECT_EQ(ReadFile(path), QByteArray("one"));
    EXPECT_FALSE(FileReplace::Write(dir.filePath(QStringLiteral("no/such/folder/f")), "x",
                                    FileReplace::Existing::Replace, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Files(dir.path()), QStringList{QStringLiteral("f")});
}

} // namespace
