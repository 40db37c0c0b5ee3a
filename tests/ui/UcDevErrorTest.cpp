#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "../EngineWait.h"
#include "device/engine/Motor_Driver.h"
#include "records/Motor_Status.h"
#include "ui/device/LampCheckBox.h"
#include "ui/device/UcDevError.h"
#include "ui/device/UcDevErrorEth.h"

// The warning and fault panel and the EtherCAT error panel: the event hand-off from any thread,
// the query parsing, the lamps a word or an error code lights, and the hidden panel's catch-up.
namespace {

std::vector<int> Lit(const std::vector<LampCheckBox*>& lamps)
{
    std::vector<int> lit;
    for (std::size_t i = 0; i < lamps.size(); ++i)
    {
        if (lamps[i]->isChecked())
        {
            lit.push_back(static_cast<int>(i));
        }
    }
    return lit;
}

std::vector<int> Range(int first, int last)
{
    std::vector<int> out;
    for (int i = first; i <= last; ++i)
    {
        out.push_back(i);
    }
    return out;
}

// Both panels as the main window builds them: the CAN panel first, both initialised and shown.
class UcDevErrorTest : public ::testing::Test
{
protected:
    UcDevErrorTest()
    {
        can.Init();
        eth.Init();
        can.show();
        eth.show();
    }

    Motor_Driver driver;
    UcDevError can{driver};
    UcDevErrorEth eth{driver};
};

TEST_F(UcDevErrorTest, InitBuildsOneLampPerTextAndNeverDuplicates)
{
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(can.WarningLamps().size(), 2U);
        ASSERT_EQ(can.FaultLamps().size(), 19U);
        ASSERT_EQ(eth.WarningLamps().size(), 2U);
        ASSERT_EQ(eth.FaultLamps().size(), 25U);
        can.Init();
        eth.Init();
    }
    EXPECT_EQ(can.WarningLamps()[1]->text(), QStringLiteral("板温度高"));
    EXPECT_EQ(can.WarningLamps()[0]->LitColor(), UcDevErrorBase::kWarningColor);
    EXPECT_EQ(can.FaultLamps()[18]->text(), QStringLiteral("过载故障8"));
    EXPECT_EQ(can.FaultLamps()[0]->LitColor(), UcDevErrorBase::kFaultColor);
    EXPECT_EQ(eth.FaultLamps()[10]->text(), QStringLiteral("过载 （瞬时最大负载）"));
    EXPECT_EQ(eth.FaultLamps()[0]->LitColor(), UcDevErrorBase::kFaultColor);
}

// The warning and fault sections stand 20 apart, and every lamp's caption starts 5 after its
// lamp: the caption's first drawn column, found in the lamp's own picture.
TEST_F(UcDevErrorTest, SectionsStandTwentyApartAndCaptionsFiveAfterTheirLamps)
{
    auto* warn = can.findChild<QWidget*>(QStringLiteral("pnlWarn"));
    auto* fault = can.findChild<QWidget*>(QStringLiteral("pnlFault"));
    ASSERT_NE(warn, nullptr);
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->geometry().top() - (warn->geometry().bottom() + 1), 20);

    // "|" draws a column at its very start: the caption's left edge.
    LampCheckBox lamp(QStringLiteral("|||"));
    lamp.resize(lamp.sizeHint());
    // Drawn over black without its ground: the lamp's outline and the caption show as light.
    QImage image(lamp.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    lamp.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const auto inked = [&image](int x) {
        for (int y = 0; y < image.height(); ++y)
        {
            if (qGray(image.pixel(x, y)) > 40)
            {
                return true;
            }
        }
        return false;
    };
    int lampEnd = 0;
    while (lampEnd < image.width() && (lampEnd < LampCheckBox::kLampSize || inked(lampEnd)))
    {
        ++lampEnd;
    }
    int captionStart = lampEnd;
    while (captionStart < image.width() && !inked(captionStart))
    {
        ++captionStart;
    }
    // Less the glyph's own bearing.
    EXPECT_EQ(captionStart - LampCheckBox::kLampSize -
                  lamp.fontMetrics().leftBearing(QLatin1Char('|')),
              5);
}

TEST(UcDevErrorParse, QueryTextsParseOrFail)
{
    struct Case
    {
        const char* text;
        std::optional<std::int32_t> value;
    };
    const Case cases[] = {
        {"", 0},
        {"0x1f", 0x1F},
        {"0X1F", 0x1F},
        {"0xFFFFFFFF", -1},
        {"0x00000000FF", 0xFF}, // leading zeros are not significant
        {"0x0x10", 0x10},       // every "0x" goes
        {"-1", -1},
        {"12.0", 12},
        {" 42 ", 42},
        {"42-", -42},
        {"+7", 7},
        {"1,234", 1234},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"12.5", std::nullopt},
        {"0x", std::nullopt},
        {"0x123456789", std::nullopt},
        {" 0x10", std::nullopt},
        {"0x 10", std::nullopt},
        {"0x-1", std::nullopt},
        {"0xG1", std::nullopt},
        {"1e3", std::nullopt},
        {"2147483648", std::nullopt},
        {"abc", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(UcDevErrorBase::ParseQuery(QString::fromUtf8(c.text)), c.value) << c.text;
    }
}

TEST_F(UcDevErrorTest, QueryShowsTheWordOrChangesNothing)
{
    struct Case
    {
        const char* text;
        const char* shown; // nullptr: the box keeps the typed text, the lamps stay
        std::vector<int> lit;
    };
    const Case cases[] = {
        {"0x1f", "0x0000001F", Range(0, 4)},
        {"0X1F", "0x0000001F", Range(0, 4)},
        {"", "0x00000000", {}},
        {"-1", "0xFFFFFFFF", Range(0, 18)},
        {"12.0", "0x0000000C", {2, 3}},
        {"12.5", nullptr, {2, 3}},
        {"0x", nullptr, {2, 3}},
        {"0x123456789", nullptr, {2, 3}},
        {" 0x10", nullptr, {2, 3}},
    };
    for (const Case& c : cases)
    {
        can.FaultBox()->setText(QString::fromUtf8(c.text));
        QTest::keyClick(can.FaultBox(), Qt::Key_Return);
        EXPECT_EQ(can.FaultBox()->text(), QString::fromUtf8(c.shown ? c.shown : c.text)) << c.text;
        EXPECT_EQ(Lit(can.FaultLamps()), c.lit) << c.text;
    }
    // The warning box, by its button: word 6 lights only bit 1 (bit 2 has no lamp).
    can.WarnBox()->setText(QStringLiteral("6"));
    QTest::mouseClick(can.findChild<QWidget*>(QStringLiteral("btnWarn")), Qt::LeftButton);
    EXPECT_EQ(can.WarnBox()->text(), QStringLiteral("0x00000006"));
    EXPECT_EQ(Lit(can.WarningLamps()), std::vector<int>{1});
    EXPECT_EQ(Lit(can.FaultLamps()), (std::vector<int>{2, 3})); // the other section stays
}

TEST_F(UcDevErrorTest, EthErrorCodeLightsExactlyItsLamp)
{
    struct Case
    {
        int slave;
        std::int32_t code;
        const char* shown;
        std::vector<int> lit;
    };
    const Case cases[] = {
        {2, 0x0220, "0x0220", {8}},  // 欠电压
        {1, 0x0010, "0x0010", {0}},  // first of the table
        {3, 0x0CE3, "0x0CE3", {24}}, // last of the table
        {2, 0, "0x0000", {}},        {4, 0x10220, "0x10220", {}},
        {1, -1, "0xFFFFFFFF", {}},   {1, 0x0221, "0x0221", {}},
    };
    for (const Case& c : cases)
    {
        eth.Timer_Tick(); // the hold of the previous report is over
        eth.Refresh2(c.slave, c.code);
        EXPECT_EQ(eth.FaultBox()->text(), QString::fromUtf8(c.shown)) << c.shown;
        EXPECT_EQ(eth.findChild<QLabel*>(QStringLiteral("slave"))->text(),
                  QStringLiteral("故障从站: slave") + QString::number(c.slave));
        EXPECT_EQ(Lit(eth.FaultLamps()), c.lit) << c.shown;
    }
    EXPECT_EQ(eth.FaultLamps()[8]->text(), QStringLiteral("欠电压"));
    ASSERT_EQ(eth.CodeCount(), 25);
    EXPECT_EQ(eth.Position(QStringLiteral("0x0010")), 1);
    EXPECT_EQ(eth.Position(QStringLiteral("0x0CE0")), 22);
    EXPECT_EQ(eth.Position(QStringLiteral("0x0CE3")), 25);

    // A query of decimal 3296 in the fault box: 0x0CE0 of slave 1.
    eth.Timer_Tick();
    eth.FaultBox()->setText(QStringLiteral("3296"));
    QTest::keyClick(eth.FaultBox(), Qt::Key_Enter);
    EXPECT_EQ(eth.FaultBox()->text(), QStringLiteral("0x0CE0"));
    EXPECT_EQ(eth.findChild<QLabel*>(QStringLiteral("slave"))->text(),
              QStringLiteral("故障从站: slave1"));
    EXPECT_EQ(Lit(eth.FaultLamps()), std::vector<int>{21});
    EXPECT_EQ(eth.FaultLamps()[21]->text(), QStringLiteral("EtherCAT 通信错误"));
}

TEST_F(UcDevErrorTest, WorkerThreadEventsReachBothPanelsInOrder)
{
    // The raiser never waits for the UI: it finishes before any report is shown.
    std::thread raiser([this] {
        driver.OnErrFlagUpdate.Raise(3, 0x0220);
        driver.OnErrFlagUpdate.Raise(0, 2);
        driver.OnErrFlagUpdate.Raise(5, 0x0CE0);
        driver.OnErrFlagUpdate.Raise(3, 0x0101);
        driver.OnErrFlagUpdate.Raise(0, 1); // replaces slave 0's report still waiting
    });
    raiser.join();
    EXPECT_EQ(can.FaultBox()->text(), QString());
    ASSERT_TRUE(WaitUntil([this] { return can.WarnBox()->text() == "0x00000001"; }));

    // The CAN panel: kind 0 is the warning word, any other kind the fault word, last one wins.
    EXPECT_EQ(can.FaultBox()->text(), QStringLiteral("0x00000101"));
    EXPECT_EQ(Lit(can.WarningLamps()), std::vector<int>{0});
    EXPECT_EQ(Lit(can.FaultLamps()), (std::vector<int>{0, 8}));

    // The EtherCAT panel shows the first report and holds it; the others wait in arrival order,
    // a slave's newer report in the place of its older one.
    const auto label = [this] { return eth.findChild<QLabel*>(QStringLiteral("slave"))->text(); };
    EXPECT_EQ(eth.FaultBox()->text(), QStringLiteral("0x0220"));
    EXPECT_EQ(label(), QStringLiteral("故障从站: slave3"));
    EXPECT_TRUE(eth.Holding());
    EXPECT_EQ(eth.Waiting(), 3U);
    const char* expected[][2] = {{"0x0001", "故障从站: slave0"},
                                 {"0x0CE0", "故障从站: slave5"},
                                 {"0x0101", "故障从站: slave3"}};
    for (const auto& e : expected)
    {
        eth.Timer_Tick();
        EXPECT_EQ(eth.FaultBox()->text(), QString::fromUtf8(e[0]));
        EXPECT_EQ(label(), QString::fromUtf8(e[1]));
    }
    EXPECT_EQ(Lit(eth.FaultLamps()), std::vector<int>{5});
    EXPECT_EQ(eth.Waiting(), 0U);
    eth.Timer_Tick();
    EXPECT_FALSE(eth.Holding()); // nothing left: the next report shows at once
    driver.OnErrFlagUpdate.Raise(7, 0x0210);
    EXPECT_EQ(eth.FaultBox()->text(), QStringLiteral("0x0210"));
}

TEST_F(UcDevErrorTest, UiThreadEventIsShownBeforeRaiseReturns)
{
    driver.OnErrFlagUpdate.Raise(1, 0x0220);
    EXPECT_EQ(can.FaultBox()->text(), QStringLiteral("0x00000220"));
    EXPECT_EQ(Lit(can.FaultLamps()), (std::vector<int>{5, 9}));
    EXPECT_EQ(eth.FaultBox()->text(), QStringLiteral("0x0220"));
}

TEST_F(UcDevErrorTest, HiddenPanelsKeepTheLastReportAndShowItWhenShown)
{
    can.hide();
    eth.hide();
    driver.OnErrFlagUpdate.Raise(1, 0x1);
    driver.OnErrFlagUpdate.Raise(2, 0x0220);
    driver.OnErrFlagUpdate.Raise(0, 1);
    EXPECT_EQ(can.FaultBox()->text(), QString());
    EXPECT_EQ(eth.FaultBox()->text(), QString());
    EXPECT_FALSE(eth.Holding());
    EXPECT_EQ(eth.Waiting(), 1U);

    can.show();
    eth.show();
    EXPECT_EQ(can.FaultBox()->text(), QStringLiteral("0x00000220"));
    EXPECT_EQ(can.WarnBox()->text(), QStringLiteral("0x00000001"));
    EXPECT_EQ(eth.FaultBox()->text(), QStringLiteral("0x0001"));
    EXPECT_EQ(eth.findChild<QLabel*>(QStringLiteral("slave"))->text(),
              QStringLiteral("故障从站: slave0"));
    EXPECT_EQ(eth.Waiting(), 0U);
}

} // namespace
