#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "drive/SimTrace.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "stores/Motor_ParamManager.h"
#include "ui/osc/OscChart.h"
#include "ui/osc/OscSelParam.h"
#include "ui/osc/UcOscChannel.h"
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
            row->set_IsReadOnly(true); // a streamed signal: the parameter picker offers it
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

    UcOscChannel* Strip(int number) const
    {
        return view->findChild<UcOscChannel*>(QStringLiteral("ucChannel%1").arg(number));
    }

    // A strip's edit of stored slot 0, as the user makes it.
    void PickSignal(int number, int code)
    {
        QTest::mouseClick(Strip(number)->findChild<QLabel*>(QStringLiteral("lblName")),
                          Qt::LeftButton);
        WinTemplate* window = OscSelParam::PickerWindow();
        ASSERT_NE(window, nullptr);
        auto* picker = qobject_cast<OscSelParam*>(window->Panel());
        ASSERT_NE(picker, nullptr);
        for (OscParamButton* button : picker->Buttons())
        {
            if (button->Parameter()->Code() == code)
            {
                button->click();
                window->close();
                return;
            }
        }
        FAIL() << "no picker button for code " << code;
    }
    void ClearChannel(int number)
    {
        QTest::mouseClick(Strip(number)->findChild<QPushButton*>(QStringLiteral("btnDl0")),
                          Qt::LeftButton);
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
    // The button follows the stop through a queued state change.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Find<QAbstractButton>("btnStart")->text() == QStringLiteral("开始"); },
        kLongWaitMs));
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

// Strip edits during a running trace change what is stored for the next start, never the sample
// layout of the trace that runs: the drive keeps sending three F32 values, and every sample it
// makes after the edits arrives whole in the three channels.
TEST_F(UcOscViewSimTest, StripEditsDuringATraceKeepItsLayoutAndApplyAtTheNextStart)
{
    ASSERT_GE(codes.size(), 4u);
    const int fourth = codes[3];
    struct Edit
    {
        bool pick; // pick the fourth signal into the strip, else clear the strip
        int number;
    };
    struct Case
    {
        const char* name;
        std::vector<Edit> edits;
        // Channel n (1..8) bound at the next start: the codes configured then.
        std::vector<int> nextCodes;
    };
    const Case cases[] = {
        {"pick CH4, clear CH8", {{true, 4}, {false, 8}}, {codes[0], codes[1], codes[2], fourth}},
        {"clear CH2, clear CH8", {{false, 2}, {false, 8}}, {codes[0], codes[2]}},
        {"pick CH4, clear CH2, clear CH8",
         {{true, 4}, {false, 2}, {false, 8}},
         {codes[0], codes[2], fourth}},
    };
    const auto& model = view->PlotModel();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Slot 0 as the fixture stored it: the first three signals.
        auto config = std::make_shared<OSC_Config>();
        config->SetFreq(500);
        for (std::size_t i = 0; i < 3; ++i)
        {
            config->CHP[i].Name = QStringLiteral("sig%1").arg(codes[i], 4, 16);
        }
        ASSERT_TRUE(OSC_Config::Save(0, config.get()));
        view->Init(0);

        Find<QAbstractButton>("btnStart")->click();
        ASSERT_TRUE(Tracing(true));
        const int needBytes = driver.Data.Trace.NeedBytes.load();
        EXPECT_EQ(needBytes, 2 + 3 * 4);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.UpdateCount() >= 200; }, kLongWaitMs));
        const int channelFrames = static_cast<int>(TraceFrames(1).size());

        for (const Edit& edit : c.edits)
        {
            if (edit.pick)
            {
                PickSignal(edit.number, fourth);
            }
            else
            {
                ClearChannel(edit.number);
            }
            QApplication::processEvents();
        }
        // Nothing reached the drive or the sample decoder; the shown channels stay the traced
        // ones.
        EXPECT_EQ(static_cast<int>(TraceFrames(1).size()), channelFrames);
        EXPECT_EQ(driver.Data.Trace.NeedBytes.load(), needBytes);
        EXPECT_TRUE(driver.IsTrace());
        for (std::size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(model.Channels()[i]->Name(), QStringLiteral("sig%1").arg(codes[i], 4, 16));
        }
        EXPECT_TRUE(window->Info().contains(QStringLiteral("下次开始")));

        // Every sample the drive made by now arrives, and 500 more (a second at 500 Hz), each
        // with all three values.
        const int before = model.UpdateCount();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return model.UpdateCount() >= before + 500; }, kLongWaitMs))
            << "samples stopped at " << model.UpdateCount();
        view->PlotModel().DrainStaged();
        for (std::size_t i = 0; i < 3; ++i)
        {
            const auto& points = model.Channels()[i]->Points();
            ASSERT_GE(points.size(), 500u);
            const auto gaps = std::count_if(points.end() - 500, points.end(),
                                            [](const TimePoint& p) { return !p.Value; });
            EXPECT_EQ(gaps, 0) << "channel " << i + 1;
            // 2 ms apart: the rate is the configured one.
            const auto& last = points[points.size() - 1];
            const auto& previous = points[points.size() - 2];
            EXPECT_NEAR(static_cast<double>(last.Ticks - previous.Ticks), 20000, 200);
        }

        Find<QAbstractButton>("btnStart")->click();
        ASSERT_TRUE(Tracing(false));
        // The next start configures the edited slot.
        Find<QAbstractButton>("btnStart")->click();
        ASSERT_TRUE(Tracing(true));
        const auto frames = TraceFrames(1);
        ASSERT_FALSE(frames.empty());
        std::vector<int> sent;
        for (std::size_t k = 0; k < c.nextCodes.size() && k < 4; ++k)
        {
            sent.push_back(frames.back().Data[2 * k] | frames.back().Data[2 * k + 1] << 8);
        }
        EXPECT_EQ(sent, c.nextCodes);
        EXPECT_EQ(driver.Data.Trace.NeedBytes.load(), 2 + 4 * static_cast<int>(c.nextCodes.size()));
        Find<QAbstractButton>("btnStart")->click();
        ASSERT_TRUE(Tracing(false));
    }
}
} // namespace

namespace {

// Every parameter the picker offers from the shipped definitions streams from the simulated
// drive (eight channels at most per trace, so two traces), and the motor the drive turns in
// velocity mode moves the traced position with the samples' time.
TEST_F(UcOscViewSimTest, EverySignalThePickerOffersStreamsAndThePositionFollowsTheMotor)
{
    Motor_ParamManager store(QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
    store.OpenSQLite();
    driver.ParamManager().set_Items(store.Items());
    std::vector<Motor_ParameterPtr> offered;
    for (const Motor_ParameterPtr& row : *store.Items())
    {
        if (row && OscSelParam::IsOffered(*row))
        {
            offered.push_back(row);
        }
    }
    ASSERT_EQ(offered.size(), 11u);
    constexpr float kSpeed = 3.0f; // rad/s
    ASSERT_TRUE(sim->UpdateMotor(drivesim::kDefaultDeviceId, [](drivesim::SimMotor& m) {
        m.Mode = DEV_MODE::运行;
        m.RunMode = 2; // velocity
        m.VelocityTarget = kSpeed;
    }));
    OscPlotViewModel& model = view->PlotModel();
    constexpr std::size_t kChannels = OSC_Config::kChannelCount;
    for (std::size_t first = 0; first < offered.size(); first += kChannels)
    {
        const std::size_t count = std::min(kChannels, offered.size() - first);
        auto config = std::make_shared<OSC_Config>();
        config->SetFreq(500);
        for (std::size_t i = 0; i < count; ++i)
        {
            config->CHP[i].Name = offered[first + i]->Desc();
        }
        ASSERT_TRUE(OSC_Config::Save(0, config.get()));
        const int before = model.UpdateCount();
        Find<QAbstractButton>("btnStart")->click();
        ASSERT_TRUE(Tracing(true));
        EXPECT_TRUE(window->Info().startsWith(QStringLiteral("配置成功")))
            << window->Info().toStdString();
        // A second and more of samples (500 Hz).
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return model.UpdateCount() >= before + 600; }, kLongWaitMs));
        Find<QAbstractButton>("btnStart")->click();
        ASSERT_TRUE(Tracing(false));
        model.DrainStaged();
        for (std::size_t i = 0; i < count; ++i)
        {
            const Motor_Parameter& row = *offered[first + i];
            SCOPED_TRACE(row.Desc().toStdString());
            const auto& points = model.Channels()[i]->Points();
            ASSERT_GE(points.size(), 600u);
            for (const TimePoint& point : points)
            {
                ASSERT_TRUE(point.Value.has_value()) << "every sample carries the channel";
            }
            if (row.Code() == 0x3000) // MechPos
            {
                // Rises with the samples' time at the motor's speed, never back.
                for (std::size_t k = 1; k < points.size(); ++k)
                {
                    ASSERT_GE(*points[k].Value, *points[k - 1].Value) << "at sample " << k;
                }
                const double seconds =
                    static_cast<double>(points.back().Ticks - points.front().Ticks) /
                    (1000.0 * kTicksPerMs);
                ASSERT_GT(seconds, 1.0);
                EXPECT_NEAR(*points.back().Value - *points.front().Value, kSpeed * seconds,
                            0.02 * kSpeed * seconds);
            }
            if (row.Code() == 0x3001) // MechVelF
            {
                EXPECT_NEAR(*points.back().Value, kSpeed, 1e-4);
            }
        }
    }
}

// A channel the drive cannot stream: the refusal names that channel in a notice, nothing is
// started, and the trace flag stays down, so parameter reads go on.
TEST_F(UcOscViewSimTest, ARefusedChannelIsNamedAndNothingStarts)
{
    struct Seen
    {
        QString Title;
        QString Message;
        NotificationType Kind;
    };
    static std::vector<Seen> toasts;
    toasts.clear();
    Global::SetNotifyHook(
        [](QObject*, const QString& title, const QString& message, NotificationType kind) {
            toasts.push_back({title, message, kind});
        });
    auto rows = std::make_shared<Motor_ParameterList>(*driver.ParamManager().Items());
    auto unknown = std::make_shared<Motor_Parameter>();
    unknown->set_Code(0x3FF0); // no parameter of the drive
    unknown->set_Type(DATA_TYPE::F32);
    unknown->set_DataSize(4);
    unknown->set_Desc(QStringLiteral("sigbad"));
    unknown->set_IsReadOnly(true);
    rows->push_back(unknown);
    driver.ParamManager().set_Items(rows);
    struct Case
    {
        const char* name;
        std::vector<QString> channels;
        QString named;
    };
    const Case cases[] = {
        {"among others: each is asked alone",
         {QStringLiteral("sig3000"), QStringLiteral("sigbad"), QStringLiteral("sig3003")},
         QStringLiteral("通道2 sigbad (0x3FF0)")},
        {"alone", {QStringLiteral("sigbad")}, QStringLiteral("通道1 sigbad (0x3FF0)")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto config = std::make_shared<OSC_Config>();
        config->SetFreq(500);
        for (std::size_t i = 0; i < c.channels.size(); ++i)
        {
            config->CHP[i].Name = c.channels[i];
        }
        ASSERT_TRUE(OSC_Config::Save(0, config.get()));
        toasts.clear();
        sim->ClearReceived();
        Find<QAbstractButton>("btnStart")->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !view->ReplyPending(); }, kLongWaitMs));
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].Kind, NotificationType::Error);
        EXPECT_TRUE(toasts[0].Message.startsWith(QStringLiteral("配置失败-含有非法功能码")))
            << toasts[0].Message.toStdString();
        EXPECT_TRUE(toasts[0].Message.endsWith(c.named)) << toasts[0].Message.toStdString();
        EXPECT_TRUE(window->Info().contains(c.named));
        EXPECT_TRUE(TraceFrames(2).empty()) << "no start was sent";
        EXPECT_FALSE(driver.IsTrace());
        QApplication::processEvents();
        EXPECT_EQ(Find<QAbstractButton>("btnStart")->text(), QStringLiteral("开始"));
        EXPECT_TRUE(Find<QAbstractButton>("btnStart")->isEnabled());
        // No trace flag stands in the way of a parameter read.
        EXPECT_TRUE(driver.ReadParameter((*rows)[0], true));
    }
    Global::SetNotifyHook(nullptr);
}

} // namespace
