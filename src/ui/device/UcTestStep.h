#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

namespace Ui {
class UcTestStep;
}

class Motor_Driver;
class QLineEdit;
class QPushButton;
class ShownRefresh;
class StepGridModel;
class StepTest;
class StepTestRun;
struct StepRig;

// The step-test panel: the step list (edited in the grid and its menu, stored in the settings),
// how often it runs, the start and stop button, the trajectory speed and acceleration and a single
// target angle. "设定" sends both trajectory values to the drive's objects 0x701C and 0x701D
// only when the table has both rows and both boxes hold numbers; otherwise a notice says why and
// nothing is sent. A target (the single one, a step's) or a count that does not read, is not
// finite or lies outside its range is refused with a notice: nothing is sent, no test starts. A
// test runs on a thread of its own (StepTestRun) and ends on the button, on a host's stop (Start =
// false), on the emergency stop, on a drive fault, on a lost link and when the panel goes. UI
// thread only.
class UcTestStep : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kStartText = QStringLiteral("开始");
    static inline const QString kStopText = QStringLiteral("结束");
    static constexpr std::uint16_t kTrajVelCode = 0x701C;
    static constexpr std::uint16_t kTrajAccCode = 0x701D;
    static inline const QString kStepTitle = QStringLiteral("分段设定");
    // The targets the panel sends, in rad: the mechanical position's range.
    static constexpr double kTargetLimit = 1000.0;

    // [in] driver: the engine the test commands; it outlives the panel.
    explicit UcTestStep(Motor_Driver& driver, QWidget* parent = nullptr);
    // [in] rig: what the test does to the drive, in place of the driver's (tests).
    UcTestStep(Motor_Driver& driver, StepRig rig, QWidget* parent = nullptr);
    // Stops a running test and waits for its thread.
    ~UcTestStep() override;

    // The model, a child of the panel, named "ucStep" as the panel is in its hosts.
    StepTest* const stepTest;

    QLineEdit* txbTrajVel() const;
    QLineEdit* txbTrajAcc() const;
    QLineEdit* txbPos() const;
    QPushButton* btnSetTraj() const;

    // The thread of a test still runs (it may be finishing a hold after a stop).
    bool TestRunning() const;
    // Ends a running test at once, as the emergency stop does: a hold in progress is woken and
    // the drive reset; the controls come back when the thread has ended.
    void StopTest();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ButtonGo_Click();
    void ButtonSetTraj_Click();
    void ButtonSet_Click();
    void MenuItem_Click(QAction* item);
    void DataGrid_CellEditEnding();
    void ShowContextMenu(const QPoint& at);
    void SelectionChanged();
    // Takes the typed count; false, keeping the text, when it is no whole number of 0 or more.
    bool CommitRepCount();
    // The step list's first target that is not empty, not a stop and no number within
    // kTargetLimit, as the refusal to start says it; empty when every step is fine.
    QString BadStep() const;
    void Refuse(const QString& text);
    // The controls as a running (or ending) test leaves them, and back.
    void LockForTest(bool running);
    // Posted by the test thread when test [in] generation has ended.
    void TestEnded(std::uint64_t generation);
    void Refresh();

    std::unique_ptr<Ui::UcTestStep> ui;
    Motor_Driver& m_driver;
    StepGridModel* m_grid;
    ShownRefresh* m_refresh;
    std::unique_ptr<StepTestRun> m_run;
    // The steps whose changes refresh the grid.
    std::shared_ptr<const std::vector<std::shared_ptr<class StepParamerer>>> m_watched;
    // Counts the tests started; a late end of an old test leaves a newer one alone.
    std::uint64_t m_generation = 0;
    bool m_showing = false; // a refresh moves the selection; it writes no CurIndex
};
