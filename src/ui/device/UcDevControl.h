#pragma once

#include <QThreadPool>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "device/records/Motor_Enums.h"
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
// the order chosen; one still waiting when a newer one is chosen is skipped. The panel acts on
// a selection only while its window is shown (even while the panel itself is hidden).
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
                                       const std::atomic<std::uint64_t>& latest);
    void MarkAutoStop(bool bad);

    std::unique_ptr<Ui::UcDevControl> ui;
    Motor_Driver& m_driver;
    UcDevStatus* m_status = nullptr;
    UcTestStep* m_step = nullptr;
    UcTestCSP* m_csp = nullptr;
    ShownRefresh* m_countdown = nullptr;
    int m_shownIndex = 0; // the combo's index after its last handled change
    int m_switchesPending = 0;
    // The generation of the newest mode switch; read by the worker.
    std::atomic<std::uint64_t> m_latestSwitch{0};
    QThreadPool m_worker; // one thread: mode switches and the fault clear, in order
    // Last: its application-wide filter goes before the members its callbacks use.
    std::unique_ptr<JogGuard> m_jog;
};
