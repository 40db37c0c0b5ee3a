#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include "DriveSimPage.h"

#include <chrono>

#include "ui/demarcate/Demarcate.h"
#include "ui/template/WinTemplate.h"

// The calibration page against the simulated drive: what the user sees, what the drive
// receives, and what the driver's link state is left at.
namespace {
using namespace std::chrono_literals;

constexpr int kShortTimeoutMs = 300;
// The drive's offset parameter (F32) as the table shows it after the calibration.
const QString kOffsetRowText = QStringLiteral("0.250000");

class DemarcateTest : public DriveSimPage
{
protected:
    void Open(int timeoutMs = Demarcate::kReplyTimeoutMs)
    {
        page = new Demarcate(driver, timeoutMs);
        window = std::make_unique<WinTemplate>(page, QStringLiteral("电角度标定"), 360, 400);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        if (page != nullptr)
        {
            EXPECT_TRUE(QTest::qWaitFor([this] { return !page->Calibrating(); }, kLongWaitMs));
        }
        window.reset();
        DriveSimPage::TearDown();
    }
    template <class T>
    T* Find(const char* name) const
    {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    bool Calibrate()
    {
        Find<QPushButton>("btnCliEncoder")->click();
        return QTest::qWaitFor([this] { return !page->Calibrating(); }, kLongWaitMs);
    }
    QString Shown() const { return Find<QLineEdit>("txbCalRet")->text(); }

    Demarcate* page = nullptr;
    std::unique_ptr<WinTemplate> window;
};

TEST_F(DemarcateTest, ACalibrationShowsProgressThenTheOffsetAndTheTimeItTook)
{
    drivesim::Options options;
    options.CalStepTime = 40ms;
    Connect(options);
    Open();
    Global::LogLines().Clear();
    Find<QPushButton>("btnCliEncoder")->click();
    // At work: the button is disabled, the bar runs busy and the box waits in white.
    EXPECT_TRUE(page->Calibrating());
    EXPECT_FALSE(Find<QPushButton>("btnCliEncoder")->isEnabled());
    EXPECT_EQ(Find<QProgressBar>("prbCal")->maximum(), 0);
    EXPECT_EQ(Shown(), Demarcate::kWaitText);
    EXPECT_EQ(page->ResultColour(), Demarcate::kWaitColour);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Title, QStringLiteral("电角度标定"));
    EXPECT_EQ(toasts[0].Message, QStringLiteral("标定时间较长，请耐心等候!"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page->Calibrating(); }, kLongWaitMs));

    // Drive 1 finds the offset 0.25 rad; the page shows its offset parameter read back.
    EXPECT_EQ(Shown(), kOffsetRowText);
    EXPECT_EQ(page->ResultColour(), Demarcate::kDoneColour);
    EXPECT_TRUE(Find<QLineEdit>("txbCalRet")->styleSheet().contains(QStringLiteral("#00ffff")));
    EXPECT_TRUE(Find<QPushButton>("btnCliEncoder")->isEnabled());
    EXPECT_GT(Find<QProgressBar>("prbCal")->maximum(), 0);
    ASSERT_EQ(toasts.size(), 2u);
    const QRegularExpression done(QStringLiteral("^电角度标定完成! \\d+\\.\\dsec$"));
    EXPECT_TRUE(done.match(toasts[1].Title).hasMatch()) << toasts[1].Title.toStdString();
    EXPECT_EQ(toasts[1].Message, QStringLiteral("反馈值: ") + kOffsetRowText);
    EXPECT_EQ(toasts[1].Kind, NotificationType::Information);
    EXPECT_TRUE(Logged(QStringLiteral("开始电角度标定 >>")));
    EXPECT_TRUE(Logged(toasts[1].Title));
    // The coefficient 0.05 as a little-endian float in bytes 4-7, to device 1 from host 0xFD.
    const std::vector<std::uint8_t> frame = {0x41, 0x54, 0x28, 0x07, 0xE8, 0x0C, 0x08, 0x00, 0x00,
                                             0x00, 0x00, 0xCD, 0xCC, 0x4C, 0x3D, 0x0D, 0x0A};
    EXPECT_EQ(Received(CANCOM_MODE::ENCODER_CAL), std::vector<std::vector<std::uint8_t>>{frame});
    EXPECT_FALSE(driver.IsCalibration());
}

TEST_F(DemarcateTest, WithoutAnOffsetParameterTheRepliedOffsetIsShownWithAtMostThreeDecimals)
{
    Connect();
    Open();
    driver.Data.MotorStatus.ElecOffsetRow.Set(nullptr);
    ASSERT_TRUE(Calibrate());
    EXPECT_EQ(Shown(), QStringLiteral("0.25"));
    EXPECT_EQ(page->ResultColour(), Demarcate::kDoneColour);
}

TEST_F(DemarcateTest, CoefficientsThatDoNotReadAreIgnoredSilently)
{
    Connect();
    Open();
    for (const char* text : {"abc", "", "0.05x", "NaN", "∞"})
    {
        SCOPED_TRACE(text);
        Global::LogLines().Clear();
        toasts.clear();
        Find<QLineEdit>("txbCalUq")->setText(QString::fromUtf8(text));
        Find<QPushButton>("btnCliEncoder")->click();
        EXPECT_FALSE(page->Calibrating());
        EXPECT_TRUE(Find<QPushButton>("btnCliEncoder")->isEnabled());
        EXPECT_TRUE(toasts.empty());
        EXPECT_FALSE(Logged(QStringLiteral("开始电角度标定")));
    }
    EXPECT_TRUE(Received(CANCOM_MODE::ENCODER_CAL).empty());
}

TEST_F(DemarcateTest, ATimeOutIsAFailureAndTheLinkTimeOutRestartsBeforePollingResumes)
{
    Connect();
    Open(kShortTimeoutMs);
    sim->SetSilent(true);
    std::vector<std::pair<bool, std::uint64_t>> flagChanges;
    QObject::connect(
        &driver, &ViewModelBase::PropertyChanged, &driver,
        [&](const QString& name, const QVariant& value) {
            if (name == QLatin1String("IsCalibration"))
            {
                if (value.toBool())
                {
                    // As if the last reply were long ago.
                    driver.LastReplyTick.store(1);
                }
                flagChanges.emplace_back(value.toBool(), driver.LastReplyTick.load());
            }
        },
        Qt::DirectConnection);
    ASSERT_TRUE(Calibrate());

    ASSERT_EQ(flagChanges.size(), 2u);
    EXPECT_TRUE(flagChanges[0].first);
    EXPECT_FALSE(flagChanges[1].first);
    EXPECT_EQ(flagChanges[1].second, kClockMs);
    EXPECT_EQ(Shown(), Demarcate::kTimedOutText);
    EXPECT_EQ(page->ResultColour(), Demarcate::kFailColour);
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_TRUE(toasts[1].Title.startsWith(Demarcate::kFailTitle));
    EXPECT_FALSE(toasts[1].Title.contains(QStringLiteral("完成")));
    EXPECT_EQ(toasts[1].Kind, NotificationType::Warning);
    EXPECT_TRUE(Find<QPushButton>("btnCliEncoder")->isEnabled());
}

TEST_F(DemarcateTest, AReplyLeftOverFromAnEarlierRunDoesNotEndTheNextOne)
{
    Connect();
    Open(kShortTimeoutMs);
    sim->SetSilent(true);
    // A late offset of an earlier run that timed out: raised, with nobody waiting.
    Motor_CmdEncoderCal& cal = driver.Data.CalInfo.Cal;
    cal.State.store(0);
    cal.Offset.store(9.5f);
    cal.Event.Set();
    ASSERT_TRUE(Calibrate());
    EXPECT_EQ(Shown(), Demarcate::kTimedOutText);
    EXPECT_FALSE(driver.IsCalibration());
}

TEST_F(DemarcateTest, AFaultTheDriveReportsIsShownAsAFailureWithItsText)
{
    Connect();
    Open(Demarcate::kReplyTimeoutMs);
    sim->SetSilent(true);
    Find<QPushButton>("btnCliEncoder")->click();
    // The drive answers the command, so the reading goes out only once the command is in: the
    // flag alone is set on the click, before the run has even begun to wait.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Received(CANCOM_MODE::ENCODER_CAL).empty(); },
                                kLongWaitMs));
    // A Hall reading with fault bits 0x05 and alarm 0x01 (type 5, state 1) from drive 1.
    const std::uint32_t id = (5u << 24 | 1u << 16 | 1u << 8 | 0xFDu) << 3 | 4u;
    sim->SendRaw({0x41, 0x54, static_cast<std::uint8_t>(id >> 24),
                  static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
                  static_cast<std::uint8_t>(id), 0x08, 0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0x05,
                  0x01, 0x0D, 0x0A});
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page->Calibrating(); }, kLongWaitMs));
    EXPECT_EQ(Shown(), QStringLiteral("霍尔故障: 0x05, 告警: 0x01"));
    EXPECT_EQ(page->ResultColour(), Demarcate::kFailColour);
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_TRUE(toasts[1].Title.startsWith(Demarcate::kFailTitle));
    EXPECT_EQ(toasts[1].Kind, NotificationType::Error);
    EXPECT_FALSE(driver.IsCalibration());
}

TEST_F(DemarcateTest, SetZeroIsSentAlsoWhileACalibrationRuns)
{
    drivesim::Options options;
    // Long enough that the calibration still runs when the zero has reached the drive.
    options.CalStepTime = 400ms;
    Connect(options);
    Open();
    Find<QPushButton>("btnCliEncoder")->click();
    ASSERT_TRUE(page->Calibrating());
    ASSERT_TRUE(Find<QPushButton>("btnZeroEncoder")->isEnabled());
    Find<QPushButton>("btnZeroEncoder")->click();
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return !Received(CANCOM_MODE::SET_ZERO).empty(); }, kLongWaitMs));
    const std::vector<std::uint8_t> frame = {0x41, 0x54, 0x30, 0x07, 0xE8, 0x0C, 0x08, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x0A};
    EXPECT_EQ(Received(CANCOM_MODE::SET_ZERO), std::vector<std::vector<std::uint8_t>>{frame});
    EXPECT_TRUE(page->Calibrating());
}

// A reopened "电角度标定" window (a second page) cannot start a calibration while the first one
// runs: it is refused with a notice and sends nothing, and the flag stays set until the first
// has ended; afterwards the second page starts its own.
TEST_F(DemarcateTest, ASecondPageCannotStartACalibrationWhileOneRuns)
{
    drivesim::Options options;
    // Long enough that the first calibration still runs when the second page is clicked.
    options.CalStepTime = 400ms;
    Connect(options);
    Open();
    auto* second = new Demarcate(driver);
    WinTemplate secondWindow(second, QStringLiteral("电角度标定"), 360, 400);
    secondWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&secondWindow));
    auto* secondButton = second->findChild<QPushButton*>(QStringLiteral("btnCliEncoder"));

    QTest::mouseClick(Find<QPushButton>("btnCliEncoder"), Qt::LeftButton);
    ASSERT_TRUE(page->Calibrating());
    EXPECT_TRUE(driver.IsCalibration());
    toasts.clear();
    QTest::mouseClick(secondButton, Qt::LeftButton);
    EXPECT_FALSE(second->Calibrating());
    EXPECT_TRUE(secondButton->isEnabled());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Title, Demarcate::kTitle);
    EXPECT_EQ(toasts[0].Message, Demarcate::kBusyText);
    EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);
    // The refused start leaves the flag of the run that goes on.
    EXPECT_TRUE(driver.IsCalibration());
    EXPECT_TRUE(page->Calibrating());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page->Calibrating(); }, kLongWaitMs));
    EXPECT_EQ(Received(CANCOM_MODE::ENCODER_CAL).size(), 1u);
    EXPECT_EQ(page->ResultColour(), Demarcate::kDoneColour);
    EXPECT_FALSE(driver.IsCalibration());

    // Once the first has ended, the second page starts its own.
    QTest::mouseClick(secondButton, Qt::LeftButton);
    EXPECT_TRUE(second->Calibrating());
    ASSERT_TRUE(QTest::qWaitFor([second] { return !second->Calibrating(); }, kLongWaitMs));
    EXPECT_EQ(Received(CANCOM_MODE::ENCODER_CAL).size(), 2u);
    EXPECT_FALSE(driver.IsCalibration());
}

TEST_F(DemarcateTest, AHiddenPageKeepsItsWidgetsAndCatchesUpWhenShown)
{
    drivesim::Options options;
    options.CalStepTime = 20ms;
    Connect(options);
    Open();
    Find<QPushButton>("btnCliEncoder")->click();
    window->hide();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page->Calibrating(); }, kLongWaitMs));
    EXPECT_EQ(page->ResultText(), kOffsetRowText);
    EXPECT_EQ(Shown(), Demarcate::kWaitText);
    EXPECT_FALSE(Find<QPushButton>("btnCliEncoder")->isEnabled());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(Shown(), kOffsetRowText);
    EXPECT_TRUE(Find<QPushButton>("btnCliEncoder")->isEnabled());
}
} // namespace
