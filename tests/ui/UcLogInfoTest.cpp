/*
 * Exercises the log panel over a driver whose port is never opened, with lines fed straight into
 * the driver's communication log and the process-wide application log. The lines come from worker
 * threads or from the UI thread, and are read back through the models behind the panel's two
 * views. Saving is judged by the raw bytes of a file in a temporary folder. Because the
 * application log, the clock, the program location and the default locale are shared by the whole
 * process, the fixture sets them before it builds the panel and puts them back after each test.
 */
#include <QCheckBox>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/App.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/Motor_Driver.h"
#include "ui/log/CommLogModel.h"
#include "ui/log/UcLogInfo.h"

namespace {
// Every expected text derives from this moment: the file name holds 20250302, the saved lines show
// 2025/3/2 without padding, and the .456 appears just where milliseconds are kept.
const QDateTime kNow(QDate(2025, 3, 2), QTime(14, 5, 9, 456));
const QString kAppName = QStringLiteral("tool");

// Builds a log line with a chosen time and interval, so that the expected texts can be written out
// exactly instead of depending on when the test runs.
XString Line(const QString& desc, const QDateTime& time, double deltaMs, const QString& text)
{
    XString line(desc);
    line.Time = time;
    line.DeltaTime = deltaMs;
    line.Text = text;
    return line;
}

// A panel over its own engine (never opened), with the log folder and the clock in a temporary
// place and the US locale, whose short date has a two-digit year: the data log must not follow it.
class UcLogInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldAppPath = App::AppPath();
        m_oldAppName = App::AppName();
        App::SetLocation(m_dir.path(), kAppName);
        Global::SetClockForTest([] { return kNow; });
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The application log outlives each test, so it starts empty here; the exact row counts
        // below depend on that.
        Global::LogLines().Clear();
        m_panel = std::make_unique<UcLogInfo>(m_driver);
    }
    void TearDown() override
    {
        // The panel goes first, while the engine and the settings it was built under are still in
        // place.
        m_panel.reset();
        QLocale::setDefault(QLocale::system());
        Global::SetClockForTest({});
        App::SetLocation(m_oldAppPath, m_oldAppName);
        Global::LogLines().Clear();
    }

    template <typename T>
    T* Child(const char* name)
    {
        return m_panel->findChild<T*>(QString::fromLatin1(name));
    }
    // Spells out the name made from kAppName and the date of kNow; changing either constant means
    // changing this path too.
    QString DataLogPath() const
    {
        return m_dir.filePath(QStringLiteral("Log/tool_20250302_data.log"));
    }
    // Read without text mode, so the \r\n endings stay visible to the comparison. A file that is
    // missing or can't be opened gives an empty array.
    QByteArray DataLogBytes() const
    {
        QFile file(DataLogPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QString m_oldAppPath;
    QString m_oldAppName;
    // Declared before the panel, which holds on to it: members are destroyed in reverse order, so
    // the engine outlives the panel.
    Motor_Driver m_driver;
    std::unique_ptr<UcLogInfo> m_panel;
};

TEST_F(UcLogInfoTest, OpensOnTheCommunicationTabWithBothLogsAndTheSwitches)
{
    auto* tabs = Child<QTabWidget>("tabMain");
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("日志"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("通讯"));
    EXPECT_EQ(tabs->currentIndex(), 1);
    // The same object, not a copy: the list shows the shared log itself.
    EXPECT_EQ(Child<QListView>("lsbApp")->model(), &Global::LogLines());
    auto* grid = Child<QTableView>("dtgComm");
    EXPECT_FALSE(grid->isSortingEnabled());
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal), QStringLiteral("序号"));
    EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal), QStringLiteral("时间"));
    EXPECT_EQ(grid->model()->headerData(2, Qt::Horizontal), QStringLiteral("数据"));
}

TEST_F(UcLogInfoTest, LinesFromWorkerThreadsAppearInOrderWithoutBlockingThem)
{
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop changes it while earlier workers are still
        // running.
        workers.emplace_back([this, t] {
            for (int i = 0; i < kLinesEach; ++i)
            {
                m_driver.LogHis(QStringLiteral(">>"), QStringLiteral("t%1 %2").arg(t).arg(i), true);
                Global::LogInfo(QStringLiteral("线程 t%1 %2").arg(t).arg(i));
            }
        });
    }
    // The UI thread runs no events while the workers log: they must finish on their own.
    for (std::thread& worker : workers)
    {
        worker.join();
    }
    QAbstractItemModel* comm = Child<QTableView>("dtgComm")->model();
    QAbstractItemModel* app = Child<QListView>("lsbApp")->model();
    // Appending waits for the UI thread's event loop, which has not run since the workers started,
    // so not one of the 1200 lines is in yet.
    EXPECT_EQ(comm->rowCount(), 0) << "appended on the UI thread, later";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return comm->rowCount() == kThreads * kLinesEach &&
                   app->rowCount() == kThreads * kLinesEach;
        },
        10000));

    // How the threads interleave is not fixed, so each thread has its own counter: its lines must
    // come as 0, 1, 2 and so on, whatever stands between them.
    std::vector<int> nextComm(kThreads, 0);
    std::vector<int> nextApp(kThreads, 0);
    for (int row = 0; row < kThreads * kLinesEach; ++row)
    {
        EXPECT_EQ(comm->index(row, CommLogModel::ColumnNum).data().toString(),
                  QString::number(row + 1));
        const QStringList commParts =
            comm->index(row, CommLogModel::ColumnData).data().toString().split(' ');
        // "t2 17" splits into "t2" and "17"; dropping the first letter leaves thread 2.
        const int t = commParts[0].mid(1).toInt();
        EXPECT_EQ(commParts[1].toInt(), nextComm[t]++) << "row " << row;
        const QStringList appParts = app->index(row, 0).data().toString().split(' ');
        // The application log puts a time stamp and a word in front, so the thread and the line
        // number are taken from the end.
        const int ta = appParts.at(appParts.size() - 2).mid(1).toInt();
        EXPECT_EQ(appParts.last().toInt(), nextApp[ta]++) << "row " << row;
    }
}

TEST_F(UcLogInfoTest, TheTimeColumnShowsMillisecondsAndTheLineColour)
{
    m_driver.LogList().Append({Line(QStringLiteral("<<"), kNow, 12.25, QStringLiteral("01 02"))});
    QAbstractItemModel* comm = Child<QTableView>("dtgComm")->model();
    // The interval is rounded to one decimal, with the half going up: 12.25 shows as 12.3.
    EXPECT_EQ(comm->index(0, CommLogModel::ColumnTime).data().toString(),
              QStringLiteral("<<2025-03-02 14:05:09.456 12.3ms"));
    EXPECT_EQ(comm->index(0, CommLogModel::ColumnData).data(Qt::ForegroundRole).value<QColor>(),
              QColor::fromRgba(XString::kLightGreen));
    // The number column keeps its own grey, whatever colour the line's kind gives the data column.
    EXPECT_EQ(comm->index(0, CommLogModel::ColumnNum).data(Qt::ForegroundRole).value<QColor>(),
              QColor::fromRgba(0xFFA9A9A9));
}

TEST_F(UcLogInfoTest, SaveAppendsTheExactCodePage936BytesAndTheEndLine)
{
    // Three lines for three formats: a plain interval, Chinese text with a four-digit interval
    // that gets no group separator, and a tiny interval that turns to exponent form. The last also
    // has no text, and its date, 40 days back, falls on 2025/1/21.
    m_driver.LogList().Append({
        Line(QStringLiteral(">>"), kNow, 0.1, QStringLiteral("41 54 2B")),
        Line(QStringLiteral("<<"), kNow.addSecs(3600), 1234.5, QStringLiteral("写入成功 参数")),
        Line(QStringLiteral("--"), kNow.addDays(-40), 1e-7, QString()),
    });
    m_panel->ButtonSave_Click();
    // In code page 936 each of these Chinese characters takes two bytes, so 写入成功 is the eight
    // bytes from D0 to A6; UTF-8 would take twelve.
    const QByteArray expected =
        QByteArray(">>    2025/3/2 14:05:09 0.1     41 54 2B\r\n") +
        QByteArray("<<    2025/3/2 15:05:09 1234.5     \xD0\xB4\xC8\xEB\xB3\xC9\xB9\xA6 "
                   "\xB2\xCE\xCA\xFD\r\n") +
        QByteArray("--    2025/1/21 14:05:09 1E-07     \r\n") +
        QByteArray("---- end ---- 2025-03-02 14:05:09\r\n");
    EXPECT_EQ(DataLogBytes(), expected);
    // The count covers the log's own lines; the end line is not among the 3.
    EXPECT_TRUE(Global::LogLines().Lines().contains(
        QStringLiteral("2025-03-02 14:05:09.456 保存数据日志文件：3 条日志")));

    // A second save appends a second snapshot; nothing is truncated.
    m_panel->ButtonSave_Click();
    EXPECT_EQ(DataLogBytes(), expected + expected);
}

TEST_F(UcLogInfoTest, AnEmptyLogSavesOnlyTheEndLine)
{
    // Goes through the button rather than the slot, so the connection between them is covered as
    // well.
    Child<QPushButton>("btnSave")->click();
    EXPECT_EQ(DataLogBytes(), QByteArray("---- end ---- 2025-03-02 14:05:09\r\n"));
    EXPECT_TRUE(Global::LogLines().Lines().contains(
        QStringLiteral("2025-03-02 14:05:09.456 保存数据日志文件：0 条日志")));
}

TEST_F(UcLogInfoTest, ATargetThatCannotBeWrittenIsLoggedPerLineWithoutACrash)
{
    // Both the folder beside the executable and the fallback folder hold a directory where the
    // file should be.
    QTemporaryDir dataHome;
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    // Set before the fallback path is asked for, since QStandardPaths reads this variable on Linux
    // to find the data folder.
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    const QString fallback =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Log");
    // mkpath makes a directory of the log file's full name, and a directory can't be opened for
    // writing, even by a user whom file permissions would not stop.
    ASSERT_TRUE(QDir().mkpath(DataLogPath()));
    ASSERT_TRUE(QDir().mkpath(fallback + QStringLiteral("/tool_20250302_data.log")));

    m_driver.LogList().Append({Line(QStringLiteral(">>"), kNow, 1.0, QStringLiteral("A")),
                               Line(QStringLiteral("<<"), kNow, 2.0, QStringLiteral("B"))});
    // Lines logged before the save are skipped by this count.
    const int before = Global::LogLines().Count();
    m_panel->ButtonSave_Click();
    int failures = 0;
    for (const QString& line : Global::LogLines().Lines().mid(before))
    {
        failures += line.contains(QStringLiteral("tool_20250302_data.log")) ? 1 : 0;
    }
    EXPECT_EQ(failures, 3) << "two lines and the end line, each reported";
    // The obstacle is still there: saving did not replace it with a file.
    EXPECT_TRUE(QFileInfo(DataLogPath()).isDir());
    qputenv("XDG_DATA_HOME", oldDataHome);
}

TEST_F(UcLogInfoTest, ClearEmptiesOnlyTheLogOfTheTabOnView)
{
    Global::LogInfo(QStringLiteral("应用日志"));
    // Logged on the UI thread, so the rows are in at once and need no waiting, unlike lines from a
    // worker.
    m_driver.LogHis(QStringLiteral(">>"), QStringLiteral("01"), true);
    m_driver.LogHis(QStringLiteral(">>"), QStringLiteral("02"), true);
    QAbstractItemModel* comm = Child<QTableView>("dtgComm")->model();
    ASSERT_EQ(comm->rowCount(), 2);
    ASSERT_EQ(Global::LogLines().Count(), 1);

    auto* tabs = Child<QTabWidget>("tabMain");
    tabs->setCurrentIndex(0);
    Child<QPushButton>("btnClear")->click();
    EXPECT_EQ(Global::LogLines().Count(), 0);
    EXPECT_EQ(comm->rowCount(), 2);

    // Filled again so that the second clear has something to leave alone.
    Global::LogInfo(QStringLiteral("应用日志"));
    tabs->setCurrentIndex(1);
    Child<QPushButton>("btnClear")->click();
    EXPECT_EQ(comm->rowCount(), 0);
    EXPECT_EQ(Global::LogLines().Count(), 1);
    // The numbering starts again.
    m_driver.LogHis(QStringLiteral(">>"), QStringLiteral("03"), true);
    EXPECT_EQ(comm->index(0, CommLogModel::ColumnNum).data().toString(), QStringLiteral("1"));
}

TEST_F(UcLogInfoTest, TheSwitchesFollowTheDriverBothWays)
{
    auto* detail = Child<QCheckBox>("chkLogDetail");
    auto* cmdPack = Child<QCheckBox>("chkLogCmdPack");
    EXPECT_EQ(detail->text(), QStringLiteral("记录解析数据"));
    EXPECT_EQ(cmdPack->text(), QStringLiteral("记录指令数据"));
    EXPECT_FALSE(detail->isChecked());

    // One click must give true, so this also relies on the switch starting off.
    cmdPack->click();
    EXPECT_TRUE(m_driver.LogCmdPack());
    detail->click();
    EXPECT_TRUE(m_driver.LogDetail());

    // Written on another thread: the box follows once the UI thread runs.
    std::thread([this] {
        // Both switches were turned on above, so seeing the boxes unchecked proves that the change
        // arrived.
        m_driver.set_LogCmdPack(false);
        m_driver.set_LogDetail(false);
    }).join();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !cmdPack->isChecked() && !detail->isChecked(); }, 5000));
    // The box's own update must not write an old value back to the driver.
    EXPECT_FALSE(m_driver.LogCmdPack());
}
} // namespace
