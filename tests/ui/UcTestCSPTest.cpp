#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DriveSimPage.h"
#include "core/Cp936Codec.h"
#include "device/engine/CspTestRun.h"
#include "drive/SimTrace.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "osc/RecordParam.h"
#include "ui/device/CurvePreview.h"
#include "ui/device/UcTestCSP.h"

namespace {

using drivesim::SimTrace;

constexpr int kTraceFreqHz = 500;
// The configuration's channels: two streamed signals with an unbound channel between them.
constexpr int kBoundChannels = 2;

// The panel in a window, linked to the simulated drive, with the drive's streamable signals as
// the servo rows and a stored REC configuration in slot 1. The file dialogs answer for the user.
class UcTestCSPTest : public DriveSimPage
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousSettings = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(m_dir.filePath(QStringLiteral("settings.ini")));
        Connect();
        auto rows = std::make_shared<Motor_ParameterList>();
        for (const int code : SimTrace::SignalCodes())
        {
            auto row = std::make_shared<Motor_Parameter>();
            const DATA_TYPE type = *SimTrace::SignalType(code);
            row->set_Code(static_cast<std::uint16_t>(code));
            row->set_Type(type);
            row->set_DataSize(type == DATA_TYPE::U8 ? 1 : (type == DATA_TYPE::U64 ? 8 : 4));
            row->set_Name(QStringLiteral("n%1").arg(code, 4, 16));
            row->set_Desc(QStringLiteral("sig%1").arg(code, 4, 16));
            rows->push_back(row);
            codes.push_back(code);
        }
        driver.ParamManager().set_Items(rows);
        auto config = std::make_shared<OSC_Config>();
        config->KeyName = UcTestCSP::kRecKey;
        config->SetFreq(kTraceFreqHz);
        config->CHP[0].Name = QStringLiteral("sig%1").arg(codes[0], 4, 16);
        config->CHP[1].Name = QStringLiteral("no such signal");
        config->CHP[2].Name = QStringLiteral("sig%1").arg(codes[1], 4, 16);
        ASSERT_TRUE(OSC_Config::Save(0, config.get()));
        // Slot 2 binds nothing.
        auto empty = std::make_shared<OSC_Config>();
        empty->KeyName = UcTestCSP::kRecKey;
        ASSERT_TRUE(OSC_Config::Save(1, empty.get()));

        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        panel = new UcTestCSP(driver, host.get(),
                              [this](QWidget*, const FileDialogRequest& request,
                                     std::function<void(const QString&)> done) {
                                  requests.push_back(request);
                                  done(request.Kind == FileDialogRequest::Mode::Save ? saveAnswer
                                                                                     : openAnswer);
                              });
        layout->addWidget(panel);
        host->resize(400, 220);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        recordPath = m_dir.filePath(QStringLiteral("record.csv"));
        saveAnswer = recordPath;
    }
    void TearDown() override
    {
        host.reset();
        DriveSimPage::TearDown();
        Global::SetSettingsFileForTest(m_previousSettings);
    }

    // A curve file of [in] count points [in] stepSec apart; returns its path.
    QString WriteCurve(int count, double stepSec, const QString& name = QStringLiteral("curve.csv"))
    {
        std::string text = "Time,Position\r\n";
        positions.clear();
        for (int i = 0; i < count; ++i)
        {
            const std::string pos = std::to_string(0.001 * i);
            text += std::to_string(i * stepSec) + "," + pos + "\r\n";
            positions.push_back(static_cast<float>(std::stod(pos)));
        }
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        return path;
    }
    template <class T = QWidget>
    T* Child(const char* name) const
    {
        T* child = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QPushButton* Start() const { return Child<QPushButton>("btnStart"); }
    CurvePreview* Bar() const { return Child<CurvePreview>("prbTest"); }
    bool WaitEnded() const
    {
        const bool ended = QTest::qWaitFor(
            [this] { return !panel->TestRunning() && Start()->text() == UcTestCSP::kStartText; },
            kLongWaitMs);
        // The run posted its end before its thread ended: delivered now.
        QCoreApplication::processEvents();
        return ended;
    }
    // The run's closing reset has reached the drive (it follows the stream on the line).
    bool WaitReset() const
    {
        return QTest::qWaitFor(
            [this] {
                const std::vector<std::string> frames = RunFrames();
                return !frames.empty() && frames.back() == "reset";
            },
            kLongWaitMs);
    }
    static bool IsPositionWrite(const drivesim::Received& r)
    {
        return r.Type == static_cast<int>(CANCOM_MODE::SDO_WRITE) && r.Data.size() >= 8 &&
               r.Data[0] == 0x13 && r.Data[1] == 0x70;
    }
    static float PositionOf(const drivesim::Received& r)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, r.Data.data() + 4, 4);
        return std::bit_cast<float>(bits);
    }
    // What the drive received of the run, in order: "stop", "config", "start" (trace), "pos",
    // "run", "reset".
    std::vector<std::string> RunFrames() const
    {
        std::vector<std::string> out;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            if (r.What != drivesim::Received::Kind::Frame)
            {
                continue;
            }
            if (IsPositionWrite(r))
            {
                out.emplace_back("pos");
            }
            else if (r.Type == static_cast<int>(CANCOM_MODE::RUN))
            {
                out.emplace_back("run");
            }
            else if (r.Type == static_cast<int>(CANCOM_MODE::RESET))
            {
                out.emplace_back("reset");
            }
            else if (r.Type == static_cast<int>(CANCOM_MODE::AUTO_UPLOAD))
            {
                const int sub = r.Aux & 3;
                const char* kind = sub == static_cast<int>(AUTOUPLOAD::AUTO_STOP)    ? "stop"
                                   : sub == static_cast<int>(AUTOUPLOAD::AUTO_START) ? "start"
                                                                                     : "config";
                // The rate and channel frames of one configuration count once.
                if (out.empty() || out.back() != "config" || std::string(kind) != "config")
                {
                    out.emplace_back(kind);
                }
            }
        }
        return out;
    }
    std::vector<drivesim::Received> PositionWrites() const
    {
        std::vector<drivesim::Received> out;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            if (r.What == drivesim::Received::Kind::Frame && IsPositionWrite(r))
            {
                out.push_back(r);
            }
        }
        return out;
    }
    static QStringList FileLines(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
        {
            return {};
        }
        QStringList lines = Cp936Codec::Decode(file.readAll()).split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.back().isEmpty())
        {
            lines.removeLast();
        }
        return lines;
    }

    QTemporaryDir m_dir;
    QString m_previousSettings;
    std::vector<int> codes;
    // The positions of the last curve written, as the drive receives them.
    std::vector<float> positions;
    std::unique_ptr<QWidget> host;
    UcTestCSP* panel = nullptr;
    std::vector<FileDialogRequest> requests;
    QString openAnswer;
    QString saveAnswer;
    QString recordPath;
};

TEST_F(UcTestCSPTest, ACurveStreamsAtTheTypedIntervalAndTheRecordingHoldsEveryRow)
{
    constexpr int kPoints = 101;
    constexpr int kIntervalMs = 20;
    // The file's own interval is 10 ms; the box says 20 before the start.
    panel->LoadCurveFile(WriteCurve(kPoints, 0.01));
    EXPECT_EQ(panel->IntervalMs(), 10);
    EXPECT_EQ(Child<QLabel>("txbXpts")->text(), QStringLiteral("101"));
    EXPECT_EQ(Child<QLabel>("txbXtim")->text(), QStringLiteral("1.0s"));
    EXPECT_EQ(Child<QLabel>("txbFile")->text(), QStringLiteral("curve.csv"));
    EXPECT_EQ(Child<QLabel>("txbYmin")->text(), QStringLiteral("0.00"));
    EXPECT_EQ(Child<QLabel>("txbYmax")->text(), QStringLiteral("0.10"));
    Child<QLineEdit>("txbInvMs")->setText(QStringLiteral("20"));
    EXPECT_FALSE(Start()->isEnabled());
    panel->ConfigChosen(1);
    ASSERT_TRUE(Start()->isEnabled());
    sim->ClearReceived();

    Start()->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Title, QStringLiteral("Save Chart file"));
    EXPECT_TRUE(requests[0].Name.startsWith(QStringLiteral("OscRecord_curve.csv_")));
    EXPECT_EQ(Start()->text(), UcTestCSP::kStopText);
    EXPECT_FALSE(Child<QPushButton>("btnLoad")->isEnabled());
    EXPECT_EQ(Child<QLabel>("txbXtim")->text(), QStringLiteral("2.0s"));
    EXPECT_TRUE(driver.Data.Recording.load());
    ASSERT_TRUE(WaitEnded());

    EXPECT_EQ(panel->IntervalMs(), kIntervalMs);
    EXPECT_EQ(Bar()->maximum(), kPoints);
    EXPECT_EQ(Bar()->value(), kPoints);
    EXPECT_TRUE(Child<QPushButton>("btnLoad")->isEnabled());
    EXPECT_FALSE(driver.Data.Recording.load());
    EXPECT_FALSE(driver.FastMode.load());

    ASSERT_TRUE(WaitReset());
    // The first position, then every point in order.
    const std::vector<drivesim::Received> writes = PositionWrites();
    ASSERT_EQ(writes.size(), static_cast<std::size_t>(kPoints + 1));
    for (int i = 0; i < kPoints; ++i)
    {
        EXPECT_EQ(PositionOf(writes[static_cast<std::size_t>(i + 1)]),
                  positions[static_cast<std::size_t>(i)])
            << i;
    }
    // The stream's pace as the drive saw it: the median gap between its frames.
    std::vector<double> gaps;
    for (std::size_t i = 2; i < writes.size(); ++i)
    {
        gaps.push_back(
            std::chrono::duration<double, std::milli>(writes[i].Time - writes[i - 1].Time).count());
    }
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2),
                     gaps.end());
    const double median = gaps[gaps.size() / 2];
    EXPECT_GE(median, kIntervalMs - 1.0);
    EXPECT_LE(median, kIntervalMs + 3.0);

    std::vector<std::string> expected = {"stop", "pos", "run", "config", "start"};
    expected.insert(expected.end(), kPoints, "pos");
    expected.insert(expected.end(), {"stop", "reset"});
    EXPECT_EQ(RunFrames(), expected);

    // Header (the unbound channel's column unnamed) and every row counted, the last, partial
    // batch included.
    const QStringList lines = FileLines(recordPath);
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], RecordParam::kFirstLine);
    EXPECT_EQ(lines[1], QStringLiteral(";Sample Freq: 500Hz"));
    EXPECT_EQ(lines[2], QStringLiteral(";Data Flow: curve.csv"));
    EXPECT_EQ(lines[3], QString());
    // One column per channel of the configuration, bound or not.
    EXPECT_EQ(lines[4],
              QStringLiteral("Time(sec),n%1,,n%2,,,,,").arg(codes[0], 4, 16).arg(codes[1], 4, 16));
    const int rows = driver.Data.RecPlot->Record.RowCount();
    EXPECT_GT(rows, 100); // 2 s at 500 Hz: more than one batch
    EXPECT_EQ(lines.size() - 5, rows);
    EXPECT_EQ(driver.Data.RecPlot->Record.BufferedRows(), 0);
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("0.0000,")));
    EXPECT_EQ(lines.back().count(QLatin1Char(',')), OSC_Config::kChannelCount);
}

TEST_F(UcTestCSPTest, StopDropsTheRestOfTheCurveAndResetsTheDrive)
{
    constexpr int kPoints = 500;
    panel->LoadCurveFile(WriteCurve(kPoints, 0.02));
    panel->ConfigChosen(1);
    sim->ClearReceived();
    Start()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Bar()->value() >= 10; }, kLongWaitMs));
    Start()->click();
    EXPECT_EQ(Start()->text(), UcTestCSP::kStartText);
    EXPECT_TRUE(Child<QPushButton>("btnLoad")->isEnabled());
    EXPECT_FALSE(driver.Data.Recording.load());
    ASSERT_TRUE(WaitEnded());

    // The trace stop and the reset follow the last position to the drive.
    ASSERT_TRUE(WaitReset());
    const std::vector<std::string> frames = RunFrames();
    const auto sent = std::count(frames.begin(), frames.end(), "pos") - 1;
    EXPECT_GE(sent, 10);
    EXPECT_LT(sent, kPoints - 100);
    EXPECT_EQ(Bar()->value(), static_cast<int>(sent));
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[frames.size() - 2], "stop");
    EXPECT_EQ(frames.back(), "reset");
    EXPECT_EQ(driver.FastQueueCount(), 0);
    EXPECT_FALSE(driver.FastMode.load());
    // Nothing more arrives: the rest of the curve is gone.
    QTest::qWait(200);
    EXPECT_EQ(static_cast<long>(PositionWrites().size()), sent + 1);
    const QStringList lines = FileLines(recordPath);
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines.size() - 5, driver.Data.RecPlot->Record.RowCount());
}

TEST_F(UcTestCSPTest, TheEmergencyStopBeforeTheStreamStartsStreamsNothing)
{
    panel->LoadCurveFile(WriteCurve(50, 0.02));
    panel->ConfigChosen(1);
    sim->ClearReceived();
    Start()->click();
    ASSERT_TRUE(panel->TestRunning());
    // Within the run's preparation (the first of its pauses).
    CspTestRun::StopAll();
    driver.FastMode.store(false);
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(driver.FastQueueCount(), 0);
    ASSERT_TRUE(WaitReset());
    const std::vector<std::string> frames = RunFrames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "pos"), 0);
    EXPECT_EQ(frames.back(), "reset");
}

TEST_F(UcTestCSPTest, CancelOfTheSaveDialogDisarmsAndStartsNothing)
{
    panel->LoadCurveFile(WriteCurve(10, 0.02));
    panel->ConfigChosen(1);
    driver.Data.Recording.store(true);
    saveAnswer.clear();
    sim->ClearReceived();
    Start()->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(driver.Data.Recording.load());
    EXPECT_FALSE(panel->TestRunning());
    EXPECT_EQ(Start()->text(), UcTestCSP::kStartText);
    EXPECT_TRUE(Child<QPushButton>("btnLoad")->isEnabled());
    QTest::qWait(200);
    EXPECT_TRUE(PositionWrites().empty());
}

TEST_F(UcTestCSPTest, AReplacedRecordingStartsEmptyAndThePanelShownAgainWantsAConfiguration)
{
    {
        QFile old(recordPath);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older recording\r\n");
    }
    panel->LoadCurveFile(WriteCurve(10, 0.02));
    // A configuration that binds nothing does not enable the start.
    panel->ConfigChosen(2);
    EXPECT_FALSE(Start()->isEnabled());
    panel->ConfigChosen(0);
    EXPECT_FALSE(Start()->isEnabled());
    panel->ConfigChosen(1);
    EXPECT_TRUE(Start()->isEnabled());
    // The drive answers no trace: the file is replaced all the same.
    sim->SetSilent(true);
    Start()->click();
    EXPECT_TRUE(FileLines(recordPath).isEmpty());
    ASSERT_TRUE(WaitEnded());
    sim->SetSilent(false);

    host->hide();
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    EXPECT_FALSE(Start()->isEnabled());
    panel->ConfigChosen(1);
    EXPECT_TRUE(Start()->isEnabled());
}

TEST_F(UcTestCSPTest, ShortOrEmptyCurvesUpdateNothingAndAnEmptyCurveIsNotStarted)
{
    panel->LoadCurveFile(WriteCurve(5, 0.004));
    EXPECT_EQ(panel->IntervalMs(), 4);
    panel->ConfigChosen(1);
    // Two points replace the curve and nothing else.
    panel->LoadCurveFile(WriteCurve(2, 0.5, QStringLiteral("two.csv")));
    EXPECT_EQ(panel->Curve().size(), 2u);
    EXPECT_EQ(panel->IntervalMs(), 4);
    EXPECT_EQ(Child<QLabel>("txbFile")->text(), QStringLiteral("curve.csv"));
    EXPECT_EQ(Child<QLabel>("txbXpts")->text(), QStringLiteral("5"));
    // A missing file changes nothing.
    panel->LoadCurveFile(m_dir.filePath(QStringLiteral("missing.csv")));
    EXPECT_EQ(panel->Curve().size(), 2u);

    panel->LoadCurveFile(WriteCurve(0, 0.02, QStringLiteral("empty.csv")));
    EXPECT_TRUE(panel->Curve().empty());
    toasts.clear();
    Global::SetNotifyHook(
        [](QObject*, const QString& title, const QString& message, NotificationType kind) {
            toasts.push_back({title, message, kind});
        });
    Start()->click();
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(panel->TestRunning());
    // The refusal is shown, not only logged.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Message, QStringLiteral("没有曲线数据, 未开始"));
    EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);
}

TEST(CurvePreviewTest, TheRangeHoldsZeroAndAFlatZeroCurveLiesOnTheZeroLine)
{
    CurvePreview preview;
    preview.resize(280, 100);
    const std::vector<CspCurve::Point> above{{0, 0.5}, {1, 1.0}, {2, 1.5}, {3, 0.5}};
    EXPECT_EQ(CurvePreview::Range(above), std::make_pair(0.0, 1.5));
    preview.SetCurve(above);
    ASSERT_EQ(preview.Curve().size(), 4);
    for (const QPointF& p : preview.Curve())
    {
        EXPECT_LT(p.y(), 50.0); // above the zero line
    }
    EXPECT_DOUBLE_EQ(preview.Curve()[2].y(), 50.0 - 1.5 * 100.0 / (2.5 * 1.5));
    EXPECT_DOUBLE_EQ(preview.Curve()[1].x(), 70.0);

    preview.SetCurve({{0, 0.0}, {1, 0.0}, {2, 0.0}});
    for (const QPointF& p : preview.Curve())
    {
        EXPECT_DOUBLE_EQ(p.y(), 50.0);
    }
}

} // namespace
