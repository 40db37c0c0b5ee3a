#include <gtest/gtest.h>

#include "FileFaults.h"
#include "core/Cp936Codec.h"
#include "osc/ChartFile.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>

namespace {
using DataList = OscChannel::DataList;
using DataLists = OscPlotViewModel::DataLists;

QByteArray Crlf(const char* text)
{
    QByteArray bytes(text);
    bytes.replace("\n", "\r\n");
    return bytes;
}

QByteArray Gbk(const QString& text)
{
    return Cp936Codec::Encode(text);
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A chart model with the given configured channels and data.
std::shared_ptr<OscPlotViewModel> Model(const DataLists& data, const std::vector<OSC_Channel>& chs)
{
    auto model = OscPlotViewModel::Create();
    EXPECT_TRUE(model->InitSeries(data, chs, 1000));
    return model;
}

OSC_Channel Channel(const QString& name, int axis = 0, const QString& color = {})
{
    OSC_Channel channel;
    channel.Name = name;
    channel.YAxes = axis;
    if (!color.isEmpty())
    {
        channel.LineColor = color;
    }
    return channel;
}

// Switches the C and Qt locales to German (decimal comma) for one test.
class GermanLocale
{
public:
    GermanLocale() : m_qt(QLocale())
    {
        m_c = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, "de_DE.UTF-8");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanLocale()
    {
        std::setlocale(LC_ALL, m_c.c_str());
        QLocale::setDefault(m_qt);
    }

private:
    std::string m_c;
    QLocale m_qt;
};

struct SaveLayoutCase
{
    const char* name;
    DataLists data;
    std::vector<QString> names; // "" = unnamed channel
    QStringList expectedRows;
    QString expectedHeader;
};
} // namespace

TEST(ChartFileTest, HeaderLinesAreExactBytes)
{
    ChartFile::Header header;
    header.Desc = QStringLiteral("测试");
    header.Freq = 1000;
    header.Chs = {QStringLiteral("A|0|#ffff0000"), std::nullopt, QStringLiteral("B|2|#ff00ff00")};
    header.SavedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    const std::deque<TimePoint> a{{0, 1.5}, {1000, std::nullopt}};
    const std::deque<TimePoint> b{{0, -2.0}};
    const QByteArray bytes =
        ChartFile::WriteCsv(header, {{QStringLiteral("A"), &a}, {QStringLiteral("B"), &b}});
    // 配置描述 C5E4 D6C3 C3E8 CAF6, 采样频率 B2C9 D1F9 C6B5 C2CA, 保存时间 B1A3 B4E6 CAB1 BCE4,
    // 通道配置 CDA8 B5C0 C5E4 D6C3, 测试 B2E2 CAD4.
    const QByteArray expected =
        QByteArray("OSC_Data\r\n"
                   "\xC5\xE4\xD6\xC3\xC3\xE8\xCA\xF6: \xB2\xE2\xCA\xD4\r\n"
                   "\xB2\xC9\xD1\xF9\xC6\xB5\xC2\xCA: 1000Hz\r\n"
                   "\xB1\xA3\xB4\xE6\xCA\xB1\xBC\xE4: 2026/3/4 5:06:07\r\n"
                   "\xCD\xA8\xB5\xC0\xC5\xE4\xD6\xC3: A|0|#ffff0000;;B|2|#ff00ff00\r\n"
                   "\r\n"
                   "Time(sec),A,B\r\n"
                   "0.0000,1.5,-2\r\n"
                   "0.0001,,0\r\n");
    EXPECT_EQ(bytes, expected);
}

TEST(ChartFileTest, SaveLayouts)
{
    const SaveLayoutCase cases[] = {
        {"two named of three points and an unnamed one",
         {{{0, 1}, {0.5, 2}, {1, 3}}, {{0, 4}, {0.5, 5}, {1, 6}}, {{0, 7}, {0.5, 8}, {1, 9}}},
         {QStringLiteral("A"), QString(), QStringLiteral("B")},
         {QStringLiteral("0.0000,1,7"), QStringLiteral("0.5000,2,8"), QStringLiteral("1.0000,3,9")},
         QStringLiteral("Time(sec),A,B")},
        {"a shorter channel writes 0",
         {{{0, 1}, {0.5, 2}, {1, 3}}, {{0, 4}, {0.5, 5}}},
         {QStringLiteral("A"), QStringLiteral("B")},
         {QStringLiteral("0.0000,1,4"), QStringLiteral("0.5000,2,5"), QStringLiteral("1.0000,3,0")},
         QStringLiteral("Time(sec),A,B")},
        {"a point without value is an empty cell",
         {{{0, 1}, {0.25, std::nullopt}}, {{0, std::nullopt}, {0.25, 0.1234567891}}},
         {QStringLiteral("A"), QStringLiteral("B")},
         {QStringLiteral("0.0000,1,"), QStringLiteral("0.2500,,0.1234568")},
         QStringLiteral("Time(sec),A,B")},
    };
    QTemporaryDir dir;
    for (const SaveLayoutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<OSC_Channel> channels;
        for (const QString& name : c.names)
        {
            channels.push_back(Channel(name));
        }
        auto model = Model(c.data, channels);
        // InitSeries gives unnamed channels their default names; the layout needs one unnamed.
        for (std::size_t i = 0; i < c.names.size(); ++i)
        {
            if (c.names[i].isEmpty())
            {
                model->Channels()[i]->Init(static_cast<int>(i), QString(), c.data[i], 1000);
            }
        }
        OSC_Config config;
        const QString path = dir.filePath(QStringLiteral("layout.csv"));
        const auto result = model->Save(path, &config);
        ASSERT_TRUE(result.Ok) << result.Error.toStdString();
        const QStringList lines = Cp936Codec::Decode(ReadFile(path)).split(QStringLiteral("\r\n"));
        ASSERT_GE(lines.size(), 8);
        EXPECT_EQ(lines[6], c.expectedHeader);
        EXPECT_EQ(lines.mid(7, lines.size() - 8), c.expectedRows);
        EXPECT_TRUE(lines.back().isEmpty()); // the last line ends in CR LF too
    }
}

TEST(ChartFileTest, SaveRefusesWithoutPathOrNamedChannel)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.csv"));
    ASSERT_TRUE(WriteFile(path, "old"));
    OSC_Config config;
    auto model = OscPlotViewModel::Create();
    // Before any InitSeries there is no channel at all.
    const auto noChannels = model->Save(path, &config);
    EXPECT_FALSE(noChannels.Ok);
    EXPECT_FALSE(noChannels.Error.isEmpty());
    EXPECT_EQ(ReadFile(path), QByteArray("old"));
    model = Model({{{0, 1}}}, {Channel(QStringLiteral("A"))});
    EXPECT_FALSE(model->Save(QString(), &config).Ok);
    EXPECT_FALSE(OscPlotViewBase::IsSaving.load());
}

// A save that fails while writing reports the failure and leaves the existing file as it was.
TEST(ChartFileTest, FailedSaveKeepsTheExistingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chart.csv"));
    ASSERT_TRUE(WriteFile(path, "the old chart"));
    // About 3 MB of rows against a limit of 1 MB: the log file stays well below the limit.
    DataList points;
    for (int i = 0; i < 200000; ++i)
    {
        points.emplace_back(i * 0.001, i * 0.5);
    }
    auto model = Model({points}, {Channel(QStringLiteral("A"))});
    OSC_Config config;
    OscPlotViewModel::FileResult result;
    {
        FileSizeLimit limit(1024 * 1024);
        result = model->Save(path, &config);
    }
    EXPECT_FALSE(result.Ok);
    EXPECT_FALSE(result.Error.isEmpty());
    EXPECT_EQ(ReadFile(path), QByteArray("the old chart"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("chart.csv")});
    EXPECT_FALSE(OscPlotViewBase::IsSaving.load());
    // Without the limit the same save replaces the file.
    EXPECT_TRUE(model->Save(path, &config).Ok);
    EXPECT_TRUE(ReadFile(path).startsWith("OSC_Data\r\n"));
}

// Eight channels with gaps, negative and tiny values, saved under a decimal-comma locale and
// loaded back: the same names, colours, axes and points (times to 0.1 ms, values to 7 decimals).
TEST(ChartFileTest, RoundTripUnderGermanLocale)
{
    GermanLocale german;
    QTemporaryDir dir;
    DataLists data(8);
    std::vector<OSC_Channel> channels;
    for (int c = 0; c < 8; ++c)
    {
        channels.push_back(Channel(QStringLiteral("Kanal %1").arg(c + 1), c % 4,
                                   OscPlotViewBase::ColorText(0xFF102030u + 0x10u * c)));
        for (int i = 0; i < 50; ++i)
        {
            std::optional<double> value = (i * 7 + c) % 11 == 0
                                              ? std::nullopt
                                              : std::optional<double>(-1234.5678912 * i + c * 1e-9);
            data[c].emplace_back(i * 0.0025, value);
        }
    }
    data[3].resize(20); // shorter than the reference: writes "0" beyond its points
    auto model = Model(data, channels);
    OSC_Config config;
    config.SetFreq(2500);
    config.SetDesc(QStringLiteral("Hub, Last \"voll\""));
    for (int c = 0; c < 8; ++c)
    {
        config.CHP[c] = channels[c];
    }
    config.StoreChannelTexts();
    const QString path = dir.filePath(QStringLiteral("round.csv"));
    ASSERT_TRUE(model->Save(path, &config).Ok);
    const QByteArray bytes = ReadFile(path);
    EXPECT_TRUE(bytes.contains("\r\n0.0025,"));
    EXPECT_FALSE(bytes.contains("0,0025"));
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));

    auto loaded = OscPlotViewModel::Create();
    const auto result = loaded->Load(path);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    ASSERT_TRUE(result.Config);
    EXPECT_EQ(result.Config->Freq(), 2500);
    ASSERT_EQ(loaded->Channels().size(), 8u);
    for (int c = 0; c < 8; ++c)
    {
        SCOPED_TRACE(c);
        const OscChannel& channel = *loaded->Channels()[c];
        EXPECT_EQ(channel.Name(), channels[c].Name);
        EXPECT_EQ(OscPlotViewBase::ColorText(channel.Color()), *channels[c].LineColor);
        EXPECT_EQ(channel.Series().YAxis, channels[c].YAxes);
        EXPECT_EQ(result.Config->CHP[c].Name, channels[c].Name);
        EXPECT_EQ(*result.Config->Chs->at(c), channels[c].ToString());
        const auto& points = channel.Points();
        ASSERT_EQ(points.size(), 50u);
        for (std::size_t i = 0; i < points.size(); ++i)
        {
            EXPECT_EQ(points[i].Ticks, static_cast<std::int64_t>(25000 * i));
            if (c == 3 && i >= 20)
            {
                EXPECT_EQ(points[i].Value, 0.0);
                continue;
            }
            const auto& expected = data[c][i].second;
            ASSERT_EQ(points[i].Value.has_value(), expected.has_value()) << i;
            if (expected)
            {
                EXPECT_NEAR(*points[i].Value, *expected, 1e-7) << i;
            }
        }
    }
}

TEST(ChartFileTest, TinyAndNegativeValuesRoundToSevenDecimals)
{
    const std::deque<TimePoint> points{
        {0, 1e-9}, {1, -1e-9}, {2, -0.00000005}, {3, 0.00000015}, {4, -98765.43210987}};
    ChartFile::Header header;
    const QByteArray bytes = ChartFile::WriteCsv(header, {{QStringLiteral("A"), &points}});
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_GE(lines.size(), 12);
    EXPECT_EQ(lines[7], "0.0000,0\r");
    EXPECT_EQ(lines[8], "0.0000,0\r"); // no "-0"
    EXPECT_EQ(lines[9], "0.0000,-0.0000001\r");
    EXPECT_EQ(lines[10], "0.0000,0.0000002\r");
    EXPECT_EQ(lines[11], "0.0000,-98765.4321099\r");
}

struct CsvReadCase
{
    const char* name;
    QString text;
    bool ok;
    // Expected points of channel 0 and 1 (time, value) when ok.
    DataList first;
    DataList second;
    QString firstName;
    int freq;
};

TEST(ChartFileTest, ReadsCsvForms)
{
    const QString channelLine = QStringLiteral("通道配置: A|0|#ffff0000;B|1|#ff00ff00\r\n");
    const CsvReadCase cases[] = {
        {"time column",
         QStringLiteral("OSC_Data\r\n采样频率: 200Hz\r\n") + channelLine +
             QStringLiteral("\r\nTime(sec),A,B\r\n0.5,1,2\r\n0.75,3,4\r\n"),
         true,
         {{0.5, 1}, {0.75, 3}},
         {{0.5, 2}, {0.75, 4}},
         QStringLiteral("A"),
         200},
        {"no time column: rows at 0 s, 1 s",
         channelLine + QStringLiteral("A,B\r\n1,2\r\n3,4\r\n"),
         true,
         {{0, 1}, {1, 3}},
         {{0, 2}, {1, 4}},
         QStringLiteral("A"),
         100},
        {"no channel line: channels named after the header, without points",
         QStringLiteral("Time(sec),A,B\r\n0.5,1,2\r\n"),
         true,
         {},
         {},
         QStringLiteral("A"),
         100},
        {"a comma in the description and the channel names",
         QStringLiteral("OSC_Data\r\n配置描述: \"x, y\"\r\n采样频率: 50 Hz\r\n保存时间: 1,2\r\n"
                        "通道配置: A,1|0|#ffff0000;B\r\n\r\nTime(sec),\"A,1\",B\r\n0.1,5,6\r\n"),
         true,
         {{0.1, 5}},
         {{0.1, 6}},
         QStringLiteral("A,1"),
         50},
        {"an empty cell is a gap",
         channelLine + QStringLiteral("Time(sec),A,B\r\n0.5,,2\r\n0.6,1,\r\n"),
         true,
         {{0.5, std::nullopt}, {0.6, 1}},
         {{0.5, 2}, {0.6, std::nullopt}},
         QStringLiteral("A"),
         100},
        {"a number beyond the header",
         channelLine + QStringLiteral("Time(sec),A\r\n0.5,1,2\r\n"),
         false,
         {},
         {},
         {},
         0},
        {"data before any header", QStringLiteral("0.5,1,2\r\n"), false, {}, {}, {}, 0},
        {"no header at all", QStringLiteral("OSC_Data\r\n\r\n"), false, {}, {}, {}, 0},
        {"a time that is not a chart time",
         channelLine + QStringLiteral("Time(sec),A\r\nNaN,1\r\n"),
         false,
         {},
         {},
         {},
         0},
    };
    for (const CsvReadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ChartFile::ReadResult result = ChartFile::ReadCsv(Gbk(c.text));
        ASSERT_EQ(result.Ok, c.ok) << result.Error.toStdString();
        if (!c.ok)
        {
            EXPECT_FALSE(result.Error.isEmpty());
            continue;
        }
        ASSERT_EQ(result.Value.Data.size(), 8u);
        EXPECT_EQ(result.Value.Data[0], c.first);
        EXPECT_EQ(result.Value.Data[1], c.second);
        EXPECT_EQ(result.Value.Channels[0].Name, c.firstName);
        EXPECT_EQ(result.Value.Freq, c.freq);
    }
}

// The channel-line prefix is removed as a set of characters, as the files have always been read.
TEST(ChartFileTest, ChannelPrefixIsTrimmedAsCharacterSet)
{
    const auto result = ChartFile::ReadCsv(
        Gbk(QStringLiteral("通道配置: 道通A|2;B\r\nTime(sec),A,B\r\n0,1,2\r\n")));
    ASSERT_TRUE(result.Ok);
    EXPECT_EQ(result.Value.Channels[0].Name, QStringLiteral("A"));
    EXPECT_EQ(result.Value.Channels[0].YAxes, 2);
    EXPECT_EQ(result.Value.ChannelEntries,
              (std::vector<QString>{QStringLiteral("A|2"), QStringLiteral("B")}));
}

TEST(ChartFileTest, CsvReadsAtMost100000Lines)
{
    QByteArray bytes = Gbk(QStringLiteral("通道配置: A\r\nTime(sec),A\r\n"));
    for (int i = 0; i < 100004; ++i)
    {
        bytes += QByteArray::number(i) + ",1\r\n";
    }
    const auto result = ChartFile::ReadCsv(bytes);
    ASSERT_TRUE(result.Ok);
    EXPECT_EQ(result.Value.Data[0].size(), 99998u); // lines 3 to 100000
    EXPECT_EQ(result.Warnings, QStringList{ChartFile::kMaxLinesWarning});
    EXPECT_EQ(result.Value.MaxPoints, 99998);
}

TEST(ChartFileTest, LoadsTheGrfFixture)
{
    auto model = OscPlotViewModel::Create();
    const auto result =
        model->Load(QStringLiteral(VANTRIQ_SOURCE_DIR "/tests/data/two_curves.grf"));
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    ASSERT_TRUE(result.Config);
    EXPECT_EQ(result.Config->Freq(), 100);
    ASSERT_EQ(model->Channels().size(), 2u);
    EXPECT_EQ(model->Channels()[0]->Name(), QStringLiteral("位置"));
    EXPECT_EQ(model->Channels()[1]->Name(), QStringLiteral("Speed"));
    const auto& first = model->Channels()[0]->Points();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1].Ticks, 1000000);
    EXPECT_EQ(first[1].Value, -2.5);
    EXPECT_EQ(first[2].Value, 0.0); // "y" does not read: 0
    const auto& second = model->Channels()[1]->Points();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].Ticks, 5000000);
    EXPECT_EQ(second[1].Value, 1e-3);
}

struct DPlotCase
{
    const char* name;
    const char* text;
    bool ok;
    std::size_t curves;
};

TEST(ChartFileTest, ReadsOrRefusesDPlot)
{
    const DPlotCase cases[] = {
        {"good", "DPLOT v1.6\ndata\n1\n2\n0,1\n1,2\n 1    0\nA\nx\n0\n", true, 1},
        {"wrong first line", "DPLOT v1.7\ndata\n1\n2\n0,1\n1,2\n 1    0\nA\nx\n0\n", false, 0},
        {"wrong second line", "DPLOT v1.6\nDATA\n1\n1\n0,1\n 1    0\nA\nx\n0\n", false, 0},
        {"short tail", "DPLOT v1.6\ndata\n1\n2\n0,1\n1,2\n 1    0\nA\n", false, 0},
        {"ends after the points", "DPLOT v1.6\ndata\n1\n2\n0,1\n1,2\n", false, 0},
        {"more points than lines", "DPLOT v1.6\ndata\n1\n2000000000\n0,1\n", false, 0},
        {"more curves than lines", "DPLOT v1.6\ndata\n2000000000\n0\n 1    0\nA\nx\n0\n", false, 0},
        {"no curves", "DPLOT v1.6\ndata\n0\n0\n", false, 0},
        {"fewer than four lines", "DPLOT v1.6\ndata\n1\n", false, 0},
        {"a short point line keeps the group unread", "DPLOT v1.6\ndata\n1\n2\n0,1\n5\nend\n", true,
         1},
        // A negative count used to read as an empty curve without a word.
        {"a negative point count", "DPLOT v1.6\ndata\n1\n-3\n 1    0\nA\nx\n0\n", false, 0},
        {"a negative count of the second curve",
         "DPLOT v1.6\ndata\n2\n1\n0,1\n 1    0\nA\nx\n-1\n 1    0\nB\nx\n0\n", false, 0},
    };
    for (const DPlotCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = ChartFile::ReadDPlot(Crlf(c.text));
        ASSERT_EQ(result.Ok, c.ok) << result.Error.toStdString();
        EXPECT_EQ(result.Error.isEmpty(), c.ok);
        EXPECT_EQ(result.Value.Data.size(), c.curves);
    }
}

// The DPlot reader had no point limit: millions of points loaded on the UI thread. Like the csv
// reader it keeps the first points of a curve and says what it left out; the curve after it is
// still found.
TEST(ChartFileTest, DPlotCurvesStopAtThePointLimitAndSaySo)
{
    const int limit = ChartFile::kMaxDPlotPoints;
    const int extra = 2500;
    QByteArray text = "DPLOT v1.6\r\ndata\r\n2\r\n" + QByteArray::number(limit + extra) + "\r\n";
    for (int i = 0; i < limit + extra; ++i)
    {
        text += QByteArray::number(i) + ",1\r\n";
    }
    text += " 1    0\r\nA\r\nx\r\n2\r\n0,5\r\n1,6\r\n 1    0\r\nB\r\nx\r\n0\r\n";
    const auto result = ChartFile::ReadDPlot(text);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    ASSERT_EQ(result.Value.Data.size(), 2u);
    EXPECT_EQ(result.Value.Data[0].size(), static_cast<std::size_t>(limit));
    EXPECT_EQ(result.Value.Data[0].back().first, limit - 1.0);
    EXPECT_EQ(result.Value.Data[1].size(), 2u);
    EXPECT_EQ(result.Value.Names, (std::vector<QString>{QStringLiteral("A"), QStringLiteral("B")}));
    ASSERT_EQ(result.Warnings.size(), 1);
    EXPECT_TRUE(result.Warnings[0].startsWith(ChartFile::kMaxLinesWarning));
    EXPECT_TRUE(result.Warnings[0].contains(QString::number(limit + extra)));
    EXPECT_TRUE(result.Warnings[0].contains(QString::number(extra)));
}

TEST(ChartFileTest, LoadDispatchesOnFirstLineAndExtension)
{
    QTemporaryDir dir;
    const QByteArray dplot = Crlf("DPLOT v1.6\ndata\n1\n1\n0,1\n 1    0\nA\nx\n0\n");
    const QByteArray csv = Crlf("Time(sec),A\n0,1\n");
    struct
    {
        const char* file;
        QByteArray bytes;
        bool ok;
    } cases[] = {
        {"a.grf", dplot, true},
        {"b.GRF", dplot, true},
        {"c.grf", csv, false}, // neither DPlot nor .csv
        {"d.csv", "\xEF\xBB\xBF" + csv, true},
        {"e.csv", dplot, false}, // read as csv: numbers before any header
        {"f.txt", csv, false},
        {"g.csv", QByteArray(), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(WriteFile(path, c.bytes));
        auto model = Model({{{0, 7}}}, {Channel(QStringLiteral("Before"))});
        const auto result = model->Load(path);
        EXPECT_EQ(result.Ok, c.ok) << result.Error.toStdString();
        if (c.ok)
        {
            EXPECT_FALSE(model->Channels().empty());
            continue;
        }
        // A refused file leaves the chart as it was.
        EXPECT_FALSE(result.Error.isEmpty());
        ASSERT_EQ(model->Channels().size(), 1u);
        EXPECT_EQ(model->Channels()[0]->Name(), QStringLiteral("Before"));
        EXPECT_EQ(model->Channels()[0]->Points().size(), 1u);
    }
    auto model = OscPlotViewModel::Create();
    EXPECT_FALSE(model->Load(dir.filePath(QStringLiteral("missing.csv"))).Ok);
}

TEST(ChartFileTest, SplitCellsFollowsQuotes)
{
    const struct
    {
        QString line;
        QStringList cells;
    } cases[] = {
        {QStringLiteral("a,b"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral(""), {QString()}},
        {QStringLiteral("a,"), {QStringLiteral("a"), QString()}},
        {QStringLiteral("\"a,b\",c"), {QStringLiteral("a,b"), QStringLiteral("c")}},
        {QStringLiteral("\"a\"\"b\""), {QStringLiteral("a\"b")}},
        {QStringLiteral("\"open,x"), {QStringLiteral("open,x")}},
        {QStringLiteral("x\"y,z"), {QStringLiteral("x\"y"), QStringLiteral("z")}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ChartFile::SplitCells(c.line), c.cells) << c.line.toStdString();
        if (c.cells.size() == 1)
        {
            EXPECT_EQ(ChartFile::SplitCells(ChartFile::QuoteCell(c.cells[0])), c.cells);
        }
    }
}
