#pragma once

#include <QWidget>

class Motor_Driver;

// The curve-following test's place in the position page. The test (its curve file, recording
// and stream) comes with the curve-following test itself; until then the panel shows its name,
// dimmed, and sends nothing. UI thread only.
class UcTestCSP : public QWidget
{
    Q_OBJECT

public:
    // [in] driver: the engine the test will command; it outlives the panel.
    explicit UcTestCSP(Motor_Driver& driver, QWidget* parent = nullptr);

private:
    Motor_Driver& m_driver;
};
