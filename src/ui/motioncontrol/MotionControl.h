#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class MotionControl;
}

class Motor_Driver;
class StepTest;
class UcDevControl;

// The CAN motion-control page: the device control panel's run control in a tool window of its
// own, without the device status and the sine and test sections, laid out compactly: run and
// stop over each other beside the two jog buttons (captions only), the fault clear in the
// run-mode row, and the position page offering the step test alone (the curve-following test
// is built but not reachable). Everything it sends, and when, is the device control panel's:
// the same jog that always ends, the same mode switch, timed stop and link-up handling.
//
// The page's own step test is stopped by its host: the main window when the page's window
// closes and on its emergency stop.
//
// UI thread only.
class MotionControl : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kRunModeLabel = QStringLiteral("运行模式 ");
    static constexpr int kRunButtonMargin = 5;

    // [in] driver: the engine; it outlives the page.
    explicit MotionControl(Motor_Driver& driver, QWidget* parent = nullptr);
    ~MotionControl() override;

    UcDevControl& Control() const { return *m_control; }
    StepTest& StepModel() const;

private:
    void Compact();
    // The panel's control of [in] name (the panel's form names them).
    template <class T>
    T* Part(const char* name) const;

    std::unique_ptr<Ui::MotionControl> ui;
    UcDevControl* m_control;
};
