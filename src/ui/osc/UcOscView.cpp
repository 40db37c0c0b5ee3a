#include "ui/osc/UcOscView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Global.h"
#include "core/NumberText.h"
#include "core/TickMs.h"
#include "device/engine/Motor_Driver.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "osc/XJsonSerializer.h"
#include "ui/binding/Bind.h"
#include "ui/osc/OscChart.h"
#include "ui/osc/OscProgressRing.h"
#include "ui/osc/OscReadout.h"
#include "ui/osc/OscTraceControl.h"
#include "ui/osc/UcOscChannel.h"
#include "ui/osc/UcOscConfig.h"
#include "ui/styles/GlyphMap.h"
#include "ui/styles/SymbolButton.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/Toast.h"
#include "ui_UcOscView.h"

namespace {
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kCyan = 0xFF00FFFFu;
constexpr std::uint32_t kStartGreen = 0xFF008000u;
constexpr std::uint32_t kStopRed = 0xFF8B0000u;
constexpr std::uint32_t kConfigBrown = 0xFFA52A2Au;
constexpr std::uint32_t kAxisDefaultPaint = 0xFF808080u;
constexpr int kGlyphPx = 19; // 14 pt
constexpr int kButtonPx = 30;

constexpr char32_t kStartGlyph = 0xF5B0;
constexpr char32_t kStopGlyph = 0xE002;
constexpr char32_t kAreaGlyph = 0xE799;
constexpr char32_t kFullRangeGlyph = 0xE15B;
constexpr char32_t kAutoRangeGlyph = 0xF59F;
constexpr char32_t kZeroCentreGlyph = 0xF5A0;

const QString kOscSection = QStringLiteral("OSC");
const QString kSlot0Name = QStringLiteral("Config_0");

// Texts of this view's own for outcomes the toolbar reports.
const QString kNoReplyText = QStringLiteral("示波器配置无应答");
const QString kStartNotSentText = QStringLiteral("示波器启动失败: 串口未打开");
const QString kFreqRangeText = QStringLiteral("输出频率应为 1 ~ 65535 的整数");
const QString kSlot0ErrorText = QStringLiteral("配置1读取失败, 未保存: ");
const QString kOpenFailedTitle = QStringLiteral("打开图表数据失败!");
const QString kTracingText = QStringLiteral("示波器运行中");
const QString kRefusedTitle = QStringLiteral("示波器配置失败, 未启动");
// The drive's channel result for a code it cannot trace.
constexpr int kIllegalCodeResult = 1;
const QString kAtNextStartText = QStringLiteral("示波器运行中, 通道更改在下次开始时生效");

// The widest cursor readout: both cursors and their distance, negative, with all decimals.
const QString kWidestMeasureInfo =
    QStringLiteral("x1:-99999.999, x2:-99999.999, \u0394x:-99999.999");

QIcon GlyphIcon(char32_t symbol, std::uint32_t color, int rotationDeg)
{
    QPixmap pixmap(kGlyphPx + 4, kGlyphPx + 4);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(pixmap.width() / 2.0, pixmap.height() / 2.0);
    painter.rotate(rotationDeg);
    painter.translate(-pixmap.width() / 2.0, -pixmap.height() / 2.0);
    painter.setFont(Theme::Font(QStringLiteral("FontSegoeMDL2"), kGlyphPx));
    painter.setPen(QColor::fromRgba(color));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, GlyphMap::Glyph(symbol));
    painter.end();
    return QIcon(pixmap);
}

// Seconds-per-minute and the saturating conversion of the recording's length.
std::int64_t DurationMs(double minutes)
{
    const double ms = minutes * 60000.0;
    if (std::isnan(ms))
    {
        return 0;
    }
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int64_t>(std::clamp(std::trunc(ms), kMin, kMax));
}
} // namespace

UcOscView::UcOscView(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::UcOscView>()), m_driver(driver),
      m_driverAlive(&driver), m_trace(OscTraceControl::ForDriver(driver)),
      m_plotModel(driver.Data.OscPlot), m_oscConfig(driver.Data.OscConfig),
      m_recordTimer(new QTimer(this)), m_replyTimer(new QTimer(this)),
      m_measureTimer(new QTimer(this)), m_clock([] { return TickMs(); })
{
    ui->setupUi(this);
    SetupControls();
    // The chart model the trace stream feeds is the record's own, never replaced; the chart
    // draws it.
    ui->lvChart->SetModel(m_plotModel);
    SetupConnections();
    Init(-1);
    m_recordTimer->setInterval(kRecordTimerMs);
    m_replyTimer->setInterval(kReplyPollMs);
    m_measureTimer->setSingleShot(true);
}

UcOscView::~UcOscView()
{
    // The driver may already be gone at exit (it is destroyed before the windows).
    if (m_driverAlive)
    {
        StopTraceOnClose();
        m_driver.OnTraceUpdate.Remove(m_traceToken);
    }
}

OscChart* UcOscView::Chart() const
{
    return ui->lvChart;
}

Event<QObject*, bool>& UcOscView::OnIsTraceChanged()
{
    static Event<QObject*, bool> event;
    return event;
}

void UcOscView::SetupControls()
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, Theme::Brush(QStringLiteral("AppBackgroundBrush")));
    setPalette(palette);

    ui->btnConfig->SetForeground(QColor::fromRgba(kConfigBrown));
    ui->btnStart->SetSymbol(kStartGlyph);
    ui->btnStart->SetForeground(QColor::fromRgba(kStartGreen));
    SetGlyph(ui->btnMeas, 0xE8C4);
    SetGlyph(ui->btnSave, 0xE105);
    SetGlyph(ui->btnOpen, 0xE715);
    SetGlyph(ui->btnShow, 0xE759);
    SetGlyph(ui->btnMark, 0xE735);
    SetGlyph(ui->btnArea, kAreaGlyph);
    SetGlyph(ui->btnCenter, 0xE759);
    SetGlyph(ui->btnHelp, 0xE8F2);
    SetGlyph(ui->btnZoomXY, 0xECE9, kCyan);
    SetGlyph(ui->btnZoomX, 0xECE7, kWhite, 90);
    SetGlyph(ui->btnZoomY, 0xECE7);
    SetGlyph(ui->btnZoomRst, 0xE777);
    SetGlyph(ui->btnMoveLeft, 0xE012);
    SetGlyph(ui->btnMoveRight, 0xE013);
    SetGlyph(ui->btnMoveUp, 0xE010);
    SetGlyph(ui->btnMoveDown, 0xE011);
    ui->chkRecord->setChecked(false);
    ui->txbInfo->setStyleSheet(QStringLiteral("color: #FFA9A9A9;"));
    for (int column = 0; column < kChannelCount; ++column)
    {
        auto* strip = new UcOscChannel(ui->gridChannelsHost);
        strip->setObjectName(QStringLiteral("ucChannel%1").arg(column + 1));
        strip->setContentsMargins(2, 2, 2, 2);
        strip->SetParamStore(&m_driver.ParamManager());
        ui->gridChannels->addWidget(strip, 0, column);
        ui->gridChannels->setColumnStretch(column, 1);
        m_strips[static_cast<std::size_t>(column)] = strip;
    }
    KeepStripsWhole();
}

void UcOscView::KeepStripsWhole()
{
    // The strips scroll sideways only: their row keeps its whole height above the scroll bar,
    // so every readout shows whole down to the window's smallest size; the chart gives way.
    ui->gridChannelsHost->ensurePolished();
    const int height = ui->gridChannelsHost->minimumSizeHint().height() +
                       ui->scv->horizontalScrollBar()->sizeHint().height();
    ui->scv->setMinimumHeight(height);
}

void UcOscView::SetGlyph(QAbstractButton* button, char32_t symbol, std::uint32_t color,
                         int rotationDeg)
{
    button->setIcon(GlyphIcon(symbol, color, rotationDeg));
    button->setIconSize(QSize(kGlyphPx + 4, kGlyphPx + 4));
    button->setText(QString());
    button->setMinimumSize(kButtonPx, kButtonPx);
    // The glyph and colour shown, for the toolbar's state and its tests.
    button->setProperty("glyph", static_cast<uint>(symbol));
    button->setProperty("glyphColor", static_cast<uint>(color));
}

void UcOscView::SetupConnections()
{
    connect(ui->btnConfig, &QAbstractButton::clicked, this, &UcOscView::ButtonConfig_Click);
    connect(ui->btnStart, &QAbstractButton::clicked, this, &UcOscView::ButtonStart_Click);
    connect(ui->btnSave, &QAbstractButton::clicked, this, &UcOscView::ButtonSave_Click);
    connect(ui->btnOpen, &QAbstractButton::clicked, this, &UcOscView::ButtonOpen_Click);
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(ui->btnShow), static_cast<QAbstractButton*>(ui->btnMark),
          static_cast<QAbstractButton*>(ui->btnMeas)})
    {
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { ButtonShow_Click(button); });
    }
    connect(ui->btnArea, &QAbstractButton::clicked, this, &UcOscView::ButtonArea_Click);
    connect(ui->btnCenter, &QAbstractButton::clicked, this, &UcOscView::ButtonCenter_Click);
    for (QAbstractButton* button :
         {ui->btnZoomXY, ui->btnZoomX, ui->btnZoomY, ui->btnZoomRst, ui->btnMoveLeft,
          ui->btnMoveRight, ui->btnMoveUp, ui->btnMoveDown})
    {
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { ButtonZoom_Click(button); });
    }
    connect(ui->setTxbFreq, &QAbstractButton::clicked, this, &UcOscView::ButtonFreq_Click);
    connect(ui->chkRecord, &QAbstractButton::clicked, this, &UcOscView::CheckBoxRecord_Click);
    for (UcOscChannel* strip : m_strips)
    {
        connect(strip, &UcOscChannel::OnClick, this,
                [this](UcOscChannel*, int number, bool show, int axis) {
                    UcChannel_OnClick(number, show, axis);
                });
        connect(strip, &UcOscChannel::OnClick2, this,
                [this](UcOscChannel*, int, bool, int) { UcChannel_OnClick2(); });
    }
    connect(m_recordTimer, &QTimer::timeout, this, &UcOscView::RecordTimer_Tick);
    connect(m_replyTimer, &QTimer::timeout, this, &UcOscView::ReplyTimer_Tick);
    connect(m_measureTimer, &QTimer::timeout, this, [this] {
        if (m_measureDue && isVisible())
        {
            Measure();
        }
    });

    OscReadout* info = OscReadout::Attach(ui->txbInfo, {kWidestMeasureInfo});
    Binding::Follow<QString>(
        ui->txbInfo,
        Binding::From(m_plotModel.get(), VANTRIQ_READONLY_PROPERTY(OscPlotViewModel, MeasureInfo)),
        [info](const std::optional<QString>& text) { info->SetText(text.value_or(QString())); });
    // The readouts follow the visible time range: after a zoom, a pan, a reset or new channels
    // (an opened file), without waiting for samples.
    connect(m_plotModel.get(), &ViewModelBase::PropertyChanged, this,
            [this](const QString& name, const QVariant&) {
                if (name == QStringLiteral("XAxes") || name == QStringLiteral("Channels"))
                {
                    ScheduleMeasure();
                }
            });

    // Raised on the receive thread every hundredth sample; with the view as context the handler
    // runs here, queued, and never after the view is gone.
    m_traceToken = m_driver.OnTraceUpdate.Add(
        this, [this](bool fast, double ms, std::vector<int> codes, std::vector<double> values) {
            MON_OnTraceUpdate(fast, ms, codes, values);
        });
    // IsTrace is written on the receive thread (the stop reply, every sample frame): queued here.
    connect(&m_driver, &ViewModelBase::PropertyChanged, this,
            [this](const QString& name, const QVariant&) { OnDriverPropertyChanged(name); });
}

void UcOscView::SetClockForTest(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return TickMs(); });
}

void UcOscView::SetTraceControlForTest(std::shared_ptr<OscTraceControl> control)
{
    m_trace = control ? std::move(control) : OscTraceControl::ForDriver(m_driver);
}

std::uint64_t UcOscView::Now() const
{
    return m_clock();
}

bool UcOscView::ReplyPending() const
{
    return static_cast<bool>(m_replyThen);
}

// ---- Configuration and channels ----

void UcOscView::Init(int number, bool hideStart)
{
    if (hideStart)
    {
        ui->btnStart->hide();
        ShowState();
        return;
    }
    if (m_driver.IsTrace() || ReplyPending())
    {
        // The drive streams the channels it was configured with until it stops: re-binding the
        // shown channels now would label and decode its samples by a list it does not send.
        // The slot is loaded by the next start.
        m_pendingSlot = number;
        ShowInfo(kAtNextStartText);
        return;
    }
    m_pendingSlot.reset();
    if (m_firstLoad)
    {
        m_firstLoad = false;
        m_plotModel->NewLine(false, kMaxPoints);
    }
    auto config = std::make_shared<OSC_Config>();
    int loaded = 0;
    OSC_Config::Load(number, config, loaded);
    m_slotNumber = number;
    m_oscConfig = config;
    UpdateChannelDesc(false);
    m_driver.Data.OscConfig = m_oscConfig;
    ShowState();
}

void UcOscView::UpdateChannelDesc(bool fromFile)
{
    // The trace record's sample layout is left alone: only a start configures it, with the
    // layout it sends to the drive.
    const Motor_ParameterSnapshot rows = m_driver.ParamManager().Items();
    m_oscConfig->GetParam(rows.get());

    const auto& channels = m_plotModel->Channels();
    const OSC_Config::ParamList& prms = *m_oscConfig->Prms;
    for (int i = 0; i < kChannelCount; ++i)
    {
        const auto index = static_cast<std::size_t>(i);
        std::shared_ptr<OscChannel> channel =
            index < channels.size() ? channels[index] : std::make_shared<OscChannel>();
        if (index < channels.size())
        {
            m_strips[index]->SetChannel(channel);
        }
        std::uint32_t color = OscPlotViewBase::PaletteColor(i);
        const OSC_Channel* configured =
            index < m_oscConfig->CHP.size() ? &m_oscConfig->CHP[index] : nullptr;
        if (configured != nullptr && configured->LineColor)
        {
            color = OscPlotViewBase::ParseColorText(*configured->LineColor).value_or(color);
        }
        SeriesState series = channel->Series();
        const auto bind = [&](const QString& name, int axis) {
            channel->SetName(name);
            series.Name = name;
            series.YAxis = std::clamp(axis, 0, OscPlotViewModel::kValueAxisCount - 1);
            series.Visible = true;
            series.Stroke = color;
            series.StrokeWidth = 1;
            channel->SetSeries(series);
            channel->SetColor(color);
            RefreshStrip(i, true);
        };
        if (fromFile)
        {
            bind(configured != nullptr ? configured->Name : QString(),
                 configured != nullptr ? configured->YAxes : 0);
        }
        else if (index >= prms.size() || !prms[index])
        {
            // Unbound: no name, a hidden line on Y1 (it still counts there in ResetAxes).
            channel->SetName(QString());
            series.Name = QString();
            series.YAxis = 0;
            series.Visible = false;
            channel->SetSeries(series);
        }
        else
        {
            bind(prms[index]->Desc(), prms[index]->Yaxes());
        }
    }
    ResetAxes();
}

void UcOscView::ResetAxes()
{
    constexpr int kAxes = OscPlotViewModel::kValueAxisCount;
    std::array<int, kAxes> count{};
    std::array<QString, kAxes> title{};
    std::array<std::uint32_t, kAxes> color{};
    color.fill(kAxisDefaultPaint);
    for (const auto& channel : m_plotModel->Channels())
    {
        const int j = channel->Series().YAxis;
        if (j < 0 || j >= kAxes)
        {
            continue;
        }
        const auto k = static_cast<std::size_t>(j);
        ++count[k];
        title[k] += channel->Name() + QLatin1Char(' ');
        if (count[k] == 1)
        {
            color[k] = channel->Color();
        }
    }
    for (int j = 0; j < kAxes; ++j)
    {
        const auto k = static_cast<std::size_t>(j);
        AxisState axis = m_plotModel->YAxes()[k];
        axis.Visible = count[k] > 0;
        axis.LabelPaint = color[k];
        axis.Name = title[k];
        m_plotModel->SetYAxis(j, axis);
    }
}

void UcOscView::Refresh()
{
    if (!isVisible())
    {
        // A hidden view draws nothing; it catches up once when shown.
        m_redrawDue = true;
        return;
    }
    m_redrawDue = false;
    ui->lvChart->Redraw();
}

std::uint64_t UcOscView::RedrawInterval() const
{
    const RecordParam& record = m_plotModel->Record;
    return record.Armed() || record.Running() ? kRecordRedrawMs : kRedrawMs;
}

void UcOscView::Measure()
{
    m_measureDue = false;
    m_measureTimer->stop();
    m_plotModel->UpdateMeasure();
    m_lastMeasureTick = Now();
}

void UcOscView::ScheduleMeasure()
{
    m_measureDue = true;
    if (!isVisible() || m_measureTimer->isActive())
    {
        return;
    }
    // As often as the live measurement at most; a burst of range changes (a pan) measures once.
    const std::uint64_t spacing = 2 * RedrawInterval();
    const std::uint64_t since = Now() - m_lastMeasureTick;
    m_measureTimer->start(since >= spacing ? 0 : static_cast<int>(spacing - since));
}

void UcOscView::ShowState()
{
    const bool fullRange = m_plotModel->FullRange();
    SetGlyph(ui->btnArea, fullRange ? kFullRangeGlyph : kAreaGlyph);
    ui->btnArea->setToolTip(fullRange ? QStringLiteral("全范围测量") : QStringLiteral("区间测量"));
    const bool centred = m_plotModel->ZeroCentred();
    SetGlyph(ui->btnCenter, centred ? kZeroCentreGlyph : kAutoRangeGlyph);
    ui->btnCenter->setToolTip(centred ? QStringLiteral("零点居中") : QStringLiteral("自动范围"));
    ui->txbFreq->setText(QString::number(m_oscConfig->Freq()));

    const bool tracing = m_driver.IsTrace();
    const bool pending = ReplyPending();
    for (QWidget* widget :
         {static_cast<QWidget*>(ui->btnOpen), static_cast<QWidget*>(ui->setTxbFreq),
          static_cast<QWidget*>(ui->txbFreq)})
    {
        widget->setEnabled(!tracing && !pending);
    }
    ui->btnStart->setText(tracing ? QStringLiteral("停止") : QStringLiteral("开始"));
    ui->btnStart->SetSymbol(tracing ? kStopGlyph : kStartGlyph);
    ui->btnStart->SetForeground(QColor::fromRgba(tracing ? kStopRed : kStartGreen));
    ui->btnStart->setEnabled(!pending);

    const bool recording = m_plotModel->Record.Running();
    ui->btnSave->setEnabled(!recording);
    // Not while a trace runs either: a new configuration would re-bind the channels while the
    // drive still streams the old ones.
    ui->btnConfig->setEnabled(!recording && !tracing && !pending);
    ui->txbRecMin->setEnabled(!recording);
}

void UcOscView::ShowInfo(const QString& text)
{
    if (auto* host = qobject_cast<WinTemplate*>(window()))
    {
        host->SetInfo(text);
    }
}

// ---- Trace ----

void UcOscView::MON_OnTraceUpdate(bool fast, double /*ms*/, const std::vector<int>& codes,
                                  const std::vector<double>& values)
{
    if (!fast || codes.size() != values.size())
    {
        return;
    }
    if (m_plotModel->Record.Armed() && !m_recordTimer->isActive())
    {
        m_recordTimer->start();
    }
    if (!isVisible())
    {
        // Closed or hidden: no drawing, no measuring; both once when shown again.
        m_redrawDue = true;
        m_measureDue = true;
        return;
    }
    const std::uint64_t interval = RedrawInterval();
    if (Now() - m_lastRedrawTick >= interval)
    {
        Refresh();
        m_lastRedrawTick = Now();
    }
    if (Now() - m_lastMeasureTick >= 2 * interval)
    {
        Measure();
    }
}

void UcOscView::ButtonStart_Click()
{
    if (ReplyPending())
    {
        return;
    }
    if (m_driver.IsTrace())
    {
        m_trace->Stop();
        return;
    }
    if (m_chartOpened)
    {
        // The file's points go, its configuration stays, bound to the drive's parameters so that
        // live samples are matched and decoded through it.
        m_plotModel->NewLine(false, kMaxPoints);
        UpdateChannelDesc(false);
        m_driver.Data.OscConfig = m_oscConfig;
    }
    else
    {
        m_firstLoad = true;
        // A slot changed during the last trace (a strip edit) is the one to start with.
        Init(m_pendingSlot.value_or(m_slotNumber));
    }
    if (m_plotModel->Record.FilePath().isEmpty())
    {
        ShowInfo(QString());
    }
    m_chartOpened = false;
    m_openedPath.clear();

    const Motor_ParameterSnapshot rows = m_driver.ParamManager().Items();
    m_oscConfig->GetParam(rows.get());
    // The bound rows go to the sample decoder with the configuration.
    m_trace->Configure(*m_oscConfig);
    WaitTraceReply([this](bool answered) { FinishStart(answered); });
}

void UcOscView::FinishStart(bool answered)
{
    if (answered && m_trace->Refused())
    {
        RefuseStart();
        return;
    }
    ShowInfo(answered ? m_driver.Data.Trace.Text.Get() : kNoReplyText);
    // IsTrace only for a start that was sent: a trace flag without a trace would refuse every
    // parameter read and write until a stop reply that never comes.
    if (m_trace->Start())
    {
        m_driver.set_IsTrace(true);
        m_plotModel->ZoomReset();
    }
    else
    {
        ShowInfo(kStartNotSentText);
    }
    ShowState();
}

void UcOscView::RefuseStart()
{
    // Kept: the probes below bring their own reply texts.
    m_refusalText = m_driver.Data.Trace.Text.Get();
    ShowInfo(m_refusalText);
    std::vector<std::size_t> bound;
    const std::shared_ptr<const OSC_Config::ParamList> prms = m_oscConfig->Prms;
    for (std::size_t i = 0; prms && i < prms->size(); ++i)
    {
        if ((*prms)[i])
        {
            bound.push_back(i);
        }
    }
    if (m_trace->ChannelResult() == kIllegalCodeResult && bound.size() > 1)
    {
        // The drive says a code is illegal but not which: each channel is asked on its own.
        ProbeChannels(std::move(bound), {});
        return;
    }
    QStringList channels;
    if (m_trace->ChannelResult() == kIllegalCodeResult)
    {
        for (const std::size_t i : bound)
        {
            channels << ChannelLabel(i);
        }
    }
    NotifyRefused(channels);
}

void UcOscView::ProbeChannels(std::vector<std::size_t> left, QStringList refused)
{
    if (left.empty())
    {
        NotifyRefused(refused);
        return;
    }
    const std::size_t index = left.front();
    left.erase(left.begin());
    const std::shared_ptr<const OSC_Config::ParamList> prms = m_oscConfig->Prms;
    if (!prms || index >= prms->size() || !(*prms)[index])
    {
        ProbeChannels(std::move(left), std::move(refused));
        return;
    }
    m_trace->ProbeChannel((*prms)[index]->Code());
    WaitTraceReply(
        [this, index, left = std::move(left), refused = std::move(refused)](bool answered) mutable {
            if (answered && m_trace->Refused())
            {
                refused << ChannelLabel(index);
            }
            ProbeChannels(std::move(left), std::move(refused));
        });
}

void UcOscView::NotifyRefused(const QStringList& channels)
{
    QString message = m_refusalText;
    if (!channels.isEmpty())
    {
        message += QStringLiteral(": ") + channels.join(QStringLiteral(", "));
    }
    ShowInfo(message);
    Global::ShowNotify(this, kRefusedTitle, message, NotificationType::Error);
    ShowState();
}

QString UcOscView::ChannelLabel(std::size_t index) const
{
    const std::shared_ptr<const OSC_Config::ParamList> prms = m_oscConfig->Prms;
    if (!prms || index >= prms->size() || !(*prms)[index])
    {
        return QStringLiteral("通道") + QString::number(index + 1);
    }
    const Motor_Parameter& row = *(*prms)[index];
    return QStringLiteral("通道") + QString::number(index + 1) + QLatin1Char(' ') + row.Desc() +
           QStringLiteral(" (0x") +
           QStringLiteral("%1").arg(row.Code(), 4, 16, QLatin1Char('0')).toUpper() +
           QLatin1Char(')');
}

void UcOscView::WaitTraceReply(std::function<void(bool)> then)
{
    m_replyThen = std::move(then);
    m_replyElapsed.start();
    m_replyTimer->start();
    ShowState();
    ReplyTimer_Tick();
}

void UcOscView::ReplyTimer_Tick()
{
    if (!m_replyThen)
    {
        m_replyTimer->stop();
        return;
    }
    const bool answered = m_trace->TakeReply();
    if (!answered && m_replyElapsed.elapsed() < kReplyWaitMs)
    {
        return;
    }
    m_replyTimer->stop();
    const std::function<void(bool)> then = std::move(m_replyThen);
    m_replyThen = nullptr;
    then(answered);
}

void UcOscView::OnDriverPropertyChanged(const QString& name)
{
    if (name != QStringLiteral("IsTrace"))
    {
        return;
    }
    ShowState();
    OnIsTraceChanged().Raise(this, m_driver.IsTrace());
}

void UcOscView::StopTraceOnClose()
{
    // A start still waiting for its reply is dropped: the window is gone.
    if (m_replyThen)
    {
        m_replyTimer->stop();
        m_replyThen = nullptr;
        ShowState();
    }
    if (m_driver.IsTrace())
    {
        m_trace->Stop();
    }
}

void UcOscView::showEvent(QShowEvent* event)
{
    // The window's style may have changed the strips' fonts since they were built.
    KeepStripsWhole();
    for (UcOscChannel* strip : m_strips)
    {
        strip->SetFollowing(true);
    }
    if (m_redrawDue)
    {
        // Queued: the chart draws once it has its size.
        QMetaObject::invokeMethod(
            this, [this] { Refresh(); }, Qt::QueuedConnection);
    }
    if (m_measureDue)
    {
        m_measureDue = false;
        QMetaObject::invokeMethod(
            this, [this] { ScheduleMeasure(); }, Qt::QueuedConnection);
    }
    QWidget* host = window();
    if (host != this && host != m_watchedWindow)
    {
        if (m_watchedWindow != nullptr)
        {
            m_watchedWindow->removeEventFilter(this);
        }
        m_watchedWindow = host;
        host->installEventFilter(this);
    }
    QWidget::showEvent(event);
}

void UcOscView::hideEvent(QHideEvent* event)
{
    // The strips of a hidden view stop following their channels, which the next view shares.
    for (UcOscChannel* strip : m_strips)
    {
        strip->SetFollowing(false);
    }
    QWidget::hideEvent(event);
}

bool UcOscView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Close)
    {
        StopTraceOnClose();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Rate ----

void UcOscView::ButtonFreq_Click()
{
    if (ReplyPending())
    {
        return;
    }
    const auto rate =
        NumberText::ParseInt64(ui->txbFreq->text().toStdString(), NumberText::Style::Integer);
    if (!rate || *rate < kMinFreqHz || *rate > kMaxFreqHz)
    {
        ShowInfo(kFreqRangeText);
        return;
    }
    m_oscConfig->SetFreq(static_cast<int>(*rate));
    const Motor_ParameterSnapshot rows = m_driver.ParamManager().Items();
    m_oscConfig->GetParam(rows.get());
    // The bound rows go to the sample decoder with the configuration.
    m_trace->Configure(*m_oscConfig);
    WaitTraceReply([this](bool answered) { FinishFreq(answered); });
}

void UcOscView::FinishFreq(bool answered)
{
    if (answered)
    {
        ui->txbFreqRange->setText(QString::number(m_trace->FreqMin()) + QStringLiteral(" ~ ") +
                                  QString::number(m_trace->FreqMax()) + QStringLiteral("Hz"));
    }
    else
    {
        ShowInfo(kNoReplyText);
    }
    StoreFreqInSlot0();
    ShowState();
}

void UcOscView::StoreFreqInSlot0()
{
    auto fresh = std::make_shared<OSC_Config>();
    const std::optional<QString> text =
        Global::ReadSettingText(fresh->Section(), kSlot0Name, QString());
    if (!text || text->isEmpty())
    {
        return;
    }
    const XJsonSerializer::ReadResult read = XJsonSerializer::Deserialize(*text);
    if (read.IsError())
    {
        // Slot 0 stays as it is: overwriting it would lose the user's stored channels.
        ShowInfo(kSlot0ErrorText + *read.Error);
        return;
    }
    if (read.Config)
    {
        int loaded = 0;
        OSC_Config::Load(0, fresh, loaded);
        fresh->SetFreq(m_oscConfig->Freq());
    }
    OSC_Config::Save(0, fresh.get());
    Init(0);
}

// ---- Configuration dialog ----

void UcOscView::ButtonConfig_Click()
{
    QWidget* owner = window();
    if (owner == nullptr || owner == this)
    {
        return;
    }
    auto* panel = new UcOscConfig(m_oscConfig, &m_driver.ParamManager(), m_trace);
    auto* dialog = new WinTemplate(panel, QStringLiteral("示波器参数配置"), kConfigWidthPx,
                                   kConfigHeightPx, owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(kConfigWidthPx);
    dialog->move(owner->pos() + QPoint(20, 150));
    // Modal, without a nested event loop: the result arrives with finished.
    connect(dialog, &QDialog::finished, this, [this](int result) {
        if (result > 0)
        {
            Init(result - 1);
        }
    });
    dialog->open();
}

// ---- Chart files ----

QString UcOscView::StartFolder(const QString& name) const
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    const std::optional<QString> stored = Global::ReadSettingText(kPathSection, name, exeDir);
    if (!stored || stored->isEmpty())
    {
        return exeDir;
    }
    const QFileInfo info(*stored);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    return QDir(folder).exists() ? folder : exeDir;
}

QString UcOscView::SuggestedSaveName(const QDateTime& when) const
{
    if (!m_openedPath.isEmpty() && QFileInfo::exists(m_openedPath))
    {
        return QFileInfo(m_openedPath).completeBaseName() + QStringLiteral("_1.csv");
    }
    // The recording's name strips the drive's model text of path separators; the chart file
    // differs only in its prefix.
    static const QString kRecordPrefix = QStringLiteral("OscRecord_");
    return QStringLiteral("OSC_") +
           RecordParam::SuggestedFileName(m_driver.Data.MotorStatus.ModelText(), when)
               .mid(kRecordPrefix.size());
}

void UcOscView::ButtonOpen_Click()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open Chart file"),
                                                      StartFolder(kDataPathName),
                                                      QStringLiteral("Chart Files (*.csv *.grf)"));
    if (path.isEmpty())
    {
        return;
    }
    Global::SaveSettingText(kPathSection, kDataPathName, QDir::toNativeSeparators(path));
    Open(path);
}

bool UcOscView::Open(const QString& path)
{
    if (m_driver.IsTrace())
    {
        // Live points would be mixed into the file's channels.
        ShowInfo(kTracingText);
        return false;
    }
    const OscPlotViewModel::FileResult result = m_plotModel->Load(path);
    const bool loaded = result.Ok && result.Config;
    if (loaded)
    {
        m_chartOpened = true;
        m_openedPath = path;
        m_slotNumber = kOpenedSlot;
        m_oscConfig = result.Config;
        if (m_oscConfig->Number() != kOpenedSlot)
        {
            m_oscConfig->SetNumber(kOpenedSlot);
        }
        UpdateChannelDesc(true);
        ResetAxes();
        m_plotModel->ZoomReset();
        Refresh();
    }
    else
    {
        ShowNotify(this, kOpenFailedTitle, result.Error.isEmpty() ? path : result.Error,
                   NotificationType::Error);
    }
    ShowInfo(m_chartOpened ? m_openedPath : QString());
    ShowState();
    return loaded;
}

void UcOscView::ButtonSave_Click()
{
    QFileDialog dialog(this, QStringLiteral("Save Chart file"), StartFolder(kDataPathName),
                       QStringLiteral("Chart Files (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(SuggestedSaveName(QDateTime::currentDateTime()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    {
        return;
    }
    SaveTo(dialog.selectedFiles().constFirst());
}

bool UcOscView::SaveTo(const QString& path)
{
    // The channel line is written from the channel texts, which only a stored configuration has
    // filled; without it the file's columns would name no channel and reload without points.
    m_oscConfig->StoreChannelTexts();
    const OscPlotViewModel::FileResult result = m_plotModel->Save(path, m_oscConfig.get());
    if (result.Ok)
    {
        Global::SaveSettingText(kPathSection, kDataPathName, QDir::toNativeSeparators(path));
    }
    const QString title = QStringLiteral("导出示波器数据") +
                          (result.Ok ? QStringLiteral("成功!") : QStringLiteral("失败!"));
    ShowNotify(this, title, path,
               result.Ok ? NotificationType::Information : NotificationType::Error);
    return result.Ok;
}

// ---- Toolbar toggles, zoom and keys ----

void UcOscView::ButtonShow_Click(QAbstractButton* sender)
{
    bool* tag = sender == ui->btnShow   ? &m_showTag
                : sender == ui->btnMark ? &m_markTag
                : sender == ui->btnMeas ? &m_measTag
                                        : nullptr;
    if (tag == nullptr)
    {
        return;
    }
    // The first click gives false, the next true, and so on.
    const bool state = *tag;
    *tag = !*tag;
    if (sender == ui->btnShow)
    {
        for (int i = 0; i < kChannelCount; ++i)
        {
            RefreshStrip(i, state);
        }
    }
    else if (sender == ui->btnMark)
    {
        m_plotModel->ShowMark(state);
    }
    else
    {
        ShowStripMeasurements(state);
    }
    Refresh();
}

void UcOscView::ButtonArea_Click()
{
    m_plotModel->SetFullRange(!m_plotModel->FullRange());
    ShowState();
    Measure();
}

void UcOscView::ButtonCenter_Click()
{
    m_plotModel->SetZeroCentred(!m_plotModel->ZeroCentred());
    ShowState();
    m_plotModel->ZoomReset();
    Refresh();
}

void UcOscView::ButtonZoom_Click(QAbstractButton* sender)
{
    OscChart* chart = ui->lvChart;
    const bool modeButton =
        sender == ui->btnZoomXY || sender == ui->btnZoomX || sender == ui->btnZoomY;
    if (sender == ui->btnZoomXY)
    {
        chart->SetMode(OscChart::ZoomMode::XY);
    }
    else if (sender == ui->btnZoomX)
    {
        chart->SetMode(OscChart::ZoomMode::X);
    }
    else if (sender == ui->btnZoomY)
    {
        chart->SetMode(OscChart::ZoomMode::Y);
    }
    else if (sender == ui->btnZoomRst)
    {
        m_plotModel->ZoomReset();
    }
    else if (sender == ui->btnMoveLeft)
    {
        m_plotModel->ZoomOffset(-kMoveStep, 0);
    }
    else if (sender == ui->btnMoveRight)
    {
        m_plotModel->ZoomOffset(kMoveStep, 0);
    }
    else if (sender == ui->btnMoveUp)
    {
        m_plotModel->ZoomOffset(0, kMoveStep);
    }
    else if (sender == ui->btnMoveDown)
    {
        m_plotModel->ZoomOffset(0, -kMoveStep);
    }
    else
    {
        return;
    }
    ResetAxes();
    Refresh();
    if (modeButton)
    {
        // The active mode is the cyan one.
        SetGlyph(ui->btnZoomXY, 0xECE9, sender == ui->btnZoomXY ? kCyan : kWhite);
        SetGlyph(ui->btnZoomX, 0xECE7, sender == ui->btnZoomX ? kCyan : kWhite, 90);
        SetGlyph(ui->btnZoomY, 0xECE7, sender == ui->btnZoomY ? kCyan : kWhite);
    }
}

void UcOscView::keyPressEvent(QKeyEvent* event)
{
    UserControl_KeyDown(event);
    // Not marked as handled: the key goes on to the window.
    event->ignore();
}

void UcOscView::UserControl_KeyDown(QKeyEvent* event)
{
    // 0.1 (time) or 0.01 (value) of the axis' upper limit, or of 10 minus its lower limit when
    // only that is set.
    const auto step = [](const AxisState& axis, double share) {
        double s = 0;
        if (axis.MaxLimit)
        {
            s = *axis.MaxLimit;
        }
        else if (axis.MinLimit)
        {
            s = 10 - *axis.MinLimit;
        }
        return std::abs(share * s);
    };
    const double stepX = step(m_plotModel->XAxis(), 0.1);
    const double stepY = step(m_plotModel->YAxes()[0], 0.01);
    double dx = 0;
    double dy = 0;
    switch (event->key())
    {
    case Qt::Key_Escape:
        m_plotModel->ZoomReset();
        break;
    case Qt::Key_Left:
        dx = -stepX;
        break;
    case Qt::Key_Right:
        dx = stepX;
        break;
    case Qt::Key_Up:
        dy = stepY;
        break;
    case Qt::Key_Down:
        dy = -stepY;
        break;
    default:
        break;
    }
    if (dx != 0 || dy != 0)
    {
        m_plotModel->ZoomOffset(dx, dy);
    }
}

// ---- Channel strips ----

void UcOscView::RefreshStrip(int index, bool show)
{
    // The strip shows or hides its curve and answers with OnClick.
    if (index >= 0 && index < kChannelCount)
    {
        m_strips[static_cast<std::size_t>(index)]->Refresh(show);
    }
}

void UcOscView::ShowStripMeasurements(bool show)
{
    for (UcOscChannel* strip : m_strips)
    {
        strip->SetMeasureVisible(show);
    }
}

void UcOscView::UcChannel_OnClick(int number, bool show, int axis)
{
    if (number >= 1 && number <= kChannelCount &&
        static_cast<std::size_t>(number) <= m_oscConfig->CHP.size())
    {
        OSC_Channel& channel = m_oscConfig->CHP[static_cast<std::size_t>(number - 1)];
        channel.Show = show;
        channel.YAxes = axis;
    }
    ResetAxes();
    Refresh();
}

void UcOscView::UcChannel_OnClick2()
{
    Init(0);
}

// ---- Continuous recording ----

void UcOscView::CheckBoxRecord_Click()
{
    RecordParam& record = m_plotModel->Record;
    if (!ui->chkRecord->isChecked())
    {
        if (record.Running())
        {
            record.EndEarly();
            ShowInfo(record.FilePath() + QStringLiteral(", 记录结束!"));
        }
        ShowState();
        return;
    }
    QString suggested = SuggestedSaveName(QDateTime::currentDateTime());
    if (m_openedPath.isEmpty() || !QFileInfo::exists(m_openedPath))
    {
        suggested = RecordParam::SuggestedFileName(m_driver.Data.MotorStatus.ModelText(),
                                                   QDateTime::currentDateTime());
    }
    QFileDialog dialog(this, QStringLiteral("Save Chart file"), StartFolder(kRecordPathName),
                       QStringLiteral("OSC Record Files (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    {
        ui->chkRecord->setChecked(false);
        return;
    }
    ArmRecording(dialog.selectedFiles().constFirst());
}

void UcOscView::ArmRecording(const QString& path)
{
    const double minutes =
        NumberText::ParseDouble(ui->txbRecMin->text().toStdString()).value_or(0.0);
    m_plotModel->Record.Prepare(path, QString(), m_oscConfig->Freq(), DurationMs(minutes));
    Global::SaveSettingText(kPathSection, kRecordPathName, QDir::toNativeSeparators(path));
    ShowInfo(path + QStringLiteral(" ..."));
    ShowState();
}

void UcOscView::RecordTimer_Tick()
{
    if (!ui->chkRecord->isChecked())
    {
        return;
    }
    RecordParam& record = m_plotModel->Record;
    if (!record.Running())
    {
        m_recordTimer->stop();
        ui->arcWait->SetSweep(360);
        ui->arcWait->SetText(QStringLiteral("0"));
        ui->chkRecord->setChecked(false);
        // Disarmed too, or the slower redraw of a recording would stay for good.
        record.SetArmed(false);
        ShowState();
        return;
    }
    const double progress = record.Progress();
    ui->arcWait->SetSweep(progress * 360);
    const double minutesLeft = static_cast<double>(record.Duration()) * (1 - progress) / 60000.0;
    ui->arcWait->SetText(QString::fromStdString(NumberText::Format(minutesLeft, "f1")));
}
