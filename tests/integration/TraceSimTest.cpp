#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../EngineWait.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "drive/SimTrace.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"

// The trace end to end: the engine configures and starts the simulated drive's trace over a
// pseudo-terminal, the chart model fills with the drive's signals, and the stop ends it.

namespace {

using drivesim::DriveSim;
using drivesim::Options;
using drivesim::SimTrace;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kRateHz = 500;
constexpr int kSamples = 600;
constexpr std::int64_t kTicksPerMs = 10000;

int SizeOf(DATA_TYPE type)
{
    switch (type)
    {
    case DATA_TYPE::U8:
        return 1;
    case DATA_TYPE::U64:
        return 8;
    default:
        return 4;
    }
}

class TraceSimTest : public ::testing::Test
{
protected:
    TraceSimTest()
    {
        driver.OnStateChanged.Add([this](EVMODE mode, const QVariant& data) {
            if (mode == EVMODE::COMMSTA && data.toBool())
            {
                linkUps.fetch_add(1);
            }
        });
    }
    ~TraceSimTest() override { driver.Close(); }

    // The servo rows of every signal the simulated drive streams; the description names the
    // row for the channel configuration.
    void SetUp() override
    {
        auto rows = std::make_shared<Motor_ParameterList>();
        for (int code : SimTrace::SignalCodes())
        {
            auto row = std::make_shared<Motor_Parameter>();
            const DATA_TYPE type = *SimTrace::SignalType(code);
            row->set_Code(static_cast<std::uint16_t>(code));
            row->set_Type(type);
            row->set_DataSize(SizeOf(type));
            row->set_Desc(QStringLiteral("sig%1").arg(code, 4, 16));
            rows->push_back(row);
        }
        items = rows;
        driver.ParamManager().set_Items(rows);
        driver.Data.OscPlot->NewLine(false, 6000);
    }

    bool Start(Options options = {})
    {
        sim = std::make_unique<DriveSim>(std::move(options));
        const std::string path = sim->Start();
        return !path.empty() &&
               driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                           SerialPort::StopBits::One, SerialPort::Parity::None) &&
               WaitUntil([this] { return linkUps.load() >= 1; }); // link initialisation over
    }

    // As the oscilloscope view does: bind the channels, configure, wait for the channel reply.
    bool Configure(const std::vector<QString>& channelNames)
    {
        config.CHP.assign(OSC_Config::kChannelCount, OSC_Channel{});
        for (std::size_t i = 0; i < channelNames.size(); ++i)
        {
            config.CHP[i].Name = channelNames[i];
        }
        config.GetParam(items.get());
        driver.Data.Trace.Prms.Set(config.Prms);
        return driver.TraceConfig(kRateHz, config.Codes, config.NeedBytes) && WaitUntil([this] {
                   return driver.Data.Trace.Text.Get().startsWith(
                       QStringLiteral("配置成功, 通道个数"));
               });
    }

    QString NameOf(int code) const { return QStringLiteral("sig%1").arg(code, 4, 16); }

    // Every point of every channel: the drive's signal of that channel's code at the point's
    // time, or a gap for an unbound channel. Returns the number of points checked.
    void ExpectSignals(const std::vector<int>& channelCodes)
    {
        const drivesim::SimMotor motor = *sim->Motor(drivesim::kDefaultDeviceId);
        const auto& channels = driver.Data.OscPlot->Channels();
        for (std::size_t i = 0; i < channelCodes.size(); ++i)
        {
            SCOPED_TRACE(i);
            const auto& points = channels[i]->Points();
            ASSERT_GE(points.size(), static_cast<std::size_t>(kSamples));
            for (const TimePoint& point : points)
            {
                if (channelCodes[i] == 0)
                {
                    ASSERT_FALSE(point.Value) << "an unbound channel shows a gap";
                    continue;
                }
                ASSERT_TRUE(point.Value) << "a bound channel has no gap";
                const double tSec = static_cast<double>(point.Ticks) / (1000.0 * kTicksPerMs);
                const double expected = *SimTrace::SignalValue(channelCodes[i], motor, tSec);
                ASSERT_NEAR(*point.Value, expected, 1e-5 * std::max(1.0, std::fabs(expected)))
                    << "at " << tSec << " s";
            }
        }
    }

    // The sample times of channel 0: consecutive, one period apart.
    void ExpectOnePeriodApart()
    {
        const auto& points = driver.Data.OscPlot->Channels()[0]->Points();
        std::vector<std::int64_t> steps;
        for (std::size_t k = 1; k < points.size(); ++k)
        {
            steps.push_back(points[k].Ticks - points[k - 1].Ticks);
        }
        ASSERT_FALSE(steps.empty());
        std::vector<std::int64_t> sorted = steps;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const std::int64_t period = 1000 * kTicksPerMs / kRateHz;
        EXPECT_EQ(sorted[sorted.size() / 2], period) << "median step";
        EXPECT_EQ(std::count(steps.begin(), steps.end(), period),
                  static_cast<std::ptrdiff_t>(steps.size()))
            << "no sample lost or repeated";
    }

    // Streams until kSamples reached the chart; returns the samples per second seen.
    double Stream()
    {
        OscPlotViewModel& plot = *driver.Data.OscPlot;
        const Steady::time_point start = Steady::now();
        EXPECT_TRUE(driver.TraceStart());
        EXPECT_TRUE(driver.IsTrace());
        EXPECT_TRUE(WaitUntil([&] { return plot.UpdateCount() >= kSamples; }));
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        const int count = plot.UpdateCount();
        EXPECT_TRUE(driver.TraceStop());
        EXPECT_TRUE(WaitUntil([this] { return !driver.IsTrace(); })) << "the stop reply ends it";
        plot.DrainStaged();
        return count / seconds;
    }

    Motor_Driver driver;
    std::unique_ptr<DriveSim> sim;
    Motor_ParameterSnapshot items;
    OSC_Config config;
    std::atomic<int> linkUps{0};
};

TEST_F(TraceSimTest, EightChannelsFillTheChartInOrderAtTheConfiguredRate)
{
    ASSERT_TRUE(Start());
    const std::vector<int> codes = SimTrace::SignalCodes();
    ASSERT_EQ(codes.size(), 8u);
    std::vector<QString> names;
    for (int code : codes)
    {
        names.push_back(NameOf(code));
    }
    ASSERT_TRUE(Configure(names));
    const double rate = Stream();
    // Loose on purpose: the wall clock only tells a stream at its rate from a stalled or runaway
    // one; the exact rate is in the time stamps.
    EXPECT_GT(rate, kRateHz / 4.0);
    EXPECT_LT(rate, kRateHz * 4.0);
    ExpectOnePeriodApart();
    ExpectSignals(codes);

    // Stopped: nothing more arrives.
    const int after = driver.Data.OscPlot->UpdateCount();
    std::this_thread::sleep_for(100ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(driver.Data.OscPlot->UpdateCount(), after);
}

TEST_F(TraceSimTest, AnUnboundChannelIsTheOnlyGap)
{
    ASSERT_TRUE(Start());
    const std::vector<int> codes{0x3000, 0x2009, 0, 0x2007, 0x3008};
    std::vector<QString> names;
    for (int code : codes)
    {
        names.push_back(code == 0 ? QString() : NameOf(code));
    }
    ASSERT_TRUE(Configure(names));
    Stream();
    ExpectOnePeriodApart();
    ExpectSignals(codes);
}

TEST_F(TraceSimTest, AnotherDrivesStreamIsNotTakenAsSamples)
{
    Options options;
    options.Drives = {drivesim::DriveSpec{drivesim::kDefaultDeviceId, 0},
                      drivesim::DriveSpec{5, 0}};
    ASSERT_TRUE(Start(options));
    driver.DevID.store(drivesim::kDefaultDeviceId);
    const std::vector<int> codes{0x3000, 0x2008};
    ASSERT_TRUE(Configure({NameOf(codes[0]), NameOf(codes[1])}));
    // Drive 5 streams at another rate and another sample length on the same bus.
    const std::array<std::uint16_t, 4> other{0x3008, 0x3003, 0x3006, 0};
    ASSERT_TRUE(driver.ParamAutoUpload(5, AUTOUPLOAD::CONFIG_FREQ, 1000, 17, 921600, 0, 8, {}));
    ASSERT_TRUE(
        driver.ParamAutoUpload(5, AUTOUPLOAD::CONFIG_CHANNEL, 100, 17, 921600, 0, 3, other));
    ASSERT_TRUE(driver.ParamAutoUpload(5, AUTOUPLOAD::AUTO_START, 100, 17, 921600, 0, 8, {}));
    Stream();
    ASSERT_TRUE(driver.ParamAutoUpload(5, AUTOUPLOAD::AUTO_STOP, 100, 17, 921600, 0, 8, {}));
    EXPECT_GT(sim->GetCounters().TraceSamples, 2u * kSamples) << "both drives streamed";
    ExpectOnePeriodApart();
    ExpectSignals(codes);
}

} // namespace
