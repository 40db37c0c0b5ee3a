#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>

#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "DriveSimPage.h"
#include "core/TickMs.h"
#include "device/engine/StepTestRun.h"
#include "records/StepTest.h"
#include "ui/device/UcDevControl.h"
#include "ui/device/UcTestStep.h"

namespace {
constexpr int kPositionMode = 1;

// The panel against the simulated drive in position mode. The engine runs on the real clock, so
// its run-data poll refreshes the drive's position as it does at a machine.
class UcTestStepTest : public DriveSimPage
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousSettings = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(m_dir.filePath(QStringLiteral("settings.ini")));
        engineClock = [] { return TickMs(); };
        Connect();
        sim->UpdateMotor(kDrive, [](drivesim::SimMotor& m) { m.RunMode = kPositionMode; });
    }
    void TearDown() override
    {
        panel.reset();
        DriveSimPage::TearDown();
        Global::SetSettingsFileForTest(m_previousSettings);
    }

    // A shown panel whose list is [in] text.
    UcTestStep& Show(const QString& list, bool repeat, int count)
    {
        StepTest seed;
        seed.TryParse(list);
        seed.set_Repeat(repeat);
        seed.set_RepCount(count);
        seed.Save();
        panel = std::make_unique<UcTestStep>(driver);
        panel->resize(420, 360);
        panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        return *panel;
    }
    template <class T = QWidget>
    T* Child(const char* name) const
    {
        T* child = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QPushButton* Go() const { return Child<QPushButton>("btnGo"); }
    // Until the panel has handled the end (queued from the test's thread) the grid stays
    // closed to the pointer, so that is part of having ended.
    bool WaitEnded() const
    {
        return QTest::qWaitFor(
            [this] {
                return !panel->TestRunning() && Go()->text() == UcTestStep::kStartText &&
                       !Child("dtgStep")->testAttribute(Qt::WA_TransparentForMouseEvents);
            },
            kLongWaitMs);
    }
    // The position targets the drive received (SDO writes of 0x7013), in order.
    std::vector<float> Targets() const
    {
        std::vector<float> out;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            if (r.What == drivesim::Received::Kind::Frame && r.Type == 18 && r.Data[0] == 0x13 &&
                r.Data[1] == 0x70)
            {
                std::uint32_t bits = 0;
                for (int i = 3; i >= 0; --i)
                {
                    bits = bits << 8 | r.Data[4 + i];
                }
                out.push_back(std::bit_cast<float>(bits));
            }
        }
        return out;
    }
    int Resets() const
    {
        int n = 0;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            n += r.What == drivesim::Received::Kind::Frame && r.Type == 4 ? 1 : 0;
        }
        return n;
    }
    // The drive has received a reset (queued when the test ended, it is on its way).
    bool DriveReset() const
    {
        return QTest::qWaitFor([this] { return Resets() >= 1; }, kLongWaitMs);
    }
    // Waits until the drive sits on [in] target and the test has seen it (the step is held).
    bool WaitHolding(float target) const
    {
        const bool there = QTest::qWaitFor(
            [&] {
                const auto row = driver.Data.MotorStatus.MechPosRow.Get();
                return row && std::fabs(row->ValueF() - target) < 0.001;
            },
            kLongWaitMs);
        // The test looks once a pass.
        QTest::qWait(3 * StepTestRun::kPassMs);
        return there;
    }

    std::unique_ptr<UcTestStep> panel;
    QTemporaryDir m_dir;
    QString m_previousSettings;
};

TEST_F(UcTestStepTest, RunReachesEachTargetHoldsCountsPassesAndEnds)
{
    Show(QStringLiteral("0.3,0.2\r\n,0\r\n-0.2,0\r\n"), false, 2);
    EXPECT_EQ(Child<QRadioButton>("optCnt")->isChecked(), true);
    sim->ClearReceived();
    Go()->click();
    EXPECT_EQ(Go()->text(), UcTestStep::kStopText);
    EXPECT_TRUE(panel->stepTest->Start());
    EXPECT_TRUE(Child<QTableView>("dtgStep")->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(Targets(), (std::vector<float>{0.3f, -0.2f, 0.3f, -0.2f}));
    EXPECT_NEAR(sim->Motor(kDrive)->Position, -0.2f, 0.001f);
    EXPECT_EQ(panel->stepTest->CurNum(), 2.0);
    EXPECT_FALSE(panel->stepTest->Start());
    EXPECT_TRUE(DriveReset()) << "the drive is stopped at the end";
    EXPECT_FALSE(Child<QTableView>("dtgStep")->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_NE(Child<QTableView>("dtgStep")->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Started means saved: a new panel reads the same list.
    StepTest stored;
    stored.Load();
    EXPECT_EQ(stored.ToString(), panel->stepTest->ToString());
}

TEST_F(UcTestStepTest, FaultEndsTheTestWithItsLogLineAndResetsTheDrive)
{
    Show(QStringLiteral("0.4,0\r\n0.5,0\r\n"), true, 10);
    sim->ClearReceived();
    Go()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Targets().empty(); }, kLongWaitMs));
    driver.Data.MotorStatus.set_DevSta(DEV_STA::故障);
    ASSERT_TRUE(WaitEnded());
    EXPECT_TRUE(DriveReset());
    EXPECT_TRUE(Logged(StepTestRun::kFaultText));
    driver.Data.MotorStatus.set_DevSta(DEV_STA::停止);
}

// Each way a test is stopped from outside ends it at once, even in a one-hour hold, and sends
// no further target: the host's timed stop, the emergency stop of any window, the panel going.
TEST_F(UcTestStepTest, StopsFromOutsideEndTheTestAndMoveNothingMore)
{
    struct Case
    {
        const char* name;
        std::function<void(std::unique_ptr<UcTestStep>&)> stop;
    };
    const Case cases[] = {
        {"emergency stop", [](std::unique_ptr<UcTestStep>&) { StepTestRun::StopAll(); }},
        {"shutdown", [](std::unique_ptr<UcTestStep>&) { StepTestRun::StopAndJoinAll(); }},
        {"page goes", [](std::unique_ptr<UcTestStep>& p) { p.reset(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Show(QStringLiteral("0.6,3600\r\n-0.6,0\r\n"), true, 10);
        sim->ClearReceived();
        Go()->click();
        ASSERT_TRUE(WaitHolding(0.6f));
        c.stop(panel);
        if (panel)
        {
            ASSERT_TRUE(WaitEnded());
            EXPECT_FALSE(panel->stepTest->Start());
        }
        QTest::qWait(3 * StepTestRun::kPassMs);
        EXPECT_EQ(Targets(), std::vector<float>{0.6f});
        EXPECT_TRUE(DriveReset());
    }
}

// The button stops the test at once; a hold in progress finishes, and until the thread has
// ended the grid and the radio buttons take no pointer input and a new start is refused.
TEST_F(UcTestStepTest, ButtonStopLetsTheHoldFinishThenGivesTheControlsBack)
{
    Show(QStringLiteral("0.2,3\r\n-0.2,0\r\n"), true, 10);
    sim->ClearReceived();
    Go()->click();
    ASSERT_TRUE(WaitHolding(0.2f));
    Go()->click();
    EXPECT_EQ(Go()->text(), UcTestStep::kStartText);
    EXPECT_FALSE(panel->stepTest->Start());
    EXPECT_TRUE(panel->TestRunning());
    for (const char* name : {"dtgStep", "optRep", "optCnt"})
    {
        EXPECT_TRUE(Child(name)->testAttribute(Qt::WA_TransparentForMouseEvents)) << name;
    }
    Go()->click(); // refused while the hold runs
    EXPECT_EQ(Go()->text(), UcTestStep::kStartText);
    ASSERT_TRUE(WaitEnded());
    for (const char* name : {"dtgStep", "optRep", "optCnt"})
    {
        EXPECT_FALSE(Child(name)->testAttribute(Qt::WA_TransparentForMouseEvents)) << name;
    }
    EXPECT_EQ(Targets(), std::vector<float>{0.2f});
}

TEST_F(UcTestStepTest, SinglePositionAndTrajectorySendOnlyWhatReads)
{
    Show(QStringLiteral(""), true, 10);
    struct Case
    {
        const char* text;
        std::vector<float> sent;
    };
    const Case cases[] = {{"0.75", {0.75f}}, {"NaN", {}}, {"1e39", {}}, {"abc", {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        sim->ClearReceived();
        toasts.clear();
        panel->txbPos()->setText(QString::fromUtf8(c.text));
        Child<QPushButton>("btnSetPos")->click();
        // A target that does not read is refused aloud, not dropped in silence.
        EXPECT_EQ(toasts.size(), c.sent.empty() ? 1u : 0u);
        toasts.clear();
        if (c.sent.empty())
        {
            QTest::qWait(300); // time for a wrongly sent target to show up
        }
        else
        {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return Targets().size() >= c.sent.size(); }, kLongWaitMs));
        }
        EXPECT_EQ(Targets(), c.sent);
    }
    // The trajectory goes to the drive's objects 0x701C and 0x701D, which the shipped
    // definitions hold; the simulated drive keeps them as its servo parameters Traj_Vel and
    // Traj_Acc, so the motion follows.
    const auto trajWrites = [&] {
        std::vector<std::pair<int, float>> out;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            if (r.What == drivesim::Received::Kind::Frame && r.Type == 18 && r.Data[1] == 0x70 &&
                (r.Data[0] == 0x1C || r.Data[0] == 0x1D))
            {
                const std::uint32_t bits = r.Data[4] | r.Data[5] << 8 | r.Data[6] << 16 |
                                           static_cast<std::uint32_t>(r.Data[7]) << 24;
                out.emplace_back(0x7000 | r.Data[0], std::bit_cast<float>(bits));
            }
        }
        return out;
    };
    const auto driveServo = [&](const char* name) {
        double value = NAN;
        sim->UpdateMotor(kDrive, [&](drivesim::SimMotor& m) {
            if (const drivesim::SimParam* p = m.Params.FindServoByName(name))
            {
                value = p->Number();
            }
        });
        return value;
    };
    panel->txbTrajVel()->setText(QStringLiteral("7.5"));
    panel->txbTrajAcc()->setText(QStringLiteral("20"));
    sim->ClearReceived();
    driver.set_IsTrace(true);
    QTest::mouseClick(panel->btnSetTraj(), Qt::LeftButton);
    QTest::qWait(300);
    EXPECT_TRUE(trajWrites().empty()) << "nothing while a trace runs";
    driver.set_IsTrace(false);
    QTest::mouseClick(panel->btnSetTraj(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return trajWrites().size() >= 2; }, kLongWaitMs));
    EXPECT_EQ(trajWrites(), (std::vector<std::pair<int, float>>{{0x701C, 7.5f}, {0x701D, 20.0f}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return driveServo("Traj_Acc") == 20.0; }, kLongWaitMs));
    EXPECT_EQ(driveServo("Traj_Vel"), 7.5);
    EXPECT_TRUE(toasts.empty());

    // A value that does not read, or a table without one of the rows: a notice that says why,
    // and neither value is sent.
    struct Refusal
    {
        const char* vel;
        std::uint16_t dropped; // the row taken out of the table, or 0
        const char* says;
    };
    const Refusal refusals[] = {
        {"abc", 0, "速度(rad/s)"},
        {"1e39", 0, "速度(rad/s)"},
        {"7.5", UcTestStep::kTrajAccCode, "0x701D"},
        {"7.5", UcTestStep::kTrajVelCode, "0x701C"},
    };
    const Motor_ParameterSnapshot shipped = driver.ParamManager().SDOs();
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.says);
        auto sdos = std::make_shared<Motor_ParameterList>();
        std::copy_if(shipped->begin(), shipped->end(), std::back_inserter(*sdos),
                     [&](const Motor_ParameterPtr& row) { return row->Code() != r.dropped; });
        driver.ParamManager().set_SDOs(sdos);
        panel->txbTrajVel()->setText(QString::fromUtf8(r.vel));
        sim->ClearReceived();
        toasts.clear();
        QTest::mouseClick(panel->btnSetTraj(), Qt::LeftButton);
        QTest::qWait(300); // time for a wrongly sent value to show up
        EXPECT_TRUE(trajWrites().empty());
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_TRUE(toasts[0].Message.contains(QString::fromUtf8(r.says)))
            << toasts[0].Message.toStdString();
    }
    driver.ParamManager().set_SDOs(shipped);
}

// As hosted in the device control panel: the link-up fills the trajectory boxes from the drive's
// servo parameters, "设定" sends what the user typed, and the servo parameter read again holds it.
TEST_F(UcTestStepTest, HostedSetTrajectoryReachesTheDrivesTrajectory)
{
    UcDevControl host(driver);
    host.resize(460, 900);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    host.findChild<QComboBox*>(QStringLiteral("cboRunMode"))->setCurrentIndex(kPositionMode);
    driver.Data.FeedBack.set_RunMode(TRYRUN_MODE::位置模式);
    driver.OnStateChanged.Raise(EVMODE::COMMSTA, QVariant(true));
    UcTestStep& step = host.StepPanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return step.btnSetTraj()->isVisible(); }, kLongWaitMs));
    const std::shared_ptr<Motor_Parameter> vel = driver.Data.MotorStatus.TrajVelRow.Get();
    ASSERT_NE(vel, nullptr);
    EXPECT_EQ(step.txbTrajVel()->text(), vel->Value().value_or(QString()));
    EXPECT_TRUE(step.btnSetTraj()->isEnabled());

    step.txbTrajVel()->selectAll();
    QTest::keyClicks(step.txbTrajVel(), QStringLiteral("4.25"));
    sim->ClearReceived();
    toasts.clear();
    QTest::mouseClick(step.btnSetTraj(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Asked again until the drive's answer shows the new value.
            return driver.ReadParameter(vel, true) && vel->ValueF() == 4.25;
        },
        kLongWaitMs))
        << vel->Value().value_or(QString()).toStdString();
    EXPECT_TRUE(toasts.empty());
}
} // namespace
