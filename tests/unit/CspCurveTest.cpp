#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "CommaLocale.h"
#include "records/CspCurve.h"

namespace {

using Points = std::vector<std::pair<double, double>>;

Points Parsed(const std::string& text)
{
    Points out;
    for (const CspCurve::Point& p : CspCurve::Parse(QByteArray::fromStdString(text)))
    {
        out.emplace_back(p.Time, p.Position);
    }
    return out;
}

struct ParseCase
{
    const char* Name;
    std::string Text;
    Points Expected;
};

class CspCurveParseTest : public ::testing::TestWithParam<ParseCase>
{};

TEST_P(CspCurveParseTest, OnlyTheLinesThatReadBecomePoints)
{
    EXPECT_EQ(Parsed(GetParam().Text), GetParam().Expected) << GetParam().Name;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CspCurveParseTest,
    ::testing::Values(
        ParseCase{"header, blanks and a text field",
                  "Time,Position\r\n0,0.5\r\n\r\n0.01,abc\r\n0.02,1.5\r\n   \r\n",
                  {{0.0, 0.5}, {0.02, 1.5}}},
        ParseCase{"an empty middle field is dropped", "1.0,,2.0\n", {{1.0, 2.0}}},
        ParseCase{"further fields are ignored", "1,2,3,4\n", {{1.0, 2.0}}},
        ParseCase{"one field alone", "1.0\n1.0,\n,1.0\n", {}},
        ParseCase{"a byte-order mark before the first line",
                  "\xEF\xBB\xBF"
                  "0,1\n1,2\n",
                  {{0.0, 1.0}, {1.0, 2.0}}},
        ParseCase{
            "a byte-order mark before the header", "\xEF\xBB\xBFTime,Pos\n0,1\n", {{0.0, 1.0}}},
        ParseCase{"blanks around the numbers, signs and exponents",
                  " 0.5 , -1e-1 \n+2,3E0",
                  {{0.5, -0.1}, {2.0, 3.0}}},
        ParseCase{"positions that are no finite float are never sent",
                  "0,NaN\n1,Infinity\n2,-∞\n3,1e39\n4,nan\n5,1\n",
                  {{5.0, 1.0}}},
        ParseCase{"a time that is no number", "NaN,1\nx,1\n1,1\n", {{1.0, 1.0}}},
        ParseCase{"a comma-decimal text is no number here", "0;5,1\n\"0,5\",1\n", {}},
        ParseCase{"only the exact header start is skipped", "time,1\nTime,1\nTime ,1\n", {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.Name))
        {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

struct IntervalCase
{
    double T1;
    double T2;
    int Expected;
};

TEST(CspCurveTest, TheIntervalIsTheFirstStepInWholeMillisecondsTruncated)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kHuge = std::numeric_limits<double>::max();
    const IntervalCase cases[] = {
        {0.0, 0.004, 4},
        {0.1, 0.11, 9}, // just below 0.01 in double arithmetic
        {0.0, 0.0005, 0},
        {0.0, 0.02, 20},
        {0.5, 0.25, -250}, // back to back, as any interval of 0 or less
        {0.0, 1e12, std::numeric_limits<int>::max()},
        {0.0, -1e12, std::numeric_limits<int>::min()},
        {-kHuge, kHuge, std::numeric_limits<int>::max()},
        {kNaN, 1.0, 0},
    };
    for (const IntervalCase& c : cases)
    {
        EXPECT_EQ(CspCurve::IntervalMs(c.T1, c.T2), c.Expected) << c.T1 << " " << c.T2;
    }
}

TEST(CspCurveTest, AFileThatDoesNotExistGivesNothingAndAnEmptyOneNoPoints)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(CspCurve::Load(dir.filePath(QStringLiteral("missing.csv"))).has_value());
    const QString empty = dir.filePath(QStringLiteral("empty.csv"));
    QFile file(empty);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Time,Pos\r\n\r\n");
    file.close();
    const std::optional<std::vector<CspCurve::Point>> points = CspCurve::Load(empty);
    ASSERT_TRUE(points.has_value());
    EXPECT_TRUE(points->empty());
}

// The curve's numbers are read in the one fixed format under a decimal-comma locale (C, C++
// and Qt all switched), so times keep their fractions and the interval its milliseconds.
TEST(CspCurveTest, NumbersReadTheSameUnderADecimalCommaLocale)
{
    std::optional<CommaLocale> comma(std::in_place);
    if (!comma->Active())
    {
        GTEST_SKIP()
            << "the de_DE.UTF-8 locale is not installed (scripts/install-deps.sh makes it)";
    }
    const Points points = Parsed("Time,Position\r\n0,0.5\r\n0.004,-1.25\r\n0.008,1e-3\r\n"
                                 "0,008,2\r\n1.000,5\r\n");
    const int interval =
        points.size() >= 2 ? CspCurve::IntervalMs(points[0].first, points[1].first) : -1;
    comma.reset();
    // "0,008,2" is the fields 0, 008 and 2: the point (0, 8), never 0.008.
    EXPECT_EQ(points, (Points{{0.0, 0.5}, {0.004, -1.25}, {0.008, 1e-3}, {0.0, 8.0}, {1.0, 5.0}}));
    EXPECT_EQ(interval, 4);
}

} // namespace
