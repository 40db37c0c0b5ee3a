// UcOscView: the page itself: construction, the toolbar's controls and connections, the
// toolbar's state and the info line, and what happens when the view is shown, hidden or its
// window closed. The other concerns are in UcOscView_Channels.cpp (configuration and strips),
// UcOscView_Trace.cpp (start, stop, live updates, rate), UcOscView_Files.cpp (chart files and
// the continuous recording) and UcOscView_Display.cpp (redraw, measurement, zoom and keys).

#include "ui/osc/UcOscView.h"

#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include "core/TickMs.h"
#include "device/engine/Motor_Driver.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "ui/binding/Bind.h"
#include "ui/osc/OscChart.h"
#include "ui/osc/OscReadout.h"
#include "ui/osc/OscTraceControl.h"
#include "ui/osc/UcOscChannel.h"
#include "ui/osc/UcOscViewParts.h"
#include "ui/styles/GlyphMap.h"
#include "ui/styles/SymbolButton.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui_UcOscView.h"

using UcOscViewParts::kCyan;
using UcOscViewParts::kWhite;

namespace {
constexpr std::uint32_t kStartGreen = 0xFF008000u;
constexpr std::uint32_t kStopRed = 0xFF8B0000u;
constexpr std::uint32_t kConfigBrown = 0xFFA52A2Au;
constexpr int kGlyphPx = 19; // 14 pt
constexpr int kButtonPx = 30;

constexpr char32_t kStartGlyph = 0xF5B0;
constexpr char32_t kStopGlyph = 0xE002;
constexpr char32_t kAreaGlyph = 0xE799;
constexpr char32_t kFullRangeGlyph = 0xE15B;
constexpr char32_t kAutoRangeGlyph = 0xF59F;
constexpr char32_t kZeroCentreGlyph = 0xF5A0;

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

// ---- Toolbar state and the info line ----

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

// ---- Shown, hidden, closed ----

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
