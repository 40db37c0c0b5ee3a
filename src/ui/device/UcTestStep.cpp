#include "ui/device/UcTestStep.h"

#include "device/records/StepTest.h"
#include "ui_UcTestStep.h"

UcTestStep::UcTestStep(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), stepTest(new StepTest(this)), ui(std::make_unique<Ui::UcTestStep>()),
      m_driver(driver)
{
    ui->setupUi(this);
    stepTest->setObjectName(QStringLiteral("ucStep"));
}

UcTestStep::~UcTestStep() = default;

QLineEdit* UcTestStep::txbTrajVel() const
{
    return ui->txbTrajVel;
}

QLineEdit* UcTestStep::txbTrajAcc() const
{
    return ui->txbTrajAcc;
}

QLineEdit* UcTestStep::txbPos() const
{
    return ui->txbPos;
}

QPushButton* UcTestStep::btnSetTraj() const
{
    return ui->btnSetTraj;
}
