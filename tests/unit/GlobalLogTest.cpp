/*
 * Checks the program's log by driving Global::LogInfo and LogSave under a fixed clock in a
 * temporary folder, then comparing the exact bytes of the log file with the lines of the in-memory
 * list. A line logged on the UI thread reaches both at once; a line logged by a worker is in the
 * file at once but in the list after the UI thread has processed its events. The clock, location,
 * debug switch and list are global state, so the fixture sets them before each test and puts them
 * back afterwards.
 */
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/App.h"
#include "core/Global.h"
#include "core/LogLineList.h"

namespace {
// The log file's name starts with this text, so the paths spelled out in the tests below must
// change with it.
const QString kAppName = QStringLiteral("VantriqTest");
// The date gives the 20240314 in the file name and the time gives kStamp. Month, hour, minute and
// second have one digit, so a stamp without zero padding would fail the comparison.
const QDateTime kFixedTime(QDate(2024, 3, 14), QTime(9, 5, 3, 120));

// Every test logs into its own temporary folder at a fixed time, with the debug switch off and
// an empty log list; posted lines are delivered by Deliver().
class GlobalLogTest : public ::testing::Test
{
protected:
    // The old location is read before SetLocation overwrites it, as TearDown needs it.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldAppPath = App::AppPath();
        m_oldAppName = App::AppName();
        App::SetLocation(m_dir.path(), kAppName);
        Global::SetClockForTest([] { return kFixedTime; });
        Global::SetIsDebug(false);
        // Lines still queued by an earlier test are delivered first and then cleared. In the other
        // order they would turn up in this test's list and spoil its counts.
        QCoreApplication::processEvents();
        Global::LogLines().Clear();
    }

    // Drains the queue before clearing, for the same reason as SetUp, and moves the location away
    // before m_dir is destroyed and deletes its folder.
    void TearDown() override
    {
        QCoreApplication::processEvents();
        Global::LogLines().Clear();
        Global::SetIsDebug(false);
        Global::SetClockForTest({});
        App::SetLocation(m_oldAppPath, m_oldAppName);
    }

    // Returns the whole file of the fixed day; a suffix goes between the date and the extension,
    // as in VantriqTest_20240314_data.log. A file that cannot be opened gives "<missing>", which
    // keeps it apart from an empty one.
    QByteArray LogFile(const QString& suffix = {}) const
    {
        QFile file(m_dir.path() + QStringLiteral("/Log/") + kAppName + QStringLiteral("_20240314") +
                   suffix + QStringLiteral(".log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Runs the UI thread's queue until the log list holds count lines (or a generous bound).
    static void Deliver(int count)
    {
        // Running into the 10 seconds is not reported here, so the caller has to check the list
        // itself. The 50 ms cap on each pass brings the loop back to its deadline even when events
        // keep coming.
        const QDeadlineTimer deadline(10000);
        while (Global::LogLines().Count() < count && !deadline.hasExpired())
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }

    QTemporaryDir m_dir;
    QString m_oldAppPath;
    QString m_oldAppName;
};

// One call of LogInfo with its two results: fileBytes is the encoded file content including the
// line end, listLine the Unicode text without one.
struct LineCase
{
    const char* name;
    QString text;
    QString source;
    bool debug;
    QByteArray fileBytes;
    QString listLine;
};

class GlobalLogLineTest : public GlobalLogTest, public ::testing::WithParamInterface<LineCase>
{};

// The folder is new for each case, so the file must hold this one line and nothing else. Both
// sides are turned into hex so that a mismatch in non-ASCII bytes can be read in the failure
// message.
TEST_P(GlobalLogLineTest, WritesTheLineInCodePage936WithCrLf)
{
    const LineCase& c = GetParam();
    Global::SetIsDebug(c.debug);
    Global::LogInfo(c.text, c.source);
    EXPECT_EQ(LogFile().toHex(' '), c.fileBytes.toHex(' '));
    ASSERT_EQ(Global::LogLines().Count(), 1); // appended directly: this is the UI thread
    EXPECT_EQ(Global::LogLines().Lines().first(), c.listLine);
}

// These 24 characters, the closing blank included, stand before each non-empty line at kFixedTime.
// The worker test also uses the length to cut the stamp off.
const QByteArray kStamp("2024-03-14 09:05:03.120 ");
const QByteArray kStopBytes = QByteArray::fromHex("c8edbcfebcb1cda321");

// The emoji has no code in page 936: its two UTF-16 units become a single dot in the file, while
// the list keeps the character. The case names become part of the test names, so they must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalLogLineTest,
    ::testing::Values(
        LineCase{"Chinese", QStringLiteral("软件急停!"), QStringLiteral("EmergencyStop"), false,
                 kStamp + kStopBytes + "\r\n", QStringLiteral("2024-03-14 09:05:03.120 软件急停!")},
        LineCase{"DebugAddsSource", QStringLiteral("软件急停!"), QStringLiteral("EmergencyStop"),
                 true, kStamp + kStopBytes + " [EmergencyStop]\r\n",
                 QStringLiteral("2024-03-14 09:05:03.120 软件急停! [EmergencyStop]")},
        LineCase{"EmptyTextHasNoStamp", QString(), QStringLiteral("Open"), false, "\r\n",
                 QString()},
        // Read literally, the source is appended even to an empty line.
        LineCase{"EmptyTextWithDebug", QString(), QStringLiteral("Open"), true, " [Open]\r\n",
                 QStringLiteral(" [Open]")},
        LineCase{"EmojiBecomesDot", QStringLiteral("ok \U0001F600"), QString(), false,
                 kStamp + "ok .\r\n", QStringLiteral("2024-03-14 09:05:03.120 ok \U0001F600")}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is chosen by the clock at each call: moving it one day on sends "three" to the 20240315
// file and leaves the two earlier lines as they were.
TEST_F(GlobalLogTest, LinesAppendToTheDaysFile)
{
    Global::LogInfo(QStringLiteral("one"));
    Global::LogInfo(QStringLiteral("two"));
    Global::SetClockForTest([] { return kFixedTime.addDays(1); });
    Global::LogInfo(QStringLiteral("three"));
    EXPECT_EQ(LogFile(), kStamp + "one\r\n" + kStamp + "two\r\n");
    QFile next(m_dir.path() + QStringLiteral("/Log/VantriqTest_20240315.log"));
    ASSERT_TRUE(next.open(QIODevice::ReadOnly));
    EXPECT_EQ(next.readAll(), QByteArray("2024-03-15 09:05:03.120 three\r\n"));
}

// LogSave writes the text and a line end without a stamp, and bypasses both the day's main file
// and the list.
TEST_F(GlobalLogTest, LogSaveWritesTheSuffixFileOnly)
{
    Global::LogSave(QStringLiteral("数据"), QStringLiteral("_data"));
    EXPECT_EQ(LogFile(QStringLiteral("_data")), QByteArray::fromHex("cafdbedd0d0a"));
    EXPECT_EQ(LogFile(), QByteArray("<missing>"));
    EXPECT_EQ(Global::LogLines().Count(), 0);
}

// With a limit of 10000, logging 1 to 10001 leaves 2 to 10001 in the list. The limit does not
// apply to the file, which holds all 10001 lines.
TEST_F(GlobalLogTest, TheLineAfterTheLimitDropsTheOldest)
{
    for (int i = 1; i <= LogLineList::kMaxLines + 1; ++i)
    {
        Global::LogInfo(QString::number(i));
    }
    const QStringList lines = Global::LogLines().Lines();
    ASSERT_EQ(lines.size(), LogLineList::kMaxLines);
    EXPECT_EQ(lines.first(), QString::fromLatin1(kStamp) + QStringLiteral("2"));
    EXPECT_EQ(lines.last(), QString::fromLatin1(kStamp) + QStringLiteral("10001"));
    EXPECT_EQ(LogFile().count("\r\n"), LogLineList::kMaxLines + 1);
}

TEST_F(GlobalLogTest, ABacklogBeyondTheLimitFromAWorkerShowsItsNewestLinesInOrder)
{
    // With the limit at 10000 this is 20007 lines, so the list must end up with 10008 to 20007:
    // row 0 expects 20007 - 10000 + 1 = 10008.
    constexpr int kLines = LogLineList::kMaxLines * 2 + 7;
    std::thread([] {
        for (int i = 1; i <= kLines; ++i)
        {
            Global::LogInfo(QString::number(i));
        }
    }).join(); // the whole backlog waited for the UI thread
    EXPECT_EQ(Global::LogLines().Count(), 0);
    // A handful of passes has to deliver the whole backlog; the test does not wait any longer for
    // it.
    for (int i = 0; i < 5; ++i)
    {
        QCoreApplication::processEvents();
    }
    const QStringList lines = Global::LogLines().Lines();
    ASSERT_EQ(lines.size(), LogLineList::kMaxLines);
    // ASSERT stops at the first wrong row instead of reporting up to 10000 of them.
    for (int row = 0; row < lines.size(); ++row)
    {
        ASSERT_EQ(lines[row], QString::fromLatin1(kStamp) +
                                  QString::number(kLines - LogLineList::kMaxLines + 1 + row))
            << "row " << row;
    }
    // The file keeps every line.
    EXPECT_EQ(LogFile().count("\r\n"), kLines);
}

// Workers log while the UI thread is busy (here: blocked in join): they must finish without it,
// lose no line, and LogLines must later show exactly the file's lines in the file's order.
TEST_F(GlobalLogTest, WorkersNeverWaitForTheUiThreadAndLoseNoLine)
{
    // 8 times 400 is 3200 lines, which must stay below LogLineList::kMaxLines, or the list would
    // drop lines and could not equal the file.
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 400;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop changes it while the workers run.
        workers.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i)
            {
                Global::LogInfo(QStringLiteral("t%1 #%2").arg(t).arg(i));
            }
        });
    }
    for (std::thread& worker : workers)
    {
        worker.join();
    }
    EXPECT_EQ(Global::LogLines().Count(), 0) << "nothing reaches the list before the UI runs";

    const QList<QByteArray> fileLines = LogFile().split('\n');
    ASSERT_EQ(fileLines.size(), kThreads * kLinesEach + 1); // last split part is empty
    // next[t] is the number expected from thread t's next line. Threads may interleave freely, but
    // a lost, repeated or swapped line within one thread breaks its count.
    std::vector<int> next(kThreads, 0);
    QStringList expected;
    for (int n = 0; n < kThreads * kLinesEach; ++n)
    {
        const QString line = QString::fromLatin1(fileLines[n].chopped(1)); // drop the CR
        expected.append(line);
        // The stamp contains blanks itself, so it is cut off before the split; "t3 #17" then gives
        // exactly two words.
        const QStringList words = line.mid(kStamp.size()).split(QLatin1Char(' '));
        ASSERT_EQ(words.size(), 2) << line.toStdString();
        const int t = words[0].mid(1).toInt();
        EXPECT_EQ(words[1], QStringLiteral("#%1").arg(next[t]++)) << "each thread's order kept";
    }

    Deliver(kThreads * kLinesEach);
    EXPECT_EQ(Global::LogLines().Lines(), expected);
}

// The list must hold the one logged line, so the failed attempt at the first folder leaves no
// message when the second one works.
TEST_F(GlobalLogTest, FallsBackToTheUserDataFolder)
{
    // A regular file where the executable's folder would be: Log/ cannot be made there.
    QFile blocker(m_dir.path() + QStringLiteral("/exe"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    App::SetLocation(blocker.fileName(), kAppName);
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    // Points the user data folder into the temporary folder, so the fallback stays out of the real
    // one.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));

    Global::LogInfo(QStringLiteral("fallback"));
    // Asked for while the variable still points to the temporary folder, as the answer depends on
    // it.
    const QString folder = Global::LogFolder();

    // Set back before the checks, because a failing ASSERT leaves the test at once and would skip
    // it.
    qputenv("XDG_DATA_HOME", oldDataHome);
    EXPECT_TRUE(folder.startsWith(m_dir.path() + QStringLiteral("/data/"))) << folder.toStdString();
    QFile file(folder + QStringLiteral("/VantriqTest_20240314.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kStamp + "fallback\r\n");
    EXPECT_EQ(Global::LogLines().Lines(),
              QStringList{QString::fromLatin1(kStamp) + QStringLiteral("fallback")});
}

// With both folders blocked the line still reaches the list, followed by a second one about the
// failure. Debug is on so that the source shows; the message's wording is left open and just its
// stamp and its ending are checked.
TEST_F(GlobalLogTest, AFailedWriteIsShownWithTheSourceLogSave)
{
    QFile blocker(m_dir.path() + QStringLiteral("/exe"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    App::SetLocation(blocker.fileName(), kAppName);
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    // A path below a regular file cannot be created, so the fallback fails as well.
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName() + QStringLiteral("/data")));
    Global::SetIsDebug(true);

    Global::LogInfo(QStringLiteral("lost"), QStringLiteral("Open"));

    qputenv("XDG_DATA_HOME", oldDataHome);
    const QStringList lines = Global::LogLines().Lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QString::fromLatin1(kStamp) + QStringLiteral("lost [Open]"));
    EXPECT_TRUE(lines[1].startsWith(QString::fromLatin1(kStamp))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" [LogSave]"))) << lines[1].toStdString();
}
} // namespace
