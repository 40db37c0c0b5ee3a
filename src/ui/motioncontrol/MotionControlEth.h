#pragma once

#include <QThreadPool>
#include <QWidget>

#include <memory>
#include <optional>

#include "ui/tools/JogGuard.h"

namespace Ui {
class MotionControlEth;
}

class EthMotion;
class Motor_Driver;
class QLineEdit;
class ShownRefresh;

// The motion panel of a drive on EtherCAT (slave 1): enable, stop, jog, the timed stop, the run
// mode and its command tabs (velocity, MIT, position ramp, back-and-forth, torque), and the
// feedback the engine's EtherCAT motion polls once a second. The panel only gathers the user's
// values; EthMotion (one per engine) sends them in order under the bus lock, off the UI thread.
//
// Jog: a press anywhere in the panel jogs in the direction of the jog button that holds the
// focus. The panel remembers the running jog and ends it on any mouse release in the
// application, when the jog button loses the focus, when the window is deactivated, when the
// panel is hidden and when it is destroyed, so a lost release never leaves the motor turning.
//
// While the panel is shown it counts as a watcher of the feedback; hidden, it neither polls nor
// redraws (the timed stop still runs in the engine). UI thread only; the engine's notices and
// the enable's end come queued, with the panel as context.
class MotionControlEth : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFeedbackRunMode = 2;

    // [in] driver: the engine; it outlives the panel.
    explicit MotionControlEth(Motor_Driver& driver, QWidget* parent = nullptr);
    ~MotionControlEth() override;

    // ---- Handlers ----
    void ButtonRun_Click();
    void ButtonStop_Click();
    void ButtonRst_Click();
    void CheckBoxAutoStop_Click();
    void ComboBoxRunMode_SelectionChanged(int index);
    void ButtonSetVel_Click(QObject* sender);
    void ButtonSetTro_Click(QObject* sender);
    void ButtonMit_Click();
    void ButtonSetPos1_Click();
    void ButtonSetPos2_Click();
    void ButtonGo_Click();
    // Up and Down step [in] box by its Tag; nothing is sent.
    void TextBoxVel_KeyDown(QLineEdit* box, int key);

    // The jog now running: +1 or -1, nothing when none runs.
    std::optional<int> ActiveJog() const { return m_jog->Active(); }

signals:
    // The enable sequence has ended and the run button is back.
    void EnableDone(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SetupControls();
    void SetupConnections();
    void SetWatching(bool on);
    void ShowFeedback();
    void ShowCountdown();
    void MarkAutoStop(bool bad);

    std::unique_ptr<Ui::MotionControlEth> ui;
    Motor_Driver& m_driver;
    EthMotion& m_motion;
    ShownRefresh* m_feedback = nullptr;
    ShownRefresh* m_countdown = nullptr;
    bool m_watching = false;
    QThreadPool m_worker; // the fault clear, which waits between its CAN frames
    // Last: its application-wide filter goes before the members its callbacks use.
    std::unique_ptr<JogGuard> m_jog;
};
