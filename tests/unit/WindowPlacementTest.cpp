#include <gtest/gtest.h>

#include "core/WindowPlacement.h"

namespace {
struct ParseCase
{
    const char* name;
    QString text;
    QSize largest;
    std::optional<QRect> geometry;
    bool maximize;
};

class WindowPlacementParseTest : public ::testing::TestWithParam<ParseCase>
{};

TEST_P(WindowPlacementParseTest, ClampsToTheLargestSize)
{
    const ParseCase& c = GetParam();
    const WindowPlacement::Placement placement = WindowPlacement::Parse(c.text, c.largest);
    EXPECT_EQ(placement.Geometry, c.geometry);
    EXPECT_EQ(placement.Maximize, c.maximize);
}

const QSize kFullHd{1920, 1080};

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPlacementParseTest,
    ::testing::Values(ParseCase{"FirstStartDefault", WindowPlacement::kDefaultText, kFullHd,
                                QRect(0, 0, 800, 480), false},
                      ParseCase{"OffScreenAndTooWide", QStringLiteral("5000,20,3000,900,Normal"),
                                kFullHd, QRect(0, 20, 1920, 900), false},
                      ParseCase{"MaximizedKeepsNormalGeometry",
                                QStringLiteral("100,50,1024,700,Maximized"), kFullHd,
                                QRect(100, 50, 1024, 700), true},
                      ParseCase{"NegativeSizeBecomesLargest", QStringLiteral("10,10,-5,-5,Normal"),
                                kFullHd, QRect(10, 10, 1920, 1080), false},
                      ParseCase{"EdgeValuesStay", QStringLiteral("1920,1080,1920,1080,Normal"),
                                kFullHd, QRect(1920, 1080, 1920, 1080), false},
                      ParseCase{"NotANumberIsZero", QStringLiteral("a,7,b,300,Normal"), kFullHd,
                                QRect(0, 7, 0, 300), false},
                      ParseCase{"SmallScreen", QStringLiteral("900,100,1024,700,Normal"),
                                QSize(800, 600), QRect(0, 100, 800, 600), false},
                      ParseCase{"FourPartsAreEnough", QStringLiteral("1,2,640,480"), kFullHd,
                                QRect(1, 2, 640, 480), false},
                      ParseCase{"TooFewPartsKeepGeometry", QStringLiteral("Maximized"), kFullHd,
                                std::nullopt, true},
                      ParseCase{"Empty", QString(), kFullHd, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FormatCase
{
    const char* name;
    WindowPlacement::State state;
    QRect geometry;
    QString stored;
    std::optional<QString> text;
};

class WindowPlacementFormatTest : public ::testing::TestWithParam<FormatCase>
{};

TEST_P(WindowPlacementFormatTest, GivesTheStoredText)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(WindowPlacement::Format(c.state, c.geometry, c.stored), c.text);
}

using State = WindowPlacement::State;

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPlacementFormatTest,
    ::testing::Values(FormatCase{"Normal", State::Normal, QRect(100, 50, 1024, 700), QString(),
                                 QStringLiteral("100,50,1024,700,Normal")},
                      FormatCase{"NegativePosition", State::Normal, QRect(-8, -8, 800, 480),
                                 QString(), QStringLiteral("-8,-8,800,480,Normal")},
                      FormatCase{"MaximizedKeepsStoredGeometry", State::Maximized,
                                 QRect(0, 0, 1920, 1080), QStringLiteral("100,50,1024,700,Normal"),
                                 QStringLiteral("100,50,1024,700,Maximized")},
                      FormatCase{"MaximizedWithNothingStored", State::Maximized,
                                 QRect(0, 0, 1920, 1080), QString(),
                                 QStringLiteral("-1,-1,800,480,Maximized")},
                      FormatCase{"MaximizedTwice", State::Maximized, QRect(0, 0, 1920, 1080),
                                 QStringLiteral("100,50,1024,700,Maximized"),
                                 QStringLiteral("100,50,1024,700,Maximized")},
                      FormatCase{"MinimizedStoresNothing", State::Minimized, QRect(0, 0, 10, 10),
                                 QStringLiteral("100,50,1024,700,Normal"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A new tool window against its owner's tool bar: the frame clears the bar, lies on the screen
// where it can and is no larger than the page asks for.
struct ToolWindowCase
{
    const char* name;
    QSize wanted;
    QSize minimum;
    QRect owner;
    QRect available;
    QRect geometry;
};

class WindowPlacementToolWindowTest : public ::testing::TestWithParam<ToolWindowCase>
{};

// The main window's tool bar lies 35 below its top and 5 in from its left edge, 50 high.
QRect BarOf(const QRect& owner)
{
    return QRect(owner.left() + 5, owner.top() + 35, owner.width() - 10, 50);
}

const QMargins kFrame{2, 22, 2, 2};
const QRect kLaptop{0, 0, 1366, 768};
const QRect kSmall{0, 0, 800, 600};
const QRect kMainAtOrigin{0, 0, 800, 480};

TEST_P(WindowPlacementToolWindowTest, KeepsTheBarInSight)
{
    const ToolWindowCase& c = GetParam();
    const QRect bar = BarOf(c.owner);
    const QRect geometry =
        WindowPlacement::ToolWindowGeometry(c.wanted, c.minimum, c.owner, bar, c.available, kFrame);
    EXPECT_EQ(geometry, c.geometry);
    const QRect frame = geometry.marginsAdded(kFrame);
    EXPECT_FALSE(frame.intersects(bar)) << "the frame covers the bar";
    EXPECT_TRUE(geometry.width() <= c.wanted.width() || geometry.width() == c.minimum.width());
    EXPECT_TRUE(geometry.height() <= c.wanted.height() || geometry.height() == c.minimum.height());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPlacementToolWindowTest,
    ::testing::Values(
        // 93 = the bar's bottom (84) + 1 + the gap; the frame's title above the window.
        ToolWindowCase{"FitsWholeBelowTheBar",
                       {800, 600},
                       {200, 100},
                       kMainAtOrigin,
                       kLaptop,
                       QRect(2, 93 + 22, 800, 600)},
        ToolWindowCase{"CentredOnTheOwner",
                       {420, 550},
                       {200, 100},
                       QRect(300, 0, 800, 480),
                       kLaptop,
                       QRect(300 + 400 - 212 + 2, 115, 420, 550)},
        ToolWindowCase{"ShrinksOnASmallScreen",
                       {1000, 600},
                       {200, 100},
                       kMainAtOrigin,
                       kSmall,
                       QRect(2, 115, 796, 600 - 93 - 24)},
        ToolWindowCase{"GoesAboveALowBar",
                       {420, 550},
                       {200, 100},
                       QRect(100, 600, 800, 480),
                       kLaptop,
                       QRect(290, 635 - 8 - 574 + 22, 420, 550)},
        ToolWindowCase{"ShrinksAboveALowBar",
                       {800, 700},
                       {200, 100},
                       QRect(0, 600, 800, 168),
                       kLaptop,
                       QRect(2, 22, 800, 635 - 8 - 24)},
        // Too tall for either room: the minimum stays, below the bar, past the screen's bottom.
        ToolWindowCase{"KeepsItsMinimumBelowTheBar",
                       {800, 600},
                       {200, 560},
                       kMainAtOrigin,
                       kSmall,
                       QRect(2, 115, 796, 560)},
        ToolWindowCase{"PulledBackFromTheRightEdge",
                       {500, 300},
                       {200, 100},
                       QRect(1000, 0, 800, 480),
                       kLaptop,
                       QRect(1366 - 504 + 2, 115, 500, 300)},
        ToolWindowCase{"WiderThanTheScreenStartsAtItsLeft",
                       {900, 300},
                       {1000, 100},
                       kMainAtOrigin,
                       kSmall,
                       QRect(2, 115, 1000, 300)},
        ToolWindowCase{"ASecondScreen",
                       {800, 600},
                       {200, 100},
                       QRect(1466, 100, 800, 480),
                       QRect(1366, 0, 1920, 1040),
                       QRect(1466, 193 + 22, 800, 600)}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
