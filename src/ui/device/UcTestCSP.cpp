#include "ui/device/UcTestCSP.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <limits>

#include "core/FileReplace.h"
#include "core/Global.h"
#include "core/Handover.h"
#include "core/NumberText.h"
#include "device/engine/CspTestRun.h"
#include "device/engine/Motor_Driver.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "osc/RecordParam.h"
#include "stores/Motor_ParamManager.h"
#include "ui/binding/ShownRefresh.h"
#include "ui/device/CurvePreview.h"
#include "ui/osc/OscTraceControl.h"
#include "ui/osc/UcOscConfig.h"
#include "ui/template/WinTemplate.h"
#include "ui_UcTestCSP.h"

namespace {
const QString kLogSource = QStringLiteral("UcTestCSP");
const QPoint kConfigOffset(350, 400);

QString Fixed(double value, const char* format)
{
    return QString::fromStdString(NumberText::Format(value, format));
}

// Moves [in] window's frame to [in] wanted (its top left, global) or as near to it as keeps the
// whole frame inside the available area of [in] owner's screen; a window larger than that area
// is made smaller first.
void PlaceOnScreen(QWidget* window, QPoint wanted, const QWidget* owner)
{
    const QScreen* screen = owner->screen();
    if (screen == nullptr)
    {
        window->move(wanted);
        return;
    }
    const QRect area = screen->availableGeometry();
    // The platform's frame around the client area (none known before the window is shown).
    const QSize margins = window->frameGeometry().size() - window->size();
    const QSize room = area.size() - margins;
    if (window->width() > room.width() || window->height() > room.height())
    {
        window->resize(window->size().boundedTo(room));
    }
    const QSize outer = window->size() + margins;
    const int x =
        std::max(area.left(), std::min(wanted.x(), area.left() + area.width() - outer.width()));
    const int y =
        std::max(area.top(), std::min(wanted.y(), area.top() + area.height() - outer.height()));
    window->move(x, y);
}
} // namespace

UcTestCSP::UcTestCSP(Motor_Driver& driver, QWidget* parent, FileDialogAsker files)
    : QWidget(parent), ui(std::make_unique<Ui::UcTestCSP>()), m_driver(driver),
      m_files(files ? std::move(files) : SystemFileDialogAsker()),
      m_config(std::make_shared<OSC_Config>()), m_chart(driver.Data.RecPlot),
      m_run(std::make_unique<CspTestRun>(driver)),
      m_refresh(new ShownRefresh(this, [this] { Refresh(); }))
{
    ui->setupUi(this);
    m_curve.reserve(CspCurve::kReservedPoints);
    m_config->KeyName = kRecKey;
    ui->btnConfig->SetSymbol(kGlyphConfig);
    connect(ui->btnLoad, &QPushButton::clicked, this, &UcTestCSP::ButtonLoad_Click);
    connect(ui->btnConfig, &QAbstractButton::clicked, this, &UcTestCSP::ButtonConfig_Click);
    connect(ui->btnStart, &QPushButton::clicked, this, &UcTestCSP::ButtonGo_Click);
}

UcTestCSP::~UcTestCSP()
{
    // The run ends with the panel that started it.
    m_run.reset();
}

void UcTestCSP::SetFileDialogAsker(FileDialogAsker files)
{
    m_files = files ? std::move(files) : SystemFileDialogAsker();
}

bool UcTestCSP::TestRunning() const
{
    return m_run->Running();
}

WinTemplate* UcTestCSP::ConfigWindow() const
{
    return m_configWindow.data();
}

void UcTestCSP::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
    {
        UcTestCSP_Loaded();
    }
}

void UcTestCSP::UcTestCSP_Loaded()
{
    m_chart = m_driver.Data.RecPlot;
    LoadRecConfig(-1);
    // A configuration is chosen again before the next start.
    m_configured = false;
    Refresh();
}

void UcTestCSP::LoadRecConfig(int slot)
{
    auto config = std::make_shared<OSC_Config>();
    config->KeyName = kRecKey;
    int loaded = 0;
    OSC_Config::Load(slot, config, loaded);
    const Motor_ParameterSnapshot rows = m_driver.ParamManager().Items();
    config->GetParam(rows.get());
    m_config = config;
    m_driver.Data.RecConfig = config;
}

void UcTestCSP::ConfigChosen(int result)
{
    if (result <= 0)
    {
        return;
    }
    // The trace's channel rows are left alone here: the run hands them to the decoder when it
    // configures the trace, so an oscilloscope tracing meanwhile keeps its own.
    LoadRecConfig(result - 1);
    m_configured = !m_config->Codes.empty();
    Refresh();
}

// ---- Curve ----

void UcTestCSP::ButtonLoad_Click()
{
    FileDialogRequest request;
    request.Kind = FileDialogRequest::Mode::Open;
    request.Title = QStringLiteral("Open CSP Parameter file");
    request.Filters = {QStringLiteral("CSP Parameter Files (*.csv)")};
    request.Folder = LastFileFolder(kCurvePathName);
    m_files(this, request, [self = QPointer<UcTestCSP>(this)](const QString& path) {
        if (self && !path.isEmpty())
        {
            StoreLastFile(kCurvePathName, path);
            self->LoadCurveFile(path);
        }
    });
}

void UcTestCSP::LoadCurveFile(const QString& path)
{
    std::optional<std::vector<CspCurve::Point>> points = CspCurve::Load(path);
    if (!points)
    {
        return;
    }
    const QString name = QFileInfo(path).fileName();
    if (points->size() < kMinPoints)
    {
        // The curve on screen stays the one "开始" sends: a file too short for a run is not
        // taken in part.
        Refuse(QStringLiteral("曲线文件 %1 只有 %2 个有效点 (至少需要 %3 个), 未载入")
                   .arg(name)
                   .arg(points->size())
                   .arg(kMinPoints));
        return;
    }
    const int interval = CspCurve::IntervalMs((*points)[0].Time, (*points)[1].Time);
    if (interval > CspCurve::kMaxIntervalMs)
    {
        Refuse(QStringLiteral("曲线间隔 %1 ms 大于 %2 ms, 未载入")
                   .arg(interval)
                   .arg(CspCurve::kMaxIntervalMs));
        return;
    }
    m_curve = std::move(*points);
    m_interval = CspCurve::IntervalMs(m_curve[0].Time, m_curve[1].Time);
    m_recordName = name;
    ui->txbFile->setText(m_recordName);
    const int count = static_cast<int>(std::min<std::size_t>(
        m_curve.size(), static_cast<std::size_t>(std::numeric_limits<int>::max())));
    ui->txbXpts->setText(QString::number(count));
    ui->txbXtim->setText(Fixed(m_curve.back().Time, "f1") + QLatin1Char('s'));
    ui->txbInvMs->setText(QString::number(m_interval));
    m_sent.store(0);
    ui->prbTest->setMaximum(count);
    ui->prbTest->setValue(0);
    GenPolylinie();
}

void UcTestCSP::GenPolylinie()
{
    const auto [min, max] = CurvePreview::Range(m_curve);
    ui->txbYmax->setText(Fixed(max, "f2"));
    ui->txbYmin->setText(Fixed(min, "f2"));
    ui->prbTest->SetCurve(m_curve);
}

// ---- Configuration ----

void UcTestCSP::ButtonConfig_Click()
{
    QWidget* owner = window();
    if (owner == nullptr || owner == this)
    {
        return;
    }
    if (m_configWindow)
    {
        // One configuration window at a time: the open one comes to the front.
        m_configWindow->raise();
        m_configWindow->activateWindow();
        return;
    }
    auto* panel =
        new UcOscConfig(m_config, &m_driver.ParamManager(), OscTraceControl::ForDriver(m_driver));
    auto* dialog = new WinTemplate(panel, kConfigTitle, kConfigWidthPx, kConfigHeightPx, owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(kConfigWidthPx);
    // Not modal: positions may stream meanwhile, and nothing may stand between the user and the
    // emergency stop. The result arrives with finished.
    dialog->setWindowModality(Qt::NonModal);
    connect(dialog, &QDialog::finished, this, &UcTestCSP::ConfigChosen);
    m_configWindow = dialog;
    PlaceOnScreen(dialog, owner->pos() + ui->btnConfig->mapTo(owner, QPoint(0, 0)) - kConfigOffset,
                  owner);
    dialog->show();
    // Once shown, the frame the platform drew around it counts as well.
    PlaceOnScreen(dialog, dialog->pos(), owner);
}

// ---- Run ----

void UcTestCSP::ButtonGo_Click()
{
    if (m_streaming)
    {
        m_streaming = false;
        m_run->Stop();
        CheckRecord(false, {});
        Refresh();
        return;
    }
    if (m_asking || m_run->Running())
    {
        // One run at a time: the last one's thread still ends.
        return;
    }
    if (m_curve.empty())
    {
        // Refused where the user looks, not only in the log: nothing would stream.
        Refuse(QStringLiteral("没有曲线数据, 未开始"));
        return;
    }
    // The box is read when the start is pressed, so a refusal comes before the save dialog.
    const std::optional<std::int64_t> typed =
        NumberText::ParseInt64(ui->txbInvMs->text().toStdString(), NumberText::Style::Integer);
    if (!typed)
    {
        // Said, not taken as the last interval: the user typed something else.
        Refuse(QStringLiteral("间隔 \"%1\" 不是整数 ms, 未开始").arg(ui->txbInvMs->text()));
        return;
    }
    if (*typed > CspCurve::kMaxIntervalMs)
    {
        Refuse(QStringLiteral("间隔 %1 ms 大于 %2 ms, 未开始")
                   .arg(*typed)
                   .arg(CspCurve::kMaxIntervalMs));
        return;
    }
    m_asking = true;
    CheckRecord(true, [self = QPointer<UcTestCSP>(this), typed](bool ok) {
        if (!self)
        {
            return;
        }
        self->m_asking = false;
        if (ok)
        {
            self->StartRun(typed);
        }
    });
}

void UcTestCSP::Refuse(const QString& text)
{
    Global::LogInfo(text, kLogSource);
    Global::ShowNotify(this, kNotifyTitle, text, NotificationType::Warning);
}

void UcTestCSP::CheckRecord(bool start, std::function<void(bool)> then)
{
    if (!start)
    {
        m_driver.Data.Recording.store(false);
        if (then)
        {
            then(true);
        }
        return;
    }
    if (!window()->isVisible())
    {
        then(false);
        return;
    }
    if (m_recordName.isEmpty())
    {
        m_recordName = m_driver.Data.MotorStatus.ModelText();
        ui->txbFile->setText(m_recordName);
    }
    FileDialogRequest request;
    request.Kind = FileDialogRequest::Mode::Save;
    request.Title = QStringLiteral("Save Chart file");
    request.Filters = {QStringLiteral("OSC Record Files (*.csv)")};
    request.DefaultSuffix = QStringLiteral("csv");
    request.Folder = LastFileFolder(kRecordPathName);
    request.Name = RecordParam::SuggestedFileName(m_recordName, QDateTime::currentDateTime());
    m_files(this, request,
            [self = QPointer<UcTestCSP>(this), then = std::move(then)](const QString& path) {
                if (!self)
                {
                    return;
                }
                Motor_Driver& driver = self->m_driver;
                if (path.isEmpty())
                {
                    driver.Data.Recording.store(false);
                    then(false);
                    return;
                }
                // The file the user chose to replace is replaced now: a run whose samples never
                // come leaves an empty recording, not the old one.
                QString error;
                if (!FileReplace::Write(path, QByteArray(), FileReplace::Existing::Replace, error))
                {
                    driver.Data.Recording.store(false);
                    Global::LogInfo(error, kLogSource);
                    Global::ShowNotify(self, QStringLiteral("Save Chart file"), error,
                                       NotificationType::Error);
                    then(false);
                    return;
                }
                self->m_chart->Record.Prepare(path, self->m_recordName,
                                              driver.Data.RecConfig->Freq(), kRecordDurationMs);
                StoreLastFile(kRecordPathName, path);
                driver.Data.Recording.store(true);
                then(true);
            });
}

void UcTestCSP::StartRun(std::optional<std::int64_t> typed)
{
    m_streaming = true;
    if (typed && *typed >= std::numeric_limits<int>::min() &&
        *typed <= std::numeric_limits<int>::max())
    {
        m_interval = static_cast<int>(*typed);
        const double seconds =
            static_cast<double>(m_interval) * static_cast<double>(m_curve.size() - 1) / 1000.0;
        ui->txbXtim->setText(Fixed(seconds, "f1") + QLatin1Char('s'));
    }
    std::vector<double> positions;
    positions.reserve(m_curve.size());
    for (const CspCurve::Point& p : m_curve)
    {
        positions.push_back(p.Position);
    }
    // The trace of this run: the REC configuration as it is now.
    const OSC_Config& config = *m_driver.Data.RecConfig;
    CspTraceSetup trace;
    trace.Freq = config.Freq();
    trace.Codes.assign(config.Codes.begin(), config.Codes.end());
    trace.NeedBytes = config.NeedBytes;
    trace.Prms = config.Prms;
    trace.NeedRecording = true;
    m_sent.store(0);
    ui->prbTest->setMaximum(static_cast<int>(positions.size()));
    const std::uint64_t generation = ++m_generation;
    m_run->Begin(
        std::move(positions), m_interval, std::move(trace),
        [this](int sent) {
            m_sent.store(sent);
            PostQueued(this, [this] { m_refresh->Request(); });
        },
        [this, generation](int sent) {
            m_sent.store(sent);
            PostQueued(this, [this, generation] { RunEnded(generation); });
        });
    Refresh();
}

void UcTestCSP::RunEnded(std::uint64_t generation)
{
    if (generation != m_generation)
    {
        return;
    }
    m_streaming = false;
    if (m_run->EndedWithoutRecording())
    {
        const QString reply = m_run->NoRecordingReason();
        Refuse(QStringLiteral("采样记录未开始, 曲线未发送") +
               (reply.isEmpty() ? QString() : QStringLiteral(": ") + reply));
    }
    m_refresh->Request();
}

void UcTestCSP::Refresh()
{
    ui->btnStart->setText(m_streaming ? kStopText : kStartText);
    ui->btnStart->setEnabled(m_streaming || m_configured);
    ui->btnLoad->setEnabled(!m_streaming);
    ui->prbTest->setValue(std::min(m_sent.load(), ui->prbTest->maximum()));
}
