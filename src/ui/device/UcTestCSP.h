#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "records/CspCurve.h"
#include "ui/tools/FileDialogAsker.h"

namespace Ui {
class UcTestCSP;
}

class CspTestRun;
class Motor_Driver;
class OSC_Config;
class OscPlotViewModel;
class ShownRefresh;
class WinTemplate;

// The curve-following test: a curve of time and position read from a csv file (previewed over
// the progress bar), streamed as position writes through the driver's fast send mode at the
// stream interval while the drive's trace, configured by a stored "REC" configuration, is
// recorded to a csv file the user names. The run is a CspTestRun on a thread of its own; it ends
// with the curve, on the button, on the emergency stop and when the panel goes.
//
// A curve whose time step, or a typed interval, is longer than CspCurve::kMaxIntervalMs is
// refused with a notice: the curve is not loaded, the run does not start; so is an interval that
// is no whole number. A run streams only once its recording holds a sample: a trace the drive
// refused ends it before the curve, with a notice.
//
// The configuration window is not modal: a run may stream while it is open, and the main
// window's emergency stop must take a click meanwhile. It opens inside the available area of
// its owner's screen.
//
// Each showing of the panel (its tab shown again) takes the driver's REC chart model, loads the
// REC configuration used last and disables Start until a configuration is chosen (a running
// stream keeps its stop button). A hidden panel does no display work: the run's progress and end
// are shown when it is shown again.
//
// UI thread only; the run hands its progress and its end back queued.
class UcTestCSP : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kStartText = QStringLiteral("开始");
    static inline const QString kStopText = QStringLiteral("停止");
    static inline const QString kNotifyTitle = QStringLiteral("曲线跟随");
    static inline const QString kConfigTitle = QStringLiteral("采样参数配置");
    static constexpr int kConfigWidthPx = 300;
    static constexpr int kConfigHeightPx = 600;
    static inline const QString kRecKey = QStringLiteral("REC");
    // Settings "Path": the last curve file and the last recording.
    static inline const QString kCurvePathName = QStringLiteral("Parameter_CSP");
    static inline const QString kRecordPathName = QStringLiteral("OSC_Record");
    static constexpr std::int64_t kRecordDurationMs = 300000;
    static constexpr int kDefaultIntervalMs = 10;
    // The fewest points a curve file must yield to be loaded.
    static constexpr std::size_t kMinPoints = 3;
    static constexpr char32_t kGlyphConfig = 0xF8A6;

    // [in] driver: the engine the test commands; it outlives the panel. [in] files: the open and
    // save dialogs (the toolkit's when not given).
    explicit UcTestCSP(Motor_Driver& driver, QWidget* parent = nullptr, FileDialogAsker files = {});
    // Stops a running test and waits for its thread.
    ~UcTestCSP() override;

    // Reads the curve file at [in] path as a choice in the open dialog does: a file that does
    // not exist changes nothing; one of fewer than kMinPoints points, or whose first two times
    // lie more than kMaxIntervalMs apart, is refused with a notice that says why and changes
    // nothing: the curve, its name and its preview stay as they were.
    void LoadCurveFile(const QString& path);
    // The configuration window's result: 1 to 5 loads that slot of "REC" (slot result - 1) and
    // enables Start when it binds a parameter; 0 changes nothing.
    void ConfigChosen(int result);

    // Replaces the open and save dialogs (a host that builds the panel itself).
    void SetFileDialogAsker(FileDialogAsker files);

    const std::vector<CspCurve::Point>& Curve() const { return m_curve; }
    int IntervalMs() const { return m_interval; }
    const QString& RecordName() const { return m_recordName; }
    // A run's thread still runs (also while it ends after a stop).
    bool TestRunning() const;
    // The configuration window while it is open.
    WinTemplate* ConfigWindow() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ButtonLoad_Click();
    void ButtonConfig_Click();
    void ButtonGo_Click();
    void UcTestCSP_Loaded();
    // Asks for the recording file and arms the recording (start) or switches it off; [in] then
    // gets whether the run may start.
    void CheckRecord(bool start, std::function<void(bool)> then);
    // [in] typed: the interval typed in the box when the start was pressed (nothing when the
    // text does not read as a whole number).
    void StartRun(std::optional<std::int64_t> typed);
    // Shows [in] text, which says what was refused, as a notice and logs it.
    void Refuse(const QString& text);
    void GenPolylinie();
    void LoadRecConfig(int slot);
    // Posted by the run thread when run [in] generation has ended.
    void RunEnded(std::uint64_t generation);
    void Refresh();

    std::unique_ptr<Ui::UcTestCSP> ui;
    Motor_Driver& m_driver;
    FileDialogAsker m_files;
    std::vector<CspCurve::Point> m_curve;
    int m_interval = kDefaultIntervalMs;
    QString m_recordName;
    std::shared_ptr<OSC_Config> m_config;
    std::shared_ptr<OscPlotViewModel> m_chart;
    std::unique_ptr<CspTestRun> m_run;
    ShownRefresh* m_refresh;
    QPointer<WinTemplate> m_configWindow;
    // Positions sent by the run; written by its thread.
    std::atomic<int> m_sent{0};
    // Counts the runs started; a late end of an old run leaves a newer one alone.
    std::uint64_t m_generation = 0;
    bool m_streaming = false;  // started and not stopped by the button (the caption is 停止)
    bool m_configured = false; // a configuration that binds a parameter was chosen since loading
    bool m_asking = false;     // the save dialog of a start is open
};
