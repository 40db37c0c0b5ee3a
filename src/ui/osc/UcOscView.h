#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "device/engine/Event.h"

namespace Ui {
class UcOscView;
}

class Motor_Driver;
class OSC_Config;
class OscChart;
class OscPlotViewModel;
class OscTraceControl;
class UcOscChannel;
class QAbstractButton;
class QTimer;

// The oscilloscope panel: a toolbar, the trace chart (OscChart over the driver's chart model
// Data.OscPlot) and a row of eight channel strips. It loads a stored configuration, binds its
// channels to the drive's parameters, configures, starts and stops the trace, redraws while
// samples arrive, zooms and pans, opens and saves chart files and sets the output rate.
//
// Threads: every member runs on the UI thread. The driver raises OnTraceUpdate on its receive
// thread; the view subscribes with itself as the context, so the handler runs here, queued (it
// only decides whether to redraw and measure). IsTrace changes arrive queued as well and refresh
// the toolbar. The subscription ends with the view. The trace stream appends samples to the
// model without waiting for this thread; a redraw first takes what it staged.
//
// The view never waits on the engine: the reply to the trace configuration is awaited (up to
// kReplyWaitMs) by a short timer, during which the start and rate buttons are disabled.
//
// Closing the view's window while a trace runs stops the trace; the view itself stays usable
// (a closed tool window's page is kept, hidden). A hidden view does no chart work: trace updates,
// zooms and model changes neither redraw nor measure it, and its strips stop following their
// channels; it redraws and measures once when shown again.
//
// While a trace runs (or its configuration awaits the reply) the shown configuration stays the
// one the drive streams: a configuration load asked for meanwhile (a strip's edit of slot 0)
// waits for the next start, so the sample layout never changes under a running trace.
//
// The readouts follow the visible time range: every change of the time axis (zoom, pan, reset)
// and every new set of channels (an opened file) measures again, no more often than the live
// measurement.
class UcOscView : public QWidget
{
    Q_OBJECT

public:
    // Redraw at most this often while samples arrive, or kRecordRedrawMs while a continuous
    // recording is armed or running; measure at most every twice that interval.
    static constexpr std::uint64_t kRedrawMs = 150;
    static constexpr std::uint64_t kRecordRedrawMs = 500;
    static constexpr int kRecordTimerMs = 200;
    // Points each live channel keeps.
    static constexpr int kMaxPoints = 6000;
    // Longest wait for the drive's reply to the trace configuration.
    static constexpr int kReplyWaitMs = 100;
    static constexpr int kReplyPollMs = 5;
    // The slot number a chart file's configuration takes.
    static constexpr int kOpenedSlot = 4;
    static constexpr int kChannelCount = 8;
    static constexpr int kConfigWidthPx = 300;
    static constexpr int kConfigHeightPx = 600;
    // The move buttons shift the zoomed axes by this much (time axis: ticks).
    static constexpr double kMoveStep = 2;
    // Rates the drive takes (sent as 16 bits).
    static constexpr int kMinFreqHz = 1;
    static constexpr int kMaxFreqHz = 65535;
    static inline const QString kPathSection = QStringLiteral("Path");
    static inline const QString kDataPathName = QStringLiteral("OSC_Data");
    static inline const QString kRecordPathName = QStringLiteral("OSC_Record");

    // Milliseconds of a monotonic clock for the redraw throttle; TickMs() unless a test sets one.
    using Clock = std::function<std::uint64_t()>;

    // [in] driver: the engine whose trace and chart model the view shows.
    explicit UcOscView(Motor_Driver& driver, QWidget* parent = nullptr);
    ~UcOscView() override;

    // Loads configuration slot [in] number (-1: the slot saved last) and shows it. The first
    // Init after construction or a start clears the chart lines. [in] hideStart only hides the
    // start button. While a trace runs the slot is only noted, for the next start.
    void Init(int number, bool hideStart = false);
    // Shows a chart file; false (nothing changes but the info line) when it does not load or a
    // trace runs.
    bool Open(const QString& path);
    // The info line of the hosting tool window, when the view's window is one.
    void ShowInfo(const QString& text);
    // Binds the configuration to the drive's parameters (fromFile false) or to the chart file's
    // channel texts (true) and dresses the eight channels and strips.
    void UpdateChannelDesc(bool fromFile);
    // Titles, colours and visibility of the four value axes from the channels.
    void ResetAxes();
    // Redraws the chart now.
    void Refresh();
    // Glyphs, captions, tooltips and enabled states of the toolbar.
    void ShowState();

    // ---- Handlers ----
    // One trace update (every hundredth sample), run on the UI thread.
    void MON_OnTraceUpdate(bool fast, double ms, const std::vector<int>& codes,
                           const std::vector<double>& values);
    void ButtonStart_Click();
    void ButtonConfig_Click();
    void ButtonOpen_Click();
    void ButtonSave_Click();
    // The save after the dialog: writes the chart, stores the folder and notifies.
    bool SaveTo(const QString& path);
    void ButtonShow_Click(QAbstractButton* sender);
    void ButtonArea_Click();
    void ButtonCenter_Click();
    void ButtonZoom_Click(QAbstractButton* sender);
    // "设置" beside the output rate.
    void ButtonFreq_Click();
    void CheckBoxRecord_Click();
    // The recording after its dialog: arms the chart model's recording into [in] path.
    void ArmRecording(const QString& path);
    void RecordTimer_Tick();
    // A strip's show flag and axis changed (number 1..8).
    void UcChannel_OnClick(int number, bool show, int axis);
    // A strip changed stored slot 0.
    void UcChannel_OnClick2();

    // ---- State ----
    OscPlotViewModel& PlotModel() const { return *m_plotModel; }
    OscChart* Chart() const;
    const std::shared_ptr<OSC_Config>& Config() const { return m_oscConfig; }
    int SlotNumber() const { return m_slotNumber; }
    bool ChartOpened() const { return m_chartOpened; }
    const QString& OpenedPath() const { return m_openedPath; }
    // A start or a rate change waits for the drive's reply.
    bool ReplyPending() const;
    // The save dialog's suggested file name at [in] when.
    QString SuggestedSaveName(const QDateTime& when) const;

    // Raised with (view, IsTrace) on the UI thread whenever the driver's IsTrace changes.
    static Event<QObject*, bool>& OnIsTraceChanged();

    // ---- Tests ----
    void SetClockForTest(Clock clock);
    // The drive's trace as the view and its configuration dialog use it; null: the driver's.
    void SetTraceControlForTest(std::shared_ptr<OscTraceControl> control);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The strip row's height: every readout whole, the scroll bar below it.
    void KeepStripsWhole();
    void SetupControls();
    void SetupConnections();
    void SetGlyph(QAbstractButton* button, char32_t symbol, std::uint32_t color = 0xFFFFFFFFu,
                  int rotationDeg = 0);
    void UserControl_KeyDown(QKeyEvent* event);
    void OnDriverPropertyChanged(const QString& name);
    // Waits (without blocking) for the trace record's reply event, then calls then(answered).
    void WaitTraceReply(std::function<void(bool)> then);
    void ReplyTimer_Tick();
    void FinishStart(bool answered);
    // A configuration the drive refused: nothing is started; the drive's text goes to the info
    // line and a notice names the refused channels. When the drive refused a code it cannot
    // trace, each bound channel is asked alone (through the reply timer) to find which.
    void RefuseStart();
    void ProbeChannels(std::vector<std::size_t> left, QStringList refused);
    void NotifyRefused(const QStringList& channels);
    // "通道N 描述 (0xCODE)" of channel [in] index of the shown configuration.
    QString ChannelLabel(std::size_t index) const;
    void FinishFreq(bool answered);
    void StoreFreqInSlot0();
    void StopTraceOnClose();
    QString StartFolder(const QString& name) const;
    std::uint64_t Now() const;

    // The redraw interval now: slower while a recording is armed or running.
    std::uint64_t RedrawInterval() const;
    // Measures the visible range now.
    void Measure();
    // Measures soon: at once unless the last pass is closer than twice the redraw interval.
    void ScheduleMeasure();

    void RefreshStrip(int index, bool show);
    void ShowStripMeasurements(bool show);

    std::unique_ptr<Ui::UcOscView> ui;
    Motor_Driver& m_driver;
    // Null once the driver is destroyed (at exit it goes before the windows).
    QPointer<Motor_Driver> m_driverAlive;
    std::shared_ptr<OscTraceControl> m_trace;
    std::array<UcOscChannel*, kChannelCount> m_strips{};
    std::shared_ptr<OscPlotViewModel> m_plotModel;
    std::shared_ptr<OSC_Config> m_oscConfig;
    QTimer* m_recordTimer;
    QTimer* m_replyTimer;
    QTimer* m_measureTimer;
    QElapsedTimer m_replyElapsed;
    std::function<void(bool)> m_replyThen;
    // The drive's text for the configuration it refused last.
    QString m_refusalText;
    Clock m_clock;
    Event<bool, double, std::vector<int>, std::vector<double>>::Token m_traceToken = 0;
    QWidget* m_watchedWindow = nullptr;

    int m_slotNumber = -1;
    bool m_firstLoad = true;
    bool m_chartOpened = false;
    QString m_openedPath;
    std::uint64_t m_lastRedrawTick = 0;
    std::uint64_t m_lastMeasureTick = 0;
    // Work a hidden view left for when it is shown, and a measurement asked for.
    bool m_redrawDue = false;
    bool m_measureDue = false;
    // The slot a strip edit during a trace asked for; loaded by the next start.
    std::optional<int> m_pendingSlot;
    // The toggles of btnShow, btnMark and btnMeas: set after a click that gave false.
    bool m_showTag = false;
    bool m_markTag = false;
    bool m_measTag = false;
};
