#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriveWire.h"
#include "MainWindowSystemFixture.h"
#include "device/engine/StepTestRun.h"
#include "device/ethercat/EthMotion.h"
#include "drive/SimTrace.h"
#include "osc/OSC_Config.h"
#include "records/StepTest.h"
#include "stores/Motor_ParamManager.h"
#include "stores/Motor_ParamManager_eth.h"
#include "ui/demarcate/DemarcateEth.h"
#include "ui/demarcate/DemarcateEth2.h"
#include "ui/device/UcDevControl.h"
#include "ui/device/UcServoParamEth.h"
#include "ui/device/UcTestCSP.h"
#include "ui/device/UcTestStep.h"
#include "ui/motioncontrol/MotionControl.h"
#include "ui/motioncontrol/MotionControlEth.h"
#include "ui/osc/OscSelParam.h"
#include "ui/template/WinTemplate.h"

// The emergency stop over the whole main window: for each operation that can be in flight and
// each moment it can be at when the user clicks "急停" (queued, waiting for the bus, in a pause,
// mid-sequence), what reaches the slaves and in what order, and what the page then says.
namespace {

// The stop's writes reach slave 1 within this much of the click: a margin that a loaded
// two-core machine keeps for a goal of 100 ms plus the one exchange in progress (the benchmark
// gives the real figure).
constexpr long long kStopBoundMs = 2000;
// A bus slowed to this much a call, so that an operation is still in flight when the stop comes.
constexpr int kSlowBusMs = 60;
// How long a row waits for a call to be held at the library's gate.
constexpr int kGateWaitMs = 10000;
// The velocity command object, which the motion panel's velocity buttons write.
constexpr int kVelocityIndex = 0x60FF;

// Words that say an operation went through; none of them may show once it was stopped.
const QStringList kDoneWords = {QStringLiteral("完成"), QStringLiteral("成功")};
// Words that say it was stopped.
const QStringList kStoppedWords = {QStringLiteral("急停"), QStringLiteral("中止"),
                                   QStringLiteral("停止"), QStringLiteral("失败")};

bool AnyContains(const QStringList& texts, const QStringList& words)
{
    return std::any_of(texts.begin(), texts.end(), [&](const QString& text) {
        return std::any_of(words.begin(), words.end(),
                           [&](const QString& word) { return text.contains(word); });
    });
}

class EmergencyStopSystemTest;

// One row: how the operation is started and brought to its moment, when it has ended, and
// whether its page has a text of its own that must say "stopped".
struct EthRow
{
    const char* Name;
    void (EmergencyStopSystemTest::*Arrange)();
    bool PageSaysStopped = true;
    // The link watch keeps making its rounds (else it is parked once the bus is up).
    bool Watch = false;
};

// The stop as slave 1 received it: where its three writes begin in the call log, and when.
struct StopSeen
{
    int First = -1;
    long long AtMs = 0;
};

void PrintTo(const EthRow& row, std::ostream* out)
{
    *out << row.Name;
}

class EmergencyStopSystemTest : public MainWindowSystemTest,
                                public ::testing::WithParamInterface<EthRow>
{
public:
    // ---- the rows' operations, each left at its moment ----

    // Slowed bus: the enable has written its shutdown and sits in its sequence.
    void MotionEnableMidSequence()
    {
        OpenMotion();
        m_sim.set_delay_ms(kSlowBusMs);
        Click(page, "btnRun");
        ASSERT_TRUE(
            WaitUntil([this] { return m_sim.CountCalls("sdo_iWrite 1 0x6040:00 6") >= 1; }));
    }

    // The bus is held by another (a read of a slowed bus): the enable waits for it.
    void MotionEnableWaitingForBus()
    {
        OpenMotion();
        HoldBus();
        Click(page, "btnRun");
        ASSERT_TRUE(WaitUntil([this] { return driver.EthMotionControl().CommandsPending() >= 1; }));
    }

    // Velocity commands on a slowed bus queued ahead of an enable: the first is on the bus.
    void MotionEnableQueued()
    {
        OpenMotion();
        m_sim.set_delay_ms(kSlowBusMs);
        for (int i = 0; i < 3; ++i)
        {
            Click(page, "btnSetVel1");
        }
        Click(page, "btnRun");
        ASSERT_TRUE(WaitUntil([this] { return !m_sim.Writes().empty(); }));
    }

    // Velocity commands queued after an enable that went through, behind the first, which is held
    // in the library until the stop waits for the bus: the rest are still queued when the stop
    // comes, however long a loaded machine takes between the clicks and the stop's.
    void VelocityCommandsQueued()
    {
        EnableMotion();
        m_sim.gate_write(1, kVelocityIndex, 1);
        for (int i = 0; i < 8; ++i)
        {
            Click(page, i % 2 == 0 ? "btnSetVel1" : "btnSetVel2");
        }
        ASSERT_EQ(m_sim.gate_wait_held(kGateWaitMs), 1);
        ASSERT_EQ(driver.EthMotionControl().CommandsPending(), 8);
        OpenGateOnceTheStopWaits(1, kVelocityIndex);
    }

    // A position ramp toward a far target, some steps written.
    void MotionRamp()
    {
        EnableMotion();
        ChooseRunMode(1);
        SetText("txbPos1", QStringLiteral("500"));
        SetText("txbPos2", QStringLiteral("0.1"));
        const int before = m_sim.CountCalls("sdo_iWrite 1 0x607A:00");
        Click(page, "btnSetPos2");
        ASSERT_TRUE(
            WaitUntil([&] { return m_sim.CountCalls("sdo_iWrite 1 0x607A:00") >= before + 2; }));
        ASSERT_TRUE(driver.EthMotionControl().RampRunning());
        // From here each exchange takes as long as on a real bus: a cycle of the simulated bus
        // (well under a millisecond) is shorter than the click's own way to the handler, so
        // "the one exchange under way" could not be told from the next cycle's.
        m_sim.set_delay_ms(kSlowBusMs);
    }

    // Back-and-forth, repeated without end, under way.
    void MotionBackForth()
    {
        EnableMotion();
        ChooseRunMode(2);
        // A short stroke: it turns round within the test.
        SetText("txbSinq1", QStringLiteral("0.05"));
        Click(page, "optRep");
        Click(page, "btnGo");
        ASSERT_TRUE(WaitUntil([this] { return driver.EthMotionControl().BackForthRunning(); }));
        ASSERT_TRUE(WaitUntil([this] { return m_sim.CountCalls("sdo_iWrite 1 0x60FF:00") >= 2; }));
    }

    // The calibration-mode page's enable waiting for a held bus.
    void CalibrationEnableWaitingForBus()
    {
        auto* cal = OpenCalibrationMode();
        ASSERT_NE(cal, nullptr);
        HoldBus();
        Click(page, "btnZeroEncoder");
        ASSERT_TRUE(WaitUntil([cal] { return cal->EnablesRunning() == 1; }));
        m_ended = [cal] { return cal->EnablesRunning() == 0; };
    }

    // A second press of the calibration-mode page's enable, queued behind the first on a slowed
    // bus.
    void CalibrationEnableQueued()
    {
        auto* cal = OpenCalibrationMode();
        ASSERT_NE(cal, nullptr);
        m_sim.set_delay_ms(kSlowBusMs);
        Click(page, "btnZeroEncoder");
        ASSERT_TRUE(WaitUntil([this] { return !m_sim.Writes().empty(); }));
        if (page->findChild<QAbstractButton*>(QStringLiteral("btnZeroEncoder"))->isEnabled())
        {
            Click(page, "btnZeroEncoder");
        }
        m_ended = [cal] { return cal->EnablesRunning() == 0; };
    }

    // The mode write of 0x00E0 in its pause after the shutdown.
    void CalibrationModeWriteInPause()
    {
        auto* cal = OpenCalibrationMode();
        ASSERT_NE(cal, nullptr);
        auto* combo = page->findChild<QComboBox*>(QStringLiteral("cboTest"));
        ASSERT_NE(combo, nullptr);
        ChooseInPopup(combo, 0);
        Click(page, "btnCliEncoder");
        ASSERT_TRUE(
            WaitUntil([this] { return m_sim.CountCalls("sdo_iWrite 1 0x6040:00 6") >= 1; }));
        ASSERT_TRUE(cal->Writing());
        m_ended = [cal] { return !cal->Writing(); };
    }

    // The zero-value writes to three slaves, the first written and the second under way: held
    // in the library until the stop waits for the bus (a slowed bus would hold the call log's
    // lock through each delay, so the moment could not be seen).
    void ZeroValueWrites()
    {
        auto* zero = OpenPage<DemarcateEth>("btnZeroEth", ToolPage::DemarcateEth);
        ASSERT_NE(zero, nullptr);
        page = zero;
        for (int slave = 1; slave <= kSlaves; ++slave)
        {
            TickSlave(zero, slave, true);
        }
        Click(zero, "btnCliEncoder");
        ASSERT_TRUE(WaitUntil([zero] { return !zero->Reading(); }));
        const auto gate = m_sim.gate_write;
        const auto held = m_sim.gate_wait_held;
        gate(2, DemarcateEth::kZeroWriteIndex, 1);
        Click(zero, "btnZeroEncoder");
        ASSERT_EQ(held(kGateWaitMs), 1);
        ASSERT_EQ(m_sim.CountCalls("sdo_iWrite 1 0x22D0"), 1);
        OpenGateOnceTheStopWaits(2, DemarcateEth::kZeroWriteIndex);
        m_doneText = QStringLiteral("零点记录完成!");
        m_ended = [zero] { return zero->WritesRunning() == 0; };
    }

    // "写入全部" over three slaves of rows whose set values differ, on a slowed bus.
    void WriteAllParameters()
    {
        QSemaphore lock(1);
        const std::atomic<bool> locked{false};
        Motor_ParamManager_eth shipped(lock, locked, QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
        ASSERT_TRUE(shipped.OpenSQLiteFunParam_eth(QString()));
        driver.ParamManagerEth().set_Items(shipped.Items());
        auto* params = OpenPage<UcServoParamEth>("btnParamEth", ToolPage::UcServoParamEth);
        ASSERT_NE(params, nullptr);
        page = params;
        for (int slave = 1; slave <= kSlaves; ++slave)
        {
            TickSlave(params, slave, true);
        }
        int marked = 0;
        for (const Motor_Parameter_ethPtr& row : *driver.ParamManagerEth().Items())
        {
            // Vendor rows only: none of them moves the motor.
            if (marked < 10 && !row->IsReadOnly() && row->sCode().startsWith(QStringLiteral("Pn")))
            {
                row->set_ValSet(QStringLiteral("1"));
                ++marked;
            }
        }
        ASSERT_GT(marked, 2);
        m_sim.set_delay_ms(kSlowBusMs);
        Click(params, "btnWriteAll");
        ASSERT_TRUE(WaitUntil([this] { return m_sim.CountCalls("sdo_") >= 3; }));
        m_ended = [params] { return !params->WriteAllRunning(); };
    }

    // A firmware run over three slaves whose downloads take long, the first one under way.
    void FirmwareRun()
    {
        Unlock();
        const QString image = m_files.filePath(QStringLiteral("servo_fw.efw"));
        {
            QFile file(image);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("EFW image");
        }
        m_sim.set_foe_dir(m_files.filePath(QStringLiteral("foe")).toLocal8Bit().constData());
        m_sim.set_foe_per_slave(1);
        factory.firmwareFile = image;
        factory.downloadMs = 1000;
        auto* ota = OpenPage<OtaEth>("btnFoeEth", ToolPage::OtaEth);
        ASSERT_NE(ota, nullptr);
        page = ota;
        for (int slave = 1; slave <= kSlaves; ++slave)
        {
            TickSlave(ota, slave, true);
        }
        Click(ota, "btnBrowse");
        QCoreApplication::processEvents();
        Click(ota, "btnStart");
        ASSERT_TRUE(WaitUntil([this] { return driver.EthLock.available() == 0; }));
        // The download under way finishes and says so; the run's closing line must not.
        m_doneText = QStringLiteral("升级成功！");
        m_doneWords = {};
        m_doneExact = true;
        m_ended = [ota] { return !ota->Running(); };
    }

    // 3 slaves, slave 1 enabled from the motion panel, slave 2 silenced: the watch's round
    // marks the link down.
    void SilentSlaveLinkDown()
    {
        EnableMotion();
        m_sim.set_silent(2, 1);
        const int cycles = driver.EthLink().WatchCycles();
        ASSERT_TRUE(WaitUntil([&] {
            return !driver.EthConnected.load() && driver.EthLink().WatchCycles() > cycles;
        }));
        m_pageSays = false;
    }

    // Slave 1 enabled from the motion panel, then "CAN通讯" in the connection window.
    void AfterCanLinkChosen()
    {
        EnableMotion();
        QWidget* comm = OpenPage<QWidget>("btnComm", ToolPage::Communication);
        ASSERT_NE(comm, nullptr);
        Click(comm, "btnCan");
        ASSERT_FALSE(driver.EthConnected.load());
        m_pageSays = false;
    }

    // The link watch's round over three slaves on a slowed bus.
    void WatchRoundOnSlowSlaves()
    {
        EnableMotion();
        m_sim.set_delay_ms(4 * kSlowBusMs);
        // A round that began on the slowed bus: its first read is done, two slaves are to come.
        const int rounds = m_sim.CountCalls("sdo_iRead 1 0x1018");
        ASSERT_TRUE(WaitUntil([&] { return m_sim.CountCalls("sdo_iRead 1 0x1018") > rounds + 1; }));
        m_pageSays = false;
    }

protected:
    void SetUp() override
    {
        MainWindowSystemTest::SetUp();
        ASSERT_TRUE(m_files.isValid());
        ConnectBus(!GetParam().Watch);
    }

    void TearDown() override
    {
        if (m_holder.joinable())
        {
            m_releaseHolder.store(true);
            m_holder.join();
        }
        if (m_gateOpener.joinable())
        {
            m_releaseHolder.store(true);
            m_gateOpener.join();
        }
        m_sim.set_delay_ms(0);
        MainWindowSystemTest::TearDown();
    }

    void OpenMotion()
    {
        page = OpenPage<MotionControlEth>("btnMoveEth", ToolPage::MotionControlEth);
        ASSERT_NE(page, nullptr);
        driver.EthMotionControl().SetTimeScaleForTest(0.2);
        m_doneText = EthMotion::kEnableDoneTitle;
        m_ended = [this] {
            return driver.EthMotionControl().CommandsPending() == 0 &&
                   !driver.EthMotionControl().RampRunning() &&
                   !driver.EthMotionControl().BackForthRunning();
        };
    }

    // Slave 1 enabled from the motion panel on a free bus (operation enabled, 15).
    void EnableMotion()
    {
        OpenMotion();
        auto* motion = static_cast<MotionControlEth*>(page);
        bool done = false;
        QObject::connect(motion, &MotionControlEth::EnableDone, motion, [&done] { done = true; });
        Click(page, "btnRun");
        ASSERT_TRUE(WaitUntil([&] { return done; }));
        ASSERT_EQ(m_sim.Object(1, 0x6040, 0), 15);
        // The enable's own "done" is history: only what comes after the stop counts.
        toasts.clear();
        Global::LogLines().Clear();
        m_sim.clear_calls();
    }

    DemarcateEth2* OpenCalibrationMode()
    {
        Unlock();
        auto* cal = OpenPage<DemarcateEth2>("btnZeroEth2", ToolPage::DemarcateEth2);
        page = cal;
        m_doneText = QStringLiteral("224");
        return cal;
    }

    // Opens the write gate on (slave, index) once the stop waits for the bus (or the test lets go).
    void OpenGateOnceTheStopWaits(int slave, int index)
    {
        const auto gate = m_sim.gate_write;
        m_gateOpener = std::thread([this, gate, slave, index] {
            while (!driver.EthAbortRequested() && !m_releaseHolder.load())
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            gate(slave, index, 0);
        });
    }

    // Another holder keeps the bus until the stop has been clicked (then it lets go).
    void HoldBus()
    {
        std::atomic_bool held{false};
        m_holder = std::thread([this, &held] {
            EthLockGuard guard(driver.EthLock);
            held.store(true);
            while (!m_releaseHolder.load())
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    }

    void ReleaseBus()
    {
        if (m_holder.joinable())
        {
            m_releaseHolder.store(true);
            m_holder.join();
        }
    }

    // Picks [in] index of the motion panel's run-mode combo through its own popup.
    void ChooseRunMode(int index)
    {
        auto* combo = page->findChild<QComboBox*>(QStringLiteral("cboRunMode"));
        ASSERT_NE(combo, nullptr);
        ChooseInPopup(combo, index);
        ASSERT_EQ(combo->currentIndex(), index);
    }

    void SetText(const char* name, const QString& text)
    {
        auto* box = page->findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr) << name;
        box->selectAll();
        QTest::keyClicks(box, text);
    }

    // The stop's three writes to slave 1 (target velocity, target torque, shutdown) in the call
    // log, from [in] from on.
    StopSeen FindStop(int from) const
    {
        const std::vector<SimControl::TimedCall> calls = m_sim.TimedCalls();
        for (size_t i = static_cast<size_t>(std::max(from, 0)); i + 2 < calls.size(); ++i)
        {
            if (calls[i].Line.rfind("sdo_iWrite 1 0x60FF:00 0 ", 0) == 0 &&
                calls[i + 1].Line.rfind("sdo_iWrite 1 0x6071:00 0 ", 0) == 0 &&
                calls[i + 2].Line.rfind("sdo_iWrite 1 0x6040:00 6 ", 0) == 0)
            {
                return {static_cast<int>(i), calls[i].AtMs};
            }
        }
        return {};
    }

    QWidget* page = nullptr;
    std::function<bool()> m_ended = [] { return true; };
    QString m_doneText;
    QStringList m_doneWords = kDoneWords;
    bool m_doneExact = false;
    bool m_pageSays = true;
    std::thread m_holder;
    // Opens a write held in the library once the stop waits for the bus.
    std::thread m_gateOpener;
    std::atomic_bool m_releaseHolder{false};
    QTemporaryDir m_files;
};

TEST_P(EmergencyStopSystemTest, TheStopReachesSlaveOneFirstAndNothingAskedBeforeItFollows)
{
    const EthRow& row = GetParam();
    m_pageSays = row.PageSaysStopped;
    (this->*row.Arrange)();
    if (HasFatalFailure())
    {
        return;
    }
    const QStringList shownBefore = TextsOf(page);
    // The call log stamps whole milliseconds: an exchange that ended before the click must not
    // share the click's millisecond, or it would count as one after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const long long clickedAt = ClickStop();
    ReleaseBus();

    // (a) The stop's writes are there, within the bound.
    StopSeen stop;
    ASSERT_TRUE(WaitUntil([&] {
        stop = FindStop(0);
        return stop.First >= 0;
    })) << "no stop reached slave 1";
    EXPECT_LE(stop.AtMs - clickedAt, kStopBoundMs)
        << "the stop reached slave 1 " << stop.AtMs - clickedAt << " ms after the click";
    // The slowed bus has served: what the operation still does runs at full speed.
    m_sim.set_delay_ms(0);

    // (b) Between the click and the stop's writes at most the one exchange that was under way
    // ended; once the operation has ended, nothing it asked for came after the stop's writes.
    const auto isWrite = [](const std::string& line) {
        return line.rfind("sdo_iWrite", 0) == 0 || line.rfind("sdo_uWrite", 0) == 0 ||
               line.rfind("firmware_update", 0) == 0;
    };
    {
        const std::vector<SimControl::TimedCall> timed = m_sim.TimedCalls();
        std::vector<std::string> between;
        for (int i = 0; i < stop.First; ++i)
        {
            if (timed[static_cast<size_t>(i)].AtMs >= clickedAt &&
                isWrite(timed[static_cast<size_t>(i)].Line))
            {
                between.push_back(timed[static_cast<size_t>(i)].Line);
            }
        }
        EXPECT_LE(between.size(), 1u)
            << "went out after the click, before the stop: " << ::testing::PrintToString(between);
    }
    ASSERT_TRUE(WaitUntil([&] {
        return m_ended() && window->EmergencyStopsRunning() == 0 && driver.EthLock.available() == 1;
    })) << "the operation did not end";
    ReleaseBus();
    const std::vector<std::string> calls = m_sim.Calls();
    for (size_t i = static_cast<size_t>(stop.First) + 3; i < calls.size(); ++i)
    {
        const std::string& line = calls[i];
        // A shutdown (the link's own rescan writes one to every slave) moves nothing.
        const bool shutdown = line.find(" 0x6040:00 6 -> ") != std::string::npos;
        EXPECT_FALSE(!shutdown && isWrite(line)) << "after the stop: " << line;
    }
    // Slave 1 stays shut down.
    EXPECT_EQ(m_sim.Object(1, 0x6040, 0), 6);

    // (c) The page says stopped, not done: in what it shows or tells now that it did not before
    // (its verdict comes queued after the operation's end).
    QStringList texts;
    const auto newTexts = [&] {
        texts = TextsOf(page);
        for (const QString& old : shownBefore)
        {
            texts.removeOne(old);
        }
        return !m_pageSays || AnyContains(texts, kStoppedWords);
    };
    WaitUntil(newTexts, std::chrono::seconds(5));
    if (!m_doneText.isEmpty())
    {
        EXPECT_FALSE(m_doneExact ? texts.contains(m_doneText) : AnyContains(texts, {m_doneText}))
            << texts.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_FALSE(AnyContains(texts, m_doneWords)) << texts.join(QLatin1Char('\n')).toStdString();
    if (m_pageSays)
    {
        EXPECT_TRUE(AnyContains(texts, kStoppedWords))
            << texts.join(QLatin1Char('\n')).toStdString();
    }
}

const EthRow kEthRows[] = {
    {"MotionEnableMidSequence", &EmergencyStopSystemTest::MotionEnableMidSequence},
    {"MotionEnableWaitingForBus", &EmergencyStopSystemTest::MotionEnableWaitingForBus},
    {"MotionEnableQueued", &EmergencyStopSystemTest::MotionEnableQueued},
    {"VelocityCommandsQueued", &EmergencyStopSystemTest::VelocityCommandsQueued},
    {"MotionRamp", &EmergencyStopSystemTest::MotionRamp},
    {"MotionBackForth", &EmergencyStopSystemTest::MotionBackForth},
    {"CalibrationEnableWaitingForBus", &EmergencyStopSystemTest::CalibrationEnableWaitingForBus},
    {"CalibrationEnableQueued", &EmergencyStopSystemTest::CalibrationEnableQueued},
    {"CalibrationModeWriteInPause", &EmergencyStopSystemTest::CalibrationModeWriteInPause},
    {"ZeroValueWrites", &EmergencyStopSystemTest::ZeroValueWrites},
    {"WriteAllParameters", &EmergencyStopSystemTest::WriteAllParameters},
    {"FirmwareRunOverThreeSlaves", &EmergencyStopSystemTest::FirmwareRun},
    {"SilentSlaveMarksTheLinkDown", &EmergencyStopSystemTest::SilentSlaveLinkDown, false, true},
    {"AfterCanLinkChosen", &EmergencyStopSystemTest::AfterCanLinkChosen, false},
    {"WatchRoundOnSlowSlaves", &EmergencyStopSystemTest::WatchRoundOnSlowSlaves, false, true},
};

INSTANTIATE_TEST_SUITE_P(EtherCat, EmergencyStopSystemTest, ::testing::ValuesIn(kEthRows),
                         [](const ::testing::TestParamInfo<EthRow>& info) {
                             return std::string(info.param.Name);
                         });

// ---- CAN ----

class CanStopSystemTest;

struct CanRow
{
    const char* Name;
    void (CanStopSystemTest::*Arrange)();
    // The first reset reaches the drive within this much of the click.
    long long BoundMs = kStopBoundMs;
    // Why the row cannot run yet, or null.
    const char* Pending = nullptr;
};

void PrintTo(const CanRow& row, std::ostream* out)
{
    *out << row.Name;
}

class CanStopSystemTest : public MainWindowSystemTest, public ::testing::WithParamInterface<CanRow>
{
public:
    // The position mode chosen through the run-mode combo's popup: in the switch's pause after
    // the position preset went out, before its own stop and the mode write.
    void ModeSwitchInItsPause()
    {
        OpenMotion();
        auto* combo = page->findChild<QComboBox*>(QStringLiteral("cboRunMode"));
        ASSERT_NE(combo, nullptr);
        if (combo->currentIndex() == kPositionIndex)
        {
            ChooseInPopup(combo, kPositionIndex + 1);
            ASSERT_TRUE(WaitUntil([this] { return control->ModeSwitchesPending() == 0; }));
        }
        const std::size_t presets = Count(IsPositionWrite);
        ChooseInPopup(combo, kPositionIndex);
        ASSERT_TRUE(WaitUntil([&] { return Count(IsPositionWrite) > presets; }));
        m_ended = [this] { return control->ModeSwitchesPending() == 0; };
    }

    // A step test in the hold of its first step (30 s).
    void StepTestInItsHold()
    {
        StepTest seed;
        seed.TryParse(QStringLiteral("0.6,30\r\n-0.6,0\r\n"));
        seed.Save();
        PositionMode();
        auto* step = page->findChild<UcTestStep*>();
        ASSERT_NE(step, nullptr);
        auto* go = step->findChild<QAbstractButton*>(QStringLiteral("btnGo"));
        ASSERT_NE(go, nullptr);
        QTest::mouseClick(go, Qt::LeftButton);
        // The first target reached the drive; the motor is put there, so the test holds.
        ASSERT_TRUE(WaitUntil([this] { return Count(IsPositionWrite) >= 1; }));
        // The test reads the position the run-data poll brings, which the debug switch holds
        // back; the poll's replies keep the link standing from here on.
        Global::SetIsDebug(false);
        sim->UpdateMotor(driver.DevID.load(), [](drivesim::SimMotor& m) { m.Position = 0.6f; });
        ASSERT_TRUE(WaitUntil([this] {
            const auto row = driver.Data.MotorStatus.MechPosRow.Get();
            return row && row->Value() && std::fabs(row->ValueF() - 0.6f) < 0.001f;
        }));
        // The test looks once a pass: by then it holds.
        QTest::qWait(3 * StepTestRun::kPassMs);
        m_ended = [step] { return !step->TestRunning(); };
    }

    void CurveStreamAt20Ms() { StreamCurve(2000, 20, 10); }
    void CurveStreamAt1000Ms() { StreamCurve(20, 1000, 2); }
    void MillionPointCurve() { StreamCurve(1000000, 10, 10); }

    // The curve test's "配置" dialog open while its curve streams.
    void ConfigDialogOpenDuringStream()
    {
        StreamCurve(2000, 20, 10);
        Click(csp, "btnConfig");
        ASSERT_TRUE(WaitUntil([] { return FindConfigDialog() != nullptr; }));
    }

protected:
    static constexpr int kPositionIndex = 1;

    void SetUp() override
    {
        MainWindowSystemTest::SetUp();
        LinkCanDrive();
        ASSERT_TRUE(m_files.isValid());
    }

    void TearDown() override
    {
        if (QWidget* dialog = FindConfigDialog())
        {
            dialog->close();
        }
        MainWindowSystemTest::TearDown();
        Global::SetIsDebug(false);
    }

    void OpenMotion()
    {
        auto* motion = OpenPage<MotionControl>("btnMoveCon", ToolPage::MotionControl);
        ASSERT_NE(motion, nullptr);
        page = motion;
        control = &motion->Control();
    }

    void PositionMode()
    {
        OpenMotion();
        auto* combo = page->findChild<QComboBox*>(QStringLiteral("cboRunMode"));
        ASSERT_NE(combo, nullptr);
        // Away and back, so the drive is switched whatever the combo showed when it opened.
        for (const int index : {kPositionIndex + 1, kPositionIndex})
        {
            if (combo->currentIndex() != index)
            {
                ChooseInPopup(combo, index);
            }
            ASSERT_TRUE(WaitUntil([this] { return control->ModeSwitchesPending() == 0; }));
        }
    }

    // A curve of [in] points loaded through "加载", streamed at [in] intervalMs, left once
    // [in] streamed positions reached the drive.
    void StreamCurve(int points, int intervalMs, int streamed)
    {
        const QString curve = m_files.filePath(QStringLiteral("curve.csv"));
        {
            QFile file(curve);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            QByteArray text("Time,Position\r\n");
            text.reserve(points * 20);
            for (int i = 0; i < points; ++i)
            {
                text += QByteArray::number(i * 0.01, 'f', 2) + ',' +
                        QByteArray::number(0.0001 * (i % 1000), 'f', 4) + "\r\n";
            }
            file.write(text);
        }
        PositionMode();
        auto* tabs = page->findChild<QTabWidget*>(QStringLiteral("tabPos"));
        ASSERT_NE(tabs, nullptr);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        csp = page->findChild<UcTestCSP*>();
        ASSERT_NE(csp, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(csp->window()));
        Click(csp, "btnLoad");
        AnswerFileDialog(curve);
        ASSERT_TRUE(WaitUntil([this] {
            return csp->findChild<QLabel*>(QStringLiteral("txbFile"))->text() ==
                   QStringLiteral("curve.csv");
        }));
        auto* interval = csp->findChild<QLineEdit*>(QStringLiteral("txbInvMs"));
        interval->selectAll();
        QTest::keyClicks(interval, QString::number(intervalMs));
        ChooseRecordedSignal();
        Click(csp, "btnStart");
        AnswerFileDialog(m_files.filePath(QStringLiteral("record.csv")));
        // The whole curve is queued before the first position goes out: a million points take
        // under a second in the plain build, but over a minute under ThreadSanitizer beside other
        // tests on two cores. The wait only tells "streaming" from "hung".
        ASSERT_TRUE(
            WaitUntil([&] { return Count(IsPositionWrite) >= static_cast<size_t>(streamed); },
                      std::chrono::minutes(5)));
        m_ended = [this] { return !csp->TestRunning(); };
    }

    // In the curve test's "配置" window: "配置1" through its popup, the first channel's signal
    // through the parameter picker its box opens (the position, which the drive traces), "确定".
    void ChooseRecordedSignal()
    {
        Click(csp, "btnConfig");
        ASSERT_TRUE(WaitUntil([] { return FindConfigDialog() != nullptr; }));
        QWidget* dialog = FindConfigDialog();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        auto* slotBox = dialog->findChild<QComboBox*>(QStringLiteral("cboCfg"));
        ASSERT_NE(slotBox, nullptr);
        ChooseInPopup(slotBox, 0);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("txbCh0"));
        ASSERT_NE(name, nullptr);
        QTest::mouseClick(name, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([] { return OscSelParam::PickerWindow() != nullptr; }));
        WinTemplate* pickerWindow = OscSelParam::PickerWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pickerWindow));
        auto* picker = qobject_cast<OscSelParam*>(pickerWindow->Panel());
        ASSERT_NE(picker, nullptr);
        OscParamButton* position = nullptr;
        for (OscParamButton* button : picker->Buttons())
        {
            if (button->Parameter()->Code() == drivesim::SimTrace::SignalCodes().front())
            {
                position = button;
            }
        }
        ASSERT_NE(position, nullptr) << "the picker offers no position";
        // Kept now: the picker's window and its buttons go once the choice is made.
        const QString chosen = position->DescText();
        ASSERT_FALSE(chosen.isEmpty());
        QTest::mouseClick(position, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([] { return OscSelParam::PickerWindow() == nullptr; }));
        ASSERT_EQ(name->text(), chosen);
        Click(dialog, "btnOK");
        ASSERT_TRUE(WaitUntil([] { return FindConfigDialog() == nullptr; }));
    }

    // Answers the file dialog that is open now with [in] path.
    static void AnswerFileDialog(const QString& path)
    {
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
            {
                dialog = qobject_cast<QFileDialog*>(w);
                if (dialog != nullptr && dialog->isVisible())
                {
                    return true;
                }
            }
            return false;
        }));
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    }

    static QWidget* FindConfigDialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
        {
            if (w->isVisible() && w->windowTitle() == UcTestCSP::kConfigTitle)
            {
                return w;
            }
        }
        return nullptr;
    }

    static bool IsPositionWrite(const drivesim::Received& r)
    {
        return r.Type == 18 && r.Data.size() >= 2 && r.Data[0] == 0x13 && r.Data[1] == 0x70;
    }

    std::size_t Count(bool (*what)(const drivesim::Received&)) const
    {
        std::size_t n = 0;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            n += r.What == drivesim::Received::Kind::Frame && what(r) ? 1 : 0;
        }
        return n;
    }

    QWidget* page = nullptr;
    UcDevControl* control = nullptr;
    UcTestCSP* csp = nullptr;
    std::function<bool()> m_ended = [] { return true; };
    QTemporaryDir m_files;
};

TEST_P(CanStopSystemTest, TheResetsReachTheDriveFirstAndNothingAskedBeforeThemFollows)
{
    const CanRow& row = GetParam();
    if (row.Pending != nullptr)
    {
        GTEST_SKIP() << row.Pending;
    }
    (this->*row.Arrange)();
    if (HasFatalFailure())
    {
        return;
    }
    const QStringList shownBefore = TextsOf(page);
    const long long clickedAt = ClickStop();

    // (a) The stop's first reset reached the drive within the bound.
    const auto resetsSince = [&] {
        std::vector<drivesim::Received> out;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            if (r.What == drivesim::Received::Kind::Frame && r.Type == 4 &&
                MsOf(r.Time) >= clickedAt)
            {
                out.push_back(r);
            }
        }
        return out;
    };
    ASSERT_TRUE(WaitUntil([&] { return resetsSince().size() >= 5; })) << "the stop's resets";
    const long long firstAt = MsOf(resetsSince().front().Time);
    EXPECT_LE(firstAt - clickedAt, row.BoundMs)
        << "the first reset reached the drive " << firstAt - clickedAt << " ms after the click";

    // (b) Once the operation has ended, no motion, run or write it asked for came after.
    ASSERT_TRUE(WaitUntil([&] { return m_ended() && window->EmergencyStopsRunning() == 0; }))
        << "the operation did not end";
    for (const drivesim::Received& r : sim->ReceivedLog())
    {
        if (r.What == drivesim::Received::Kind::Frame && MsOf(r.Time) > firstAt)
        {
            EXPECT_TRUE(r.Type != 1 && r.Type != 3 && r.Type != 18)
                << "after the stop, " << MsOf(r.Time) - firstAt
                << " ms after its first reset: " << drivewire::Wire{r.Type, r.Data};
        }
    }

    // (c) The page says nothing of a finished run.
    QStringList texts = TextsOf(page);
    for (const QString& old : shownBefore)
    {
        texts.removeOne(old);
    }
    EXPECT_FALSE(AnyContains(texts, kDoneWords)) << texts.join(QLatin1Char('\n')).toStdString();
}

const CanRow kCanRows[] = {
    {"ModeSwitchInItsPause", &CanStopSystemTest::ModeSwitchInItsPause},
    {"StepTestInItsHold", &CanStopSystemTest::StepTestInItsHold},
    {"CurveStreamAt20Ms", &CanStopSystemTest::CurveStreamAt20Ms},
    // The pace must wake on the stop: well before the next point would be due.
    {"CurveStreamAt1000Ms", &CanStopSystemTest::CurveStreamAt1000Ms, 800},
    {"MillionPointCurve", &CanStopSystemTest::MillionPointCurve},
    {"ConfigDialogOpenDuringStream", &CanStopSystemTest::ConfigDialogOpenDuringStream},
};

INSTANTIATE_TEST_SUITE_P(Can, CanStopSystemTest, ::testing::ValuesIn(kCanRows),
                         [](const ::testing::TestParamInfo<CanRow>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
