#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "../EngineWait.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/StepTestRun.h"
#include "drive/DriveSim.h"
#include "records/StepTest.h"
#include "stores/Motor_ParamManager.h"

// The step test against the simulated drive on a line that garbles replies: each run either
// goes through all its passes or ends with a logged reason, never waiting at a step for good.

namespace {

using drivesim::DriveSim;
using drivesim::Options;
using namespace std::chrono_literals;

int LoggedCount(const QString& text)
{
    const QStringList lines = Global::LogLines().Lines();
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); }));
}

class StepTestLineSimTest : public ::testing::Test
{
protected:
    StepTestLineSimTest()
    {
        // The engine's own clock: the polls that bring the position back run as they would.
        driver.OnStateChanged.Add([this](EVMODE mode, const QVariant& data) {
            if (mode == EVMODE::COMMSTA && data.toBool())
            {
                linkUps.fetch_add(1);
            }
        });
        // The definitions the main window loads before it connects.
        Motor_ParamManager store(QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
        store.OpenSQLite();
        driver.ParamManager().set_Items(store.Items());
        driver.ParamManager().set_SDOs(store.SDOs());
        driver.ParamManager().set_Dicts(store.Dicts());
    }
    ~StepTestLineSimTest() override { driver.Close(); }

    std::atomic<int> linkUps{0};
    Motor_Driver driver;
    std::unique_ptr<DriveSim> sim;
};

TEST_F(StepTestLineSimTest, UnderOnePercentGarbleEveryRunEndsItsPassesOrSaysWhy)
{
    // Three short steps, two passes; holds of 0.2 s.
    constexpr double kHoldSec = 0.2;
    constexpr int kSteps = 3;
    constexpr int kPasses = 2;
    // A few runs here; VANTRIQ_GARBLE_RUNS=20 makes the longer campaign by hand.
    const int runs = std::max(1, qEnvironmentVariableIntValue("VANTRIQ_GARBLE_RUNS"));
    int completed = 0;
    int explained = 0;
    for (int seed = 1; seed <= (runs > 1 ? runs : 3); ++seed)
    {
        SCOPED_TRACE(seed);
        Options options;
        options.GarbleRate = 0.01;
        options.Seed = static_cast<std::uint32_t>(seed);
        sim = std::make_unique<DriveSim>(options);
        const std::string path = sim->Start();
        ASSERT_FALSE(path.empty()) << sim->LastError();
        const int ups = linkUps.load();
        ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None));
        ASSERT_TRUE(WaitUntil([&] { return linkUps.load() > ups; }));
        // The position mode, as the run panel's mode box sets it before a step test.
        // Its reply may be the one garbled: the drive's own mode tells.
        driver.SDO_SetRunMode(TRYRUN_MODE::位置模式);
        ASSERT_TRUE(WaitUntil([&] {
            const std::optional<drivesim::SimMotor> motor = sim->Motor(drivesim::kDefaultDeviceId);
            return motor && motor->RunMode == static_cast<int>(TRYRUN_MODE::位置模式);
        }));

        StepTest model;
        model.TryParse(QStringLiteral("0.3,0.2\r\n-0.3,0.2\r\n0.1,0.2\r\n"));
        model.set_Repeat(false);
        model.set_RepCount(kPasses);
        StepTestRun run(model, StepRig::DriverRig(driver));
        const int faults = LoggedCount(StepTestRun::kFaultText);
        const int losses = LoggedCount(StepTestRun::kLinkLostText);
        const int blind = LoggedCount(StepTestRun::kNoPositionText);
        model.set_Start(true);
        std::atomic<bool> ended{false};
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(run.Begin([&ended] { ended.store(true); }));
        // Travel at the drive's trajectory speed is well under a second a step; the bound adds
        // the holds, the loss time and room for a loaded machine.
        const auto bound = std::chrono::milliseconds(
            static_cast<int>(kSteps * kPasses * (kHoldSec + 1.0) * 1000.0) +
            Motor_Driver::kLinkLossMs + 20000);
        const bool endedInTime = WaitUntil([&] { return ended.load(); }, bound);
        EXPECT_TRUE(endedInTime) << "the run stalled";
        run.Stop();
        run.Join();
        const bool allPasses = model.CurNum() >= kPasses;
        // The log line reaches the list through the event loop.
        const bool saidWhy =
            !allPasses && WaitUntil(
                              [&] {
                                  return LoggedCount(StepTestRun::kFaultText) > faults ||
                                         LoggedCount(StepTestRun::kLinkLostText) > losses ||
                                         LoggedCount(StepTestRun::kNoPositionText) > blind;
                              },
                              5s);
        EXPECT_TRUE(allPasses || saidWhy) << "passes " << model.CurNum();
        std::cout << "run " << seed << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - began)
                         .count()
                  << " ms, "
                  << (allPasses ? "all passes"
                      : saidWhy ? "ended with its reason"
                                : "?")
                  << ", " << sim->GetCounters().FramesGarbled << " replies garbled\n";
        completed += allPasses ? 1 : 0;
        explained += !allPasses && saidWhy ? 1 : 0;
        driver.Close();
    }
    std::cout << "garbled step tests: " << completed << " ran all passes, " << explained
              << " ended with their reason\n";
}

} // namespace
