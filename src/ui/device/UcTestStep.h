#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class UcTestStep;
}

class Motor_Driver;
class QLineEdit;
class QPushButton;
class StepTest;

// The step-test panel as its hosts see it: the step-test model (stepTest) whose Start a host
// clears to end a running test, and the boxes and the button the hosts fill and enable (the
// trajectory speed and acceleration, the single target angle). The step list, its thread and
// its own buttons come with the step test itself; until then the panel edits nothing and sends
// nothing. UI thread only.
class UcTestStep : public QWidget
{
    Q_OBJECT

public:
    // [in] driver: the engine the test will command; it outlives the panel.
    explicit UcTestStep(Motor_Driver& driver, QWidget* parent = nullptr);
    ~UcTestStep() override;

    // The model, a child of the panel, named "ucStep" as the panel is in its hosts.
    StepTest* const stepTest;

    QLineEdit* txbTrajVel() const;
    QLineEdit* txbTrajAcc() const;
    QLineEdit* txbPos() const;
    QPushButton* btnSetTraj() const;

private:
    std::unique_ptr<Ui::UcTestStep> ui;
    Motor_Driver& m_driver;
};
