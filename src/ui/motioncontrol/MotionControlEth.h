#pragma once

#include <QThreadPool>
#include <QWidget>

#include <cstdint>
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
// The run mode shown in the combo is the one an enable sends; opening the panel leaves the
// feedback record's RunMode alone (a CAN link-up must not take a mode nobody chose). The mouse
// wheel over the closed combo changes nothing, and opening does not give it the focus, so an
// arrow key picks a mode only after the user went to it.
//
// A box whose value becomes a position, an angle, an amplitude or a count refuses text that does
// not read, is not finite or lies outside its range: the box is marked, a notice says why, and
// nothing is sent. Speed and torque boxes read unreadable text as 0 (0 stops).
//
// While the panel is shown it counts as a watcher of the feedback; hidden, it neither polls nor
// redraws (the timed stop still runs in the engine). Values not read show empty. UI thread only;
// the engine's notices and the enable's end come queued, with the panel as context.
class MotionControlEth : public QWidget
{
    Q_OBJECT

public:
    // The run mode of a new panel (velocity), as the combo shows it.
    static constexpr int kFeedbackRunMode = 2;
    // The ranges of the boxes that become positions and counts.
    static constexpr double kAngleLimitRad = 10000.0;
    static constexpr double kAmplitudeLimitRad = 1000.0;
    static constexpr std::int64_t kCountLimit = 1000000;
    static inline const QString kBadValueTitle = QStringLiteral("提示");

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
    // The number in [in] box when it reads, is finite and lies in [min, max] (above min when
    // [in] aboveMin); otherwise nothing, with the box marked and a notice naming [in] what.
    std::optional<double> Checked(QLineEdit* box, const QString& what, double min, double max,
                                  bool aboveMin = false);
    std::optional<std::int64_t> CheckedCount(QLineEdit* box, const QString& what);
    void Refuse(QLineEdit* box, const QString& message);

    std::unique_ptr<Ui::MotionControlEth> ui;
    Motor_Driver& m_driver;
    EthMotion& m_motion;
    ShownRefresh* m_feedback = nullptr;
    ShownRefresh* m_countdown = nullptr;
    bool m_watching = false;
    // The run mode (CAN numbering) of the combo's entry: what an enable sends.
    int m_runMode = kFeedbackRunMode;
    QThreadPool m_worker; // the fault clear, which waits between its CAN frames
    // Last: its application-wide filter goes before the members its callbacks use.
    std::unique_ptr<JogGuard> m_jog;
};
