#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "drive/SimTrace.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "ui/osc/OscChart.h"
#include "ui/osc/UcOscView.h"
#include "ui/template/WinTemplate.h"

// The oscilloscope view against the simulated drive over a pseudo-terminal: its buttons
// configure, start and stop the drive's trace, and the chart fills with the drive's signals.
namespace {
using drivesim::DriveSim;
using drivesim::SimTrace;

constexpr int kLongWaitMs = 15000;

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

class UcOscViewSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousSettings = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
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
            codes.push_back(code);
        }
        // The last used slot names the first three signals, at 500 Hz.
        auto config = std::make_shared<OSC_Config>();
        config->SetFreq(500);
        for (std::size_t i = 0; i < 3 && i < codes.size(); ++i)
        {
            config->CHP[i].Name = QStringLiteral("sig%1").arg(codes[i], 4, 16);
        }
        ASSERT_TRUE(OSC_Config::Save(0, config.get()));

        // The simulated drive does not answer the parameter information upload, so the link's
        // initialisation ends without a reply for seconds and the loss rule would take the link
        // down and initialise it again (stopping the trace); the debug switch keeps it up.
        m_wasDebug = Global::IsDebug();
        Global::SetIsDebug(true);
        sim = std::make_unique<DriveSim>();
        const std::string path = sim->Start();
        ASSERT_FALSE(path.empty()) << sim->LastError();
        ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None));
        // The link's initialisation (which stops any trace and reloads the servo rows from the
        // drive) is over when the link is reported up; the test's rows go in after it.
        std::atomic_bool linked{false};
        const auto token = driver.OnStateChanged.Add([&linked](EVMODE mode, const QVariant& on) {
            if (mode == EVMODE::COMMSTA && on.toBool())
            {
                linked.store(true);
            }
        });
        ASSERT_TRUE(QTest::qWaitFor([&linked] { return linked.load(); }, kLongWaitMs));
        driver.OnStateChanged.Remove(token);
        driver.ParamManager().set_Items(rows);

        view = new UcOscView(driver);
        window = std::make_unique<WinTemplate>(view, QStringLiteral("示波器"), 1000, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        window.reset();
        driver.Close();
        Global::SetIsDebug(m_wasDebug);
        Global::SetSettingsFileForTest(m_previousSettings);
    }

    template <class T>
    T* Find(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }

    // The type-10 requests the drive received, by sub-command (the control byte's low bits).
    std::vector<drivesim::Received> TraceFrames(int sub) const
    {
        std::vector<drivesim::Received> out;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            if (r.What == drivesim::Received::Kind::Frame &&
                r.Type == static_cast<int>(CANCOM_MODE::AUTO_UPLOAD) && (r.Aux & 3) == sub)
            {
                out.push_back(r);
            }
        }
        return out;
    }

    bool Tracing(bool on) const
    {
        return QTest::qWaitFor(
            [this, on] { return driver.IsTrace() == on && !view->ReplyPending(); }, kLongWaitMs);
    }

    QTemporaryDir dir;
    QString m_previousSettings;
    bool m_wasDebug = false;
    std::vector<int> codes;
    Motor_Driver driver;
    std::unique_ptr<DriveSim> sim;
    UcOscView* view = nullptr;
    std::unique_ptr<WinTemplate> window;
};

TEST_F(UcOscViewSimTest, StartConfiguresAndStartsTheChartFillsAndStopEndsTheTrace)
{
    int redraws = 0;
    QObject::connect(view->Chart(), &QCustomPlot::afterReplot, view, [&redraws] { ++redraws; });
    Find<QAbstractButton>("btnStart")->click();
    ASSERT_TRUE(Tracing(true));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !TraceFrames(2).empty(); }, kLongWaitMs));
    // The rate frame, one channel frame for the three codes, then the start.
    const auto freq = TraceFrames(0);
    ASSERT_EQ(freq.size(), 1u);
    EXPECT_EQ(freq[0].Data[0] | freq[0].Data[1] << 8, 500);
    const auto channels = TraceFrames(1);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].Data[0] | channels[0].Data[1] << 8, codes[0]);
    EXPECT_EQ(TraceFrames(2).size(), 1u);
    EXPECT_TRUE(window->Info().startsWith(QStringLiteral("配置成功")));

    // The chart fills (bound channels only) and is redrawn while samples arrive.
    const auto& model = view->PlotModel();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.Channels()[2]->Points().size() >= 500 && redraws >= 3; }, kLongWaitMs));
    EXPECT_TRUE(model.Channels()[0]->Points().back().Value.has_value());
    EXPECT_FALSE(model.Channels()[3]->Points().back().Value.has_value());
    EXPECT_EQ(Find<QAbstractButton>("btnStart")->text(), QStringLiteral("停止"));

    Find<QAbstractButton>("btnStart")->click();
    ASSERT_TRUE(Tracing(false));
    EXPECT_EQ(TraceFrames(3).size(), 1u);
    QApplication::processEvents();
    EXPECT_EQ(Find<QAbstractButton>("btnStart")->text(), QStringLiteral("开始"));
}

TEST_F(UcOscViewSimTest, ARateChangeReachesTheDriveAndTheNextTraceRunsAtIt)
{
    auto* freq = Find<QLineEdit>("txbFreq");
    freq->setText(QStringLiteral("1000"));
    Find<QAbstractButton>("setTxbFreq")->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->ReplyPending(); }, kLongWaitMs));
    const auto rate = TraceFrames(0);
    ASSERT_FALSE(rate.empty());
    EXPECT_EQ(rate.back().Data[0] | rate.back().Data[1] << 8, 1000);
    EXPECT_EQ(Find<QLabel>("txbFreqRange")->text(),
              QStringLiteral("%1 ~ %2Hz").arg(SimTrace::kFreqMin).arg(SimTrace::kFreqMax));
    // Stored into slot 0, which the view now shows.
    EXPECT_EQ(view->SlotNumber(), 0);
    EXPECT_EQ(view->Config()->Freq(), 1000);

    Find<QAbstractButton>("btnStart")->click();
    ASSERT_TRUE(Tracing(true));
    const auto& points = view->PlotModel().Channels()[0]->Points();
    ASSERT_TRUE(QTest::qWaitFor([&] { return points.size() >= 200; }, kLongWaitMs));
    // 1 ms apart (ticks of 100 ns).
    view->PlotModel().DrainStaged();
    const auto& last = points[points.size() - 1];
    const auto& before = points[points.size() - 2];
    EXPECT_NEAR(static_cast<double>(last.Ticks - before.Ticks), 10000, 100);
    Find<QAbstractButton>("btnStart")->click();
    ASSERT_TRUE(Tracing(false));
}

TEST_F(UcOscViewSimTest, ClosingTheWindowDuringATraceStopsTheDrivesTrace)
{
    Find<QAbstractButton>("btnStart")->click();
    ASSERT_TRUE(Tracing(true));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return view->PlotModel().Channels()[0]->Points().size() >= 100; }, kLongWaitMs));
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !driver.IsTrace(); }, kLongWaitMs));
    EXPECT_EQ(TraceFrames(3).size(), 1u);
    window.reset();
    QTest::qWait(50);
}
} // namespace
