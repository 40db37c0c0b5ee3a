#pragma once

#include <QThreadPool>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "bus/StopGeneration.h"
#include "records/Motor_Enums.h"
#include "ui/tools/JogGuard.h"

namespace Ui {
class UcDevControl;
}

class Expander;
class Motor_Driver;
class QLineEdit;
class ShownRefresh;
class StepTest;
class UcDevStatus;
class UcTestCSP;
class UcTestStep;

// The device control panel: clears faults, runs and stops the current drive, jogs it while a
// jog button is held, stops it after a set time, switches its run mode and sends the set values
// of each mode. Every command goes through the driver to its current device.
//
// Jog: a press anywhere in the panel jogs in the direction of the jog button that holds the
// keyboard focus (a press on a jog button focuses it first). The panel remembers the running
// jog and stops it on any mouse release in the application, when the jog button loses the
// focus, when the window is deactivated, when the panel is hidden and when it is destroyed, so
// a lost release never leaves the motor turning.
//
// Mode switch: choosing a mode with a page of its own (0, 1, 2, 3, 8) sends, on the panel's own
// worker thread, for position mode the mechanical position just read (a waited read; when it
// fails nothing is sent, the user is told and the combo goes back), then 100 ms, a stop, 100 ms
// and the run-mode write with its acknowledgement and read-back. Switches run one at a time in
// the order chosen; one still waiting when a newer one is chosen is skipped. A switch takes the
// stop generation when it is chosen: a stop before or during its pauses ends it with nothing
// more written (no mode write), the combo goes back and the log says so. The panel acts on
// a selection only while its window is shown (even while the panel itself is hidden).
//
// The combo shows the mode last sent and confirmed, or read from the drive: a switch that did not
// end with a confirmed mode write puts it back on the drive's mode; a link-up shows the mode the
// link initialisation read and writes none. The wheel over the closed combo changes nothing, and
// keys choose only after the user focused it (a click or Tab).
//
// Commands behind a switch: while a switch or a fault clear is pending on the worker, "运行", the
// jogs, MIT and ">>" wait behind it on the same worker, in click order, each with the stop
// generation of its click; "停止" goes at once and drops the commands still waiting. A jog-on
// still waiting when its button is released is dropped with it.
//
// Boxes: a position (the MIT angle) that does not read, is not finite or lies outside the range
// the command can carry is refused with a notice and nothing is sent; speed and torque boxes read
// unreadable text as 0.
//
// Threads: UI thread only. OnStateChanged comes from the engine's data thread and is queued
// here (the panel is its context). The worker holds the driver, not the widgets; it hands its
// outcome back queued. The destructor waits for it, so it never outlives the panel.
class UcDevControl : public QWidget
{
    Q_OBJECT

public:
    // How the panel is framed: the device panel's four expanders (status, run control, sine
    // test, test), or the run control alone, unframed, for a host that arranges it itself.
    enum class Frame
    {
        Expanders,
        Plain,
    };

    static constexpr int kModeSwitchPauseMs = 100;
    static constexpr double kJogSpeed = 1.0;
    // The run modes of the combo box, in its order.
    static constexpr TRYRUN_MODE kRunModes[] = {
        TRYRUN_MODE::MIT控制,  TRYRUN_MODE::位置模式, TRYRUN_MODE::速度模式, TRYRUN_MODE::电流模式,
        TRYRUN_MODE::正弦模式, TRYRUN_MODE::转矩模式, TRYRUN_MODE::JOG测试,  TRYRUN_MODE::开环模式,
    };
    static inline const QString kPresetFailedTitle = QStringLiteral("位置模式");
    static inline const QString kPresetFailedText =
        QStringLiteral("读取机械位置失败，未切换到位置模式。");
    static inline const QString kSwitchStoppedText = QStringLiteral("急停: 运行模式切换已中止");
    static inline const QString kSwitchFailedText =
        QStringLiteral("驱动器未确认运行模式, 显示驱动器当前模式。");
    static inline const QString kBadBoxTitle = QStringLiteral("运动控制");
    // The MIT angle the command coding carries, in rad.
    static constexpr double kMitPosLimit = 12.5;

    // [in] driver: the engine; it outlives the panel.
    explicit UcDevControl(Motor_Driver& driver, QWidget* parent = nullptr,
                          Frame frame = Frame::Expanders);
    ~UcDevControl() override;

    // The embedded step test's model: clearing its Start ends a running test.
    StepTest& StepModel() const;
    UcTestStep& StepPanel() const { return *m_step; }

    // ---- Handlers ----
    void ButtonRst_Click();
    void ButtonRun_Click();
    void ButtonStop_Click();
    void CheckBoxAutoStop_Click();
    void ComboBoxRunMode_SelectionChanged(int index);
    void TextBoxMitPos_TextChanged();
    void TextBoxMitVel_TextChanged();
    void ButtonMit_Click();
    void ButtonSetVel_Click(QObject* sender);
    void ButtonSetCur_Click(QObject* sender);
    void ButtonSetOpen_Click();
    // Up and Down step [in] box by its Tag; nothing is sent.
    void TextBoxVel_KeyDown(QLineEdit* box, int key);
    void MON_OnStateChanged(EVMODE mode, const QVariant& data);

    // The jog now running: +1 or -1, nothing when none runs.
    std::optional<double> ActiveJog() const
    {
        const std::optional<int> direction = m_jog->Active();
        return direction ? std::optional<double>(*direction * kJogSpeed) : std::nullopt;
    }
    // Mode switches queued or running.
    int ModeSwitchesPending() const { return m_switchesPending; }
    // Everything the worker holds: switches, fault clears and commands waiting behind them.
    int WorkerPending() const { return m_workerPending; }

signals:
    // A mode switch has ended (sent, skipped or refused) and its outcome is shown.
    void ModeSwitchDone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // What a mode switch's worker hands back.
    struct SwitchOutcome
    {
        std::uint64_t Generation = 0;
        bool Skipped = false;
        bool PresetFailed = false;
        bool Stopped = false; // a stop came before the mode write
        bool Refused = false; // the mode write was sent but not confirmed
        QString PositionText;
    };

    void SetupControls(Frame frame);
    void SetupConnections();
    Expander* Wrap(QWidget* section, const QString& title, bool expanded);
    void ShowCountdown();
    void ShowPage(std::optional<int> mode);
    void StartModeSwitch(int mode, int previousIndex);
    void ModeSwitch_Finished(const SwitchOutcome& outcome, int previousIndex);
    static SwitchOutcome RunModeSwitch(Motor_Driver& driver, int mode, std::uint64_t generation,
                                       const std::atomic<std::uint64_t>& latest,
                                       const StopToken& stop);
    void MarkAutoStop(bool bad);
    // Sends [in] send at once, or behind what the worker holds (see the class comment).
    void Command(std::function<void(Motor_Driver&)> send);
    void JogOn(int direction);
    void JogOff();
    // The combo on [in] index without a switch, its page shown.
    void ShowMode(int index);
    // The combo's index of the drive's mode when the drive reported one, else [in] fallback.
    int DriveModeIndex(int fallback) const;
    // Refuses [in] box's text with a notice when it is no finite number within [in] limit.
    std::optional<double> Position(QLineEdit* box, double limit);

    std::unique_ptr<Ui::UcDevControl> ui;
    Motor_Driver& m_driver;
    UcDevStatus* m_status = nullptr;
    UcTestStep* m_step = nullptr;
    UcTestCSP* m_csp = nullptr;
    ShownRefresh* m_countdown = nullptr;
    int m_shownIndex = 0; // the combo's index after its last handled change
    int m_switchesPending = 0;
    int m_workerPending = 0;
    // The user focused the combo (click or Tab): its keys may choose.
    bool m_comboFocusedByUser = false;
    // Raised by "停止": commands still waiting behind a switch are dropped.
    std::atomic<std::uint64_t> m_halts{0};
    // Raised by every jog-off; a waiting jog-on of an earlier press is dropped. The lock keeps a
    // jog-on and a jog-off from crossing on the wire.
    std::atomic<std::uint64_t> m_jogs{0};
    std::mutex m_jogLock;
    // The generation of the newest mode switch; read by the worker.
    std::atomic<std::uint64_t> m_latestSwitch{0};
    QThreadPool m_worker; // one thread: mode switches and the fault clear, in order
    // Last: its application-wide filter goes before the members its callbacks use.
    std::unique_ptr<JogGuard> m_jog;
};
