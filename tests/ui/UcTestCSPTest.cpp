#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "../unit/CommaLocale.h"
#include "DriveSimPage.h"
#include "RunModeChoice.h"
#include "core/Cp936Codec.h"
#include "core/NumberText.h"
#include "device/engine/CspTestRun.h"
#include "drive/SimTrace.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "osc/RecordParam.h"
#include "ui/device/CurvePreview.h"
#include "ui/device/UcTestCSP.h"
#include "ui/main/MainWindow.h"
#include "ui/template/WinTemplate.h"

namespace {

using drivesim::SimTrace;

constexpr int kTraceFreqHz = 500;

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
            // The file's one number format, whatever the locale the tests run under.
            const std::string pos = NumberText::Format(0.001 * i, "f6");
            text += NumberText::Format(i * stepSec, "f6") + "," + pos + "\r\n";
            positions.push_back(
                static_cast<float>(*NumberText::ParseDouble(pos, NumberText::Style::Number)));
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

// A file too short for a run (two points, none) is refused with its name and reason and leaves
// the curve on screen loaded: "开始" then streams that curve, under its name. Without any curve
// the start is refused.
TEST_F(UcTestCSPTest, AShortCurveFileIsRefusedAndStartSendsTheCurveOnScreen)
{
    panel->ConfigChosen(1);
    Start()->click();
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(panel->TestRunning());
    // The refusal is shown, not only logged.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Message, QStringLiteral("没有曲线数据, 未开始"));
    EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);

    panel->LoadCurveFile(WriteCurve(5, 0.004));
    const std::vector<float> shown = positions;
    const QPolygonF preview = Bar()->Curve();
    ASSERT_EQ(preview.size(), 5);
    const struct
    {
        int points;
        const char* name;
    } files[] = {{2, "two.csv"}, {1, "one.csv"}, {0, "empty.csv"}};
    for (const auto& f : files)
    {
        SCOPED_TRACE(f.name);
        toasts.clear();
        panel->LoadCurveFile(WriteCurve(f.points, 0.5, QString::fromLatin1(f.name)));
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_TRUE(toasts[0].Message.contains(QString::fromLatin1(f.name)))
            << toasts[0].Message.toStdString();
        EXPECT_TRUE(toasts[0].Message.contains(QStringLiteral("未载入")));
        EXPECT_EQ(panel->Curve().size(), 5u);
        EXPECT_EQ(panel->IntervalMs(), 4);
        EXPECT_EQ(panel->RecordName(), QStringLiteral("curve.csv"));
        EXPECT_EQ(Child<QLabel>("txbFile")->text(), QStringLiteral("curve.csv"));
        EXPECT_EQ(Child<QLabel>("txbXpts")->text(), QStringLiteral("5"));
        EXPECT_EQ(Bar()->Curve(), preview);
    }
    // A missing file changes nothing and says nothing (the dialog offers existing files).
    toasts.clear();
    panel->LoadCurveFile(m_dir.filePath(QStringLiteral("missing.csv")));
    EXPECT_EQ(panel->Curve().size(), 5u);
    EXPECT_TRUE(toasts.empty());

    sim->ClearReceived();
    Start()->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].Name.startsWith(QStringLiteral("OscRecord_curve.csv_")));
    ASSERT_TRUE(WaitEnded());
    ASSERT_TRUE(WaitReset());
    const std::vector<drivesim::Received> writes = PositionWrites();
    ASSERT_EQ(writes.size(), shown.size() + 1);
    for (std::size_t i = 0; i < shown.size(); ++i)
    {
        EXPECT_EQ(PositionOf(writes[i + 1]), shown[i]) << i;
    }
}

// Under a decimal-comma locale (C, C++ and Qt) the panel reads the file's times and positions as
// written and shows them in the fixed format.
TEST_F(UcTestCSPTest, ACurveReadsAndShowsTheSameUnderADecimalCommaLocale)
{
    std::optional<CommaLocale> comma(std::in_place);
    if (!comma->Active())
    {
        GTEST_SKIP()
            << "the de_DE.UTF-8 locale is not installed (scripts/install-deps.sh makes it)";
    }
    panel->LoadCurveFile(WriteCurve(101, 0.01));
    const int interval = panel->IntervalMs();
    const QString time = Child<QLabel>("txbXtim")->text();
    const QString max = Child<QLabel>("txbYmax")->text();
    const QString typed = Child<QLineEdit>("txbInvMs")->text();
    comma.reset();
    EXPECT_EQ(interval, 10);
    EXPECT_EQ(time, QStringLiteral("1.0s"));
    EXPECT_EQ(max, QStringLiteral("0.10"));
    EXPECT_EQ(typed, QStringLiteral("10"));
    ASSERT_EQ(panel->Curve().size(), 101u);
    EXPECT_DOUBLE_EQ(panel->Curve()[100].Position, 0.1);
}

// The interval box must hold a whole number of ms within the limit: anything else is refused
// before the save dialog, with a notice, and nothing streams.
TEST_F(UcTestCSPTest, AnIntervalThatIsNoWholeNumberIsRefusedAndNothingStreams)
{
    panel->LoadCurveFile(WriteCurve(5, 0.004));
    panel->ConfigChosen(1);
    sim->ClearReceived();
    for (const char* text : {"abc", "", "nan", "inf", "1e12", "2.5", "1001"})
    {
        SCOPED_TRACE(text);
        toasts.clear();
        auto* box = Child<QLineEdit>("txbInvMs");
        box->setFocus(Qt::MouseFocusReason);
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, QString::fromLatin1(text));
        QTest::mouseClick(Start(), Qt::LeftButton);
        EXPECT_TRUE(requests.empty());
        EXPECT_FALSE(panel->TestRunning());
        EXPECT_EQ(Start()->text(), UcTestCSP::kStartText);
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);
        EXPECT_EQ(panel->IntervalMs(), 4);
    }
    EXPECT_TRUE(PositionWrites().empty());
    EXPECT_FALSE(driver.Data.Recording.load());
}

// A trace configuration the drive refuses (a channel it cannot stream) starts no recording: the
// run ends before the curve, with a notice naming the refusal, and the drive is reset.
TEST_F(UcTestCSPTest, ARefusedTraceStreamsNoneOfTheCurveAndSaysSo)
{
    constexpr int kUnknownSignal = 0x7FFE;
    auto rows = std::make_shared<Motor_ParameterList>(*driver.ParamManager().Items());
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Code(static_cast<std::uint16_t>(kUnknownSignal));
    row->set_Type(DATA_TYPE::F32);
    row->set_DataSize(4);
    row->set_Name(QStringLiteral("unknown"));
    row->set_Desc(QStringLiteral("unknown signal"));
    rows->push_back(row);
    driver.ParamManager().set_Items(rows);
    auto config = std::make_shared<OSC_Config>();
    config->KeyName = UcTestCSP::kRecKey;
    config->SetFreq(kTraceFreqHz);
    config->CHP[0].Name = QStringLiteral("unknown signal");
    ASSERT_TRUE(OSC_Config::Save(2, config.get()));

    panel->LoadCurveFile(WriteCurve(50, 0.004));
    panel->ConfigChosen(3);
    ASSERT_TRUE(Start()->isEnabled());
    sim->ClearReceived();
    toasts.clear();
    Start()->click();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(WaitEnded());
    ASSERT_TRUE(WaitReset());
    EXPECT_EQ(RunFrames(),
              (std::vector<std::string>{"stop", "pos", "run", "config", "stop", "reset"}));
    EXPECT_EQ(PositionWrites().size(), 1u);
    EXPECT_EQ(driver.Data.RecPlot->Record.RowCount(), 0);
    EXPECT_FALSE(driver.Data.Recording.load());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_TRUE(toasts[0].Message.startsWith(QStringLiteral("采样记录未开始")) &&
                toasts[0].Message.contains(QStringLiteral("配置失败")))
        << toasts[0].Message.toStdString();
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

// ---- Interval bound ----

// A curve whose first two points lie more than a second apart is refused as a whole: the curve,
// the interval and the texts stay those of the curve loaded before.
TEST_F(UcTestCSPTest, ACurveWhoseTimeStepExceedsASecondIsRefusedAndChangesNothing)
{
    struct Case
    {
        double StepSec;
        bool Refused;
        int IntervalMs; // what the curve asks for
    };
    const Case cases[] = {
        {1.0015, true, 1001},
        // The second point far away: the interval saturates and is refused all the same.
        {1.0e7, true, std::numeric_limits<int>::max()},
        {1.0, false, 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.StepSec);
        panel->LoadCurveFile(WriteCurve(50, 0.01));
        ASSERT_EQ(panel->IntervalMs(), 10);
        toasts.clear();
        panel->LoadCurveFile(WriteCurve(20, c.StepSec, QStringLiteral("slow.csv")));
        if (c.Refused)
        {
            ASSERT_EQ(toasts.size(), 1u);
            EXPECT_EQ(toasts[0].Title, UcTestCSP::kNotifyTitle);
            EXPECT_EQ(toasts[0].Message,
                      QStringLiteral("曲线间隔 %1 ms 大于 1000 ms, 未载入").arg(c.IntervalMs));
            EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);
            EXPECT_EQ(panel->Curve().size(), 50u);
            EXPECT_EQ(panel->IntervalMs(), 10);
            EXPECT_EQ(Child<QLineEdit>("txbInvMs")->text(), QStringLiteral("10"));
            EXPECT_EQ(Child<QLabel>("txbFile")->text(), QStringLiteral("curve.csv"));
            EXPECT_EQ(Child<QLabel>("txbXpts")->text(), QStringLiteral("50"));
            EXPECT_EQ(Bar()->maximum(), 50);
        }
        else
        {
            EXPECT_TRUE(toasts.empty());
            EXPECT_EQ(panel->Curve().size(), 20u);
            EXPECT_EQ(panel->IntervalMs(), c.IntervalMs);
            EXPECT_EQ(Child<QLineEdit>("txbInvMs")->text(), QString::number(c.IntervalMs));
            EXPECT_EQ(Child<QLabel>("txbFile")->text(), QStringLiteral("slow.csv"));
        }
    }
}

// The interval typed into the box is checked when the start is pressed, before the recording
// file is asked for: one above a second starts nothing and sends nothing.
TEST_F(UcTestCSPTest, ATypedIntervalAboveASecondIsRefusedAndNothingStreams)
{
    panel->LoadCurveFile(WriteCurve(50, 0.01));
    panel->ConfigChosen(1);
    auto* box = Child<QLineEdit>("txbInvMs");
    for (const char* typed : {"1001", "99999999999"})
    {
        SCOPED_TRACE(typed);
        toasts.clear();
        sim->ClearReceived();
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::fromLatin1(typed));
        ASSERT_EQ(box->text(), QString::fromLatin1(typed));
        QTest::mouseClick(Start(), Qt::LeftButton);
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(
            toasts[0].Message,
            QStringLiteral("间隔 %1 ms 大于 1000 ms, 未开始").arg(QString::fromLatin1(typed)));
        EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);
        EXPECT_TRUE(requests.empty());
        EXPECT_FALSE(panel->TestRunning());
        EXPECT_EQ(Start()->text(), UcTestCSP::kStartText);
        EXPECT_TRUE(Child<QPushButton>("btnLoad")->isEnabled());
        EXPECT_FALSE(driver.Data.Recording.load());
        EXPECT_EQ(panel->IntervalMs(), 10);
        QTest::qWait(200);
        EXPECT_EQ(driver.FastQueueCount(), 0);
        EXPECT_TRUE(RunFrames().empty());
    }

    // A second exactly is taken.
    toasts.clear();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("1000"));
    QTest::mouseClick(Start(), Qt::LeftButton);
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(panel->IntervalMs(), 1000);
    EXPECT_EQ(Start()->text(), UcTestCSP::kStopText);
    QTest::mouseClick(Start(), Qt::LeftButton);
    ASSERT_TRUE(WaitEnded());
}

// ---- Configuration window ----

// A click as the window system delivers it: to [in] widget's window, at the widget's centre, so
// a window that a modal one blocks does not take it.
void ClickThroughItsWindow(QWidget* widget)
{
    QWidget* top = widget->window();
    ASSERT_NE(top->windowHandle(), nullptr);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(top, widget->rect().center()));
}

// Wherever the window that holds the panel stands, the configuration window opens whole on that
// window's screen, blocks nothing there (a button of the owner takes a real click while it is
// open) and still hands its choice back to the panel.
TEST_F(UcTestCSPTest, TheConfigurationWindowOpensOnTheScreenAndLeavesItsOwnerUsable)
{
    auto* other = new QPushButton(QStringLiteral("急停"), host.get());
    host->layout()->addWidget(other);
    QSignalSpy clicks(other, &QPushButton::clicked);
    const QRect area = host->screen()->availableGeometry();
    const QPoint places[] = {
        area.topLeft(), // the configuration window would open above and left of the screen
        area.bottomRight() - QPoint(host->frameGeometry().width(), host->frameGeometry().height()),
        area.center(),
    };
    for (const QPoint& place : places)
    {
        SCOPED_TRACE(place.x());
        host->move(place);
        QCoreApplication::processEvents();
        EXPECT_FALSE(Start()->isEnabled());
        QTest::mouseClick(Child<QWidget>("btnConfig"), Qt::LeftButton);
        QPointer<WinTemplate> dialog = panel->ConfigWindow();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_EQ(dialog->windowTitle(), UcTestCSP::kConfigTitle);
        EXPECT_TRUE(area.contains(dialog->frameGeometry()))
            << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y() << " "
            << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // A second press brings the same window forward.
        QTest::mouseClick(Child<QWidget>("btnConfig"), Qt::LeftButton);
        EXPECT_EQ(panel->ConfigWindow(), dialog.data());

        const qsizetype before = clicks.count();
        ClickThroughItsWindow(other);
        EXPECT_EQ(clicks.count(), before + 1);

        // The first slot, which binds parameters, chosen in the window as the user does: the
        // list pops up, the item is taken with Enter.
        auto* choice = dialog->findChild<QComboBox*>(QStringLiteral("cboCfg"));
        ASSERT_NE(choice, nullptr);
        choice->showPopup();
        choice->view()->setCurrentIndex(choice->model()->index(0, 0));
        QTest::keyClick(choice->view(), Qt::Key_Return);
        ASSERT_EQ(choice->currentIndex(), 0);
        auto* ok = dialog->findChild<QAbstractButton*>(QStringLiteral("btnOK"));
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&dialog] { return dialog.isNull(); }, kLongWaitMs));
        EXPECT_TRUE(Start()->isEnabled());
        // Shown again, the panel wants a configuration again.
        host->hide();
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }
}

// The panel in the main window's device control panel, streaming a curve: the configuration
// window opened meanwhile lies on the main window's screen and leaves the main window's
// emergency stop free; a real click on it ends the stream, and no position follows its reset.
TEST_F(UcTestCSPTest, TheMainWindowsEmergencyStopTakesAClickWhileTheConfigurationWindowIsOpen)
{
    host.reset();
    MainWindow window(driver);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The main window keeps its control area hidden; shown here, the panel lies in the main
    // window itself, the configuration window's owner.
    auto* area = window.findChild<QScrollArea*>(QStringLiteral("scvCtrl"));
    ASSERT_NE(area, nullptr);
    area->show();
    // The main window builds its hidden panels once it has painted.
    ASSERT_TRUE(QTest::qWaitFor([&window] { return window.findChild<UcDevControl*>() != nullptr; },
                                kLongWaitMs));
    auto* control = window.findChild<UcDevControl*>();
    ASSERT_TRUE(ChooseRunMode(*control, 1, kLongWaitMs));
    auto* tabs = control->findChild<QTabWidget*>(QStringLiteral("tabPos"));
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentWidget(control->findChild<QWidget*>(QStringLiteral("tabCsp")));
    auto* csp = control->findChild<UcTestCSP*>(QStringLiteral("ucCsp"));
    ASSERT_NE(csp, nullptr);
    ASSERT_TRUE(csp->isVisible());
    csp->SetFileDialogAsker([this](QWidget*, const FileDialogRequest&,
                                   std::function<void(const QString&)> done) { done(recordPath); });
    csp->LoadCurveFile(WriteCurve(3000, 0.01));
    csp->ConfigChosen(1);
    auto* start = csp->findChild<QPushButton*>(QStringLiteral("btnStart"));
    auto* bar = csp->findChild<CurvePreview*>(QStringLiteral("prbTest"));
    ASSERT_TRUE(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->value() >= 10; }, kLongWaitMs));

    QTest::mouseClick(csp->findChild<QWidget*>(QStringLiteral("btnConfig")), Qt::LeftButton);
    QPointer<WinTemplate> dialog = csp->ConfigWindow();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_TRUE(window.screen()->availableGeometry().contains(dialog->frameGeometry()));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(driver.FastMode.load());

    QSignalSpy done(&window, &MainWindow::EmergencyStopDone);
    const std::size_t clickedAt = sim->ReceivedLog().size();
    ClickThroughItsWindow(window.findChild<QAbstractButton*>(QStringLiteral("btnEStop")));
    ASSERT_TRUE(done.count() > 0 || done.wait(kLongWaitMs));
    EXPECT_FALSE(driver.FastMode.load());
    ASSERT_TRUE(QTest::qWaitFor([csp] { return !csp->TestRunning(); }, kLongWaitMs));
    QTest::qWait(200);
    const std::vector<drivesim::Received> log = sim->ReceivedLog();
    std::size_t firstReset = log.size();
    for (std::size_t i = clickedAt; i < log.size(); ++i)
    {
        if (log[i].What == drivesim::Received::Kind::Frame &&
            log[i].Type == static_cast<int>(CANCOM_MODE::RESET))
        {
            firstReset = i;
            break;
        }
    }
    ASSERT_LT(firstReset, log.size());
    for (std::size_t i = firstReset; i < log.size(); ++i)
    {
        EXPECT_FALSE(log[i].What == drivesim::Received::Kind::Frame && IsPositionWrite(log[i]))
            << i;
    }
    // The stream was cut, not run out.
    EXPECT_LT(bar->value(), 3000);
    if (dialog)
    {
        dialog->close();
    }
    window.close();
}

// ---- Preview ----

// A paint device whose engine records what is stroked in the curve's colour: every line and
// every polyline segment as it reaches the engine, in device coordinates.
class StrokeRecorder : public QPaintDevice
{
public:
    explicit StrokeRecorder(QSize size) : m_size(size) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    // Segments stroked in the curve's colour.
    const std::vector<QLineF>& Segments() const { return m_engine.Segments; }
    // Paths stroked or filled in the curve's colour (none expected: lines reach the engine as
    // lines when it takes every feature).
    int Paths() const { return m_engine.Paths; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric)
        {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() / 4;
        case PdmHeightMM:
            return m_size.height() / 4;
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        Type type() const override { return User; }
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & DirtyPen)
            {
                m_curvePen = state.pen().color().rgba() == CurvePreview::kCurveColor;
            }
            if (state.state() & DirtyTransform)
            {
                m_transform = state.transform();
            }
        }
        void drawLines(const QLineF* lines, int count) override
        {
            for (int i = 0; m_curvePen && i < count; ++i)
            {
                Segments.push_back(m_transform.map(lines[i]));
            }
        }
        void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
        {
            if (!m_curvePen)
            {
                return;
            }
            for (int i = 1; i < count; ++i)
            {
                Segments.push_back(m_transform.map(QLineF(points[i - 1], points[i])));
            }
            if (mode != PolylineMode && count > 1)
            {
                Segments.push_back(m_transform.map(QLineF(points[count - 1], points[0])));
            }
        }
        void drawPath(const QPainterPath&) override
        {
            if (m_curvePen)
            {
                ++Paths;
            }
        }
        void drawRects(const QRectF*, int) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTextItem(const QPointF&, const QTextItem&) override {}

        std::vector<QLineF> Segments;
        int Paths = 0;

    private:
        bool m_curvePen = false;
        QTransform m_transform;
    };

    QSize m_size;
    mutable Engine m_engine;
};

constexpr int kPreviewWidth = 280;
constexpr int kPreviewHeight = 100;

// [in] count points of a sine of amplitude 1.5 rad over three periods.
std::vector<CspCurve::Point> Sine(int count)
{
    std::vector<CspCurve::Point> points(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        const double share = static_cast<double>(i) / count;
        points[static_cast<std::size_t>(i)] = {share,
                                               1.5 * std::sin(6.0 * std::numbers::pi * share)};
    }
    return points;
}

// What the preview strokes in the curve's colour through its own paint.
std::unique_ptr<StrokeRecorder> Strokes(CurvePreview& preview)
{
    auto recorder = std::make_unique<StrokeRecorder>(preview.size());
    QPainter painter(recorder.get());
    preview.render(&painter);
    return recorder;
}

bool IsCurveColour(QRgb pixel)
{
    return qRed(pixel) < 128 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
}

// The rows of column [in] x of [in] image that show the curve: (first, last), or (-1, -1).
std::pair<int, int> CurveRows(const QImage& image, int x)
{
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y)
    {
        if (IsCurveColour(image.pixel(x, y)))
        {
            first = first < 0 ? y : first;
            last = y;
        }
    }
    return {first, last};
}

TEST(CurvePreviewTest, ALongCurveStrokesOneSegmentPerPixelColumnWhateverItsLength)
{
    struct Case
    {
        int Points;
        int Segments;
    };
    const Case cases[] = {
        {4, 3},                             // short: the line through every point, as before
        {kPreviewWidth + 1, kPreviewWidth}, // the longest curve drawn point by point
        {kPreviewWidth + 2, kPreviewWidth}, // one stroke per column from here on
        {1000, kPreviewWidth},
        {1000000, kPreviewWidth},
    };
    CurvePreview preview;
    preview.resize(kPreviewWidth, kPreviewHeight);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Points);
        preview.setMaximum(c.Points);
        preview.setValue(c.Points / 3);
        preview.SetCurve(Sine(c.Points));
        const std::unique_ptr<StrokeRecorder> strokes = Strokes(preview);
        EXPECT_EQ(strokes->Paths(), 0);
        ASSERT_EQ(static_cast<int>(strokes->Segments().size()), c.Segments);
        for (const QLineF& segment : strokes->Segments())
        {
            for (const QPointF& p : {segment.p1(), segment.p2()})
            {
                EXPECT_GE(p.x(), 0.0);
                EXPECT_LE(p.x(), kPreviewWidth);
                // The sine keeps within its 2 / 2.5 of the height about the middle.
                EXPECT_GE(p.y(), kPreviewHeight * 0.1 - 1.0);
                EXPECT_LE(p.y(), kPreviewHeight * 0.9 + 1.0);
            }
        }
        // A progress step repaints the same strokes.
        preview.setValue(c.Points / 2);
        EXPECT_EQ(Strokes(preview)->Segments().size(), strokes->Segments().size());
    }
}

// The strokes per column show what the full line shows: column by column the curve covers the
// same rows, within the pen's width, as the line through all 1 000 points drawn with the same
// pen.
TEST(CurvePreviewTest, ALongCurveLooksLikeTheLineThroughAllItsPoints)
{
    constexpr int kPoints = 1000;
    const std::vector<CspCurve::Point> points = Sine(kPoints);
    CurvePreview preview;
    preview.resize(kPreviewWidth, kPreviewHeight);
    preview.SetCurve(points);
    ASSERT_EQ(static_cast<int>(preview.Columns().size()), kPreviewWidth);
    QImage shown(preview.size(), QImage::Format_ARGB32);
    preview.render(&shown);

    QImage full(preview.size(), QImage::Format_ARGB32);
    full.fill(Qt::white);
    {
        QPolygonF line;
        const double scale = kPreviewHeight / (CurvePreview::kRangeShare * 3.0);
        for (int i = 0; i < kPoints; ++i)
        {
            line.append(QPointF(static_cast<double>(i) * kPreviewWidth / kPoints,
                                kPreviewHeight / 2.0 -
                                    points[static_cast<std::size_t>(i)].Position * scale));
        }
        QPainter painter(&full);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(CurvePreview::kCurveColor), CurvePreview::kLineWidth));
        painter.drawPolyline(line);
    }
    // The first and last columns are left out: the line starts at x = 0, the strokes at
    // their column's middle.
    for (int x = 2; x < kPreviewWidth - 2; ++x)
    {
        SCOPED_TRACE(x);
        const auto [shownTop, shownBottom] = CurveRows(shown, x);
        const auto [fullTop, fullBottom] = CurveRows(full, x);
        ASSERT_GE(shownTop, 0);
        ASSERT_GE(fullTop, 0);
        EXPECT_NEAR(shownTop, fullTop, 2);
        EXPECT_NEAR(shownBottom, fullBottom, 2);
    }
}

// One point out of a million that leaves the zero line still shows, at its height, in its
// column.
TEST(CurvePreviewTest, ASinglePointSpikeInAMillionStaysVisible)
{
    constexpr int kPoints = 1000000;
    constexpr std::size_t kSpike = 500000;
    std::vector<CspCurve::Point> points(kPoints);
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        points[i].Time = static_cast<double>(i) / 1000.0;
    }
    points[kSpike].Position = 1.0;
    CurvePreview preview;
    preview.resize(kPreviewWidth, kPreviewHeight);
    preview.SetCurve(points);
    QImage shown(preview.size(), QImage::Format_ARGB32);
    preview.render(&shown);

    // y = h / 2 - 1.0 * h / (2.5 * 1.0)
    const int spikeRow = static_cast<int>(kPreviewHeight / 2.0 - kPreviewHeight / 2.5);
    const int spikeColumn = static_cast<int>(kSpike * kPreviewWidth / kPoints);
    bool seen = false;
    for (int x = spikeColumn - 1; x <= spikeColumn + 1; ++x)
    {
        const auto [top, bottom] = CurveRows(shown, x);
        seen = seen || (top >= 0 && top <= spikeRow + 1);
    }
    EXPECT_TRUE(seen);
    // Away from the spike the curve lies on the zero line.
    const auto [top, bottom] = CurveRows(shown, spikeColumn / 2);
    EXPECT_GE(top, kPreviewHeight / 2 - 3);
    EXPECT_LE(bottom, kPreviewHeight / 2 + 3);
}

} // namespace
