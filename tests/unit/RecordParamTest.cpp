#include <gtest/gtest.h>

#include "core/Cp936Codec.h"
#include "osc/OscPlotViewModel.h"
#include "osc/RecordParam.h"
#include "records/Motor_Parameter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {
using Params = RecordParam::ParamList;

Params MakeParams(const QStringList& names)
{
    Params params;
    for (const QString& name : names)
    {
        auto row = std::make_shared<Motor_Parameter>();
        row->set_Name(name);
        row->set_Desc(QStringLiteral("desc ") + name); // the header uses Name, not Desc
        params.push_back(row);
    }
    return params;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList Lines(const QString& path)
{
    QStringList lines = Cp936Codec::Decode(ReadFile(path)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.back().isEmpty())
    {
        lines.removeLast();
    }
    return lines;
}

// A fake clock the test moves by hand.
struct FakeClock
{
    std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(1000);
    RecordParam::TickSource Source() const
    {
        return [now = now] { return *now; };
    }
};

constexpr int kHeaderLines = 5;

} // namespace

TEST(RecordParamTest, HeaderAndFirstRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    FakeClock clock;
    RecordParam record(clock.Source());
    record.Prepare(path, QStringLiteral("曲线跟随 A"), 1000, 60000);
    EXPECT_TRUE(record.Armed());
    const Params params = MakeParams({QStringLiteral("pos"), QStringLiteral("速度")});
    const std::vector<double> values{1.5, -0.00000005};
    record.RecordData(&params, 0, &values);
    EXPECT_EQ(record.StartTick(), 1000);
    EXPECT_EQ(record.RowCount(), 1);
    ASSERT_TRUE(record.Flush());
    const QByteArray expected = "Vantriq OSC_Record V1.0\r\n"
                                ";Sample Freq: 1000Hz\r\n"
                                ";Data Flow: " +
                                Cp936Codec::Encode(u"曲线跟随 A") +
                                "\r\n"
                                "\r\n"
                                "Time(sec),pos," +
                                Cp936Codec::Encode(u"速度") +
                                "\r\n"
                                "0.0000,1.5,-0.0000001\r\n";
    EXPECT_EQ(ReadFile(path), expected);
}

TEST(RecordParamTest, RowsReachTheFileInBatchesAndOnFlush)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    FakeClock clock;
    RecordParam record(clock.Source());
    record.Prepare(path, QStringLiteral("flow"), 100, 60000);
    const Params params = MakeParams({QStringLiteral("a")});
    for (int i = 0; i < 250; ++i)
    {
        const std::vector<double> values{static_cast<double>(i)};
        record.RecordData(&params, i * 10.0, &values);
        *clock.now += 10;
    }
    EXPECT_EQ(record.RowCount(), 250);
    EXPECT_EQ(record.BufferedRows(), 50);
    QStringList lines = Lines(path);
    ASSERT_EQ(lines.size(), kHeaderLines + 200);
    EXPECT_EQ(lines.back(), QStringLiteral("1.9900,199"));
    EXPECT_NEAR(record.Progress(), 2490.0 / 60000.0, 1e-12);

    ASSERT_TRUE(record.Flush());
    lines = Lines(path);
    ASSERT_EQ(lines.size(), kHeaderLines + 250);
    EXPECT_EQ(lines.back(), QStringLiteral("2.4900,249"));
    EXPECT_EQ(record.BufferedRows(), 0);
    EXPECT_TRUE(record.Flush()); // nothing left: nothing written twice
    EXPECT_EQ(Lines(path).size(), kHeaderLines + 250);
}

TEST(RecordParamTest, AfterTheDurationEveryRowIsWrittenAtOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    FakeClock clock;
    RecordParam record(clock.Source());
    record.Prepare(path, QString(), 100, 500);
    const Params params = MakeParams({QStringLiteral("a")});
    const std::vector<double> values{1};
    record.RecordData(&params, 0, &values);
    EXPECT_EQ(Lines(path).size(), kHeaderLines);
    *clock.now += 500;
    for (int i = 1; i <= 3; ++i)
    {
        record.RecordData(&params, i, &values);
        EXPECT_EQ(Lines(path).size(), kHeaderLines + 1 + i);
    }
    EXPECT_DOUBLE_EQ(record.Progress(), 1.0);

    // Ending early: the next row writes what is buffered.
    record.Prepare(path, QString(), 100, 60000);
    record.RecordData(&params, 0, &values);
    record.RecordData(&params, 1, &values);
    EXPECT_EQ(record.BufferedRows(), 2);
    record.EndEarly();
    EXPECT_EQ(record.BufferedRows(), 0);
    EXPECT_EQ(Lines(path).size(), kHeaderLines + 2);
}

TEST(RecordParamTest, MismatchedSamplesAreDropped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    RecordParam record;
    const Params four = MakeParams(
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    const Params none;
    const std::vector<double> three{1, 2, 3};
    // No recording prepared yet.
    record.RecordData(&four, 0, &three);
    record.Prepare(path, QString(), 100, 60000);
    record.RecordData(&four, 0, &three);
    record.RecordData(&four, 0, nullptr);
    record.RecordData(nullptr, 0, &three);
    record.RecordData(&none, 0, &three);
    EXPECT_EQ(record.RowCount(), 0);
    EXPECT_FALSE(QFile::exists(path));
}

// The user confirmed replacing an existing file: it is replaced, not appended to, and the
// recording's clock starts at its first row.
TEST(RecordParamTest, AnExistingFileIsReplaced)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older recording\r\n1,2,3\r\n");
    }
    FakeClock clock;
    *clock.now = 777;
    RecordParam record(clock.Source());
    record.Prepare(path, QString(), 100, 60000);
    const Params params = MakeParams({QStringLiteral("a")});
    const std::vector<double> values{4};
    record.RecordData(&params, 0, &values);
    EXPECT_EQ(record.StartTick(), 777);
    ASSERT_TRUE(record.Flush());
    const QStringList lines = Lines(path);
    ASSERT_EQ(lines.size(), kHeaderLines + 1);
    EXPECT_EQ(lines.front(), RecordParam::kFirstLine);
    EXPECT_EQ(lines.back(), QStringLiteral("0.0000,4"));
}

// A header that cannot be written loses its sample and leaves the old file; a batch that cannot
// be written keeps its rows until the next write succeeds.
TEST(RecordParamTest, WriteFailuresLoseNothingBuffered)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/rec.csv"));
    FakeClock clock;
    RecordParam record(clock.Source());
    const Params params = MakeParams({QStringLiteral("a")});
    const std::vector<double> values{0.5};

    record.Prepare(missing, QString(), 100, 60000);
    record.RecordData(&params, 0, &values);
    EXPECT_EQ(record.RowCount(), 0);
    EXPECT_EQ(record.BufferedRows(), 0);

    record.Prepare(path, QString(), 100, 60000);
    record.RecordData(&params, 0, &values); // header + row 1
    // The file turns into a folder: every write fails (also for root, unlike permissions).
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    for (int i = 1; i < 150; ++i)
    {
        record.RecordData(&params, i, &values);
    }
    EXPECT_EQ(record.RowCount(), 150);
    EXPECT_EQ(record.BufferedRows(), 150); // the batch at row 100 failed and was kept
    EXPECT_FALSE(record.Flush());
    ASSERT_TRUE(QDir().rmdir(path));
    ASSERT_TRUE(record.Flush());
    const QStringList lines = Lines(path);
    ASSERT_EQ(lines.size(), kHeaderLines + 150);
    EXPECT_EQ(lines[kHeaderLines], QStringLiteral("0.0000,0.5"));
    EXPECT_EQ(lines.back(), QStringLiteral("0.1490,0.5"));
}

TEST(RecordParamTest, ClosingTheModelFlushesTheLastRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    const Params params = MakeParams({QStringLiteral("a"), QStringLiteral("b")});
    {
        auto model = OscPlotViewModel::Create();
        model->Record.Prepare(path, QStringLiteral("x"), 100, 60000);
        const std::vector<double> values{1, 2};
        for (int i = 0; i < 7; ++i)
        {
            model->RecordData(&params, i, &values);
        }
        EXPECT_EQ(Lines(path).size(), kHeaderLines);
    }
    EXPECT_EQ(Lines(path).size(), kHeaderLines + 7);
}

TEST(RecordParamTest, SuggestedFileNameDropsSeparatorsAndControls)
{
    const QDateTime when(QDate(2026, 12, 16), QTime(8, 9, 10));
    EXPECT_EQ(RecordParam::SuggestedFileName(QStringLiteral("RS-04"), when),
              QStringLiteral("OscRecord_RS-04_20261216_080910.csv"));
    EXPECT_EQ(RecordParam::SuggestedFileName(QStringLiteral("../a\\b:c\r\n\x01"
                                                            "d"),
                                             when),
              QStringLiteral("OscRecord_..abcd_20261216_080910.csv"));
}
