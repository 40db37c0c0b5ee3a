#include "ui/motioncontrol/MotionControl.h"

#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QTabWidget>

#include "ui/device/UcDevControl.h"
#include "ui/styles/SymbolButton.h"
#include "ui_MotionControl.h"

MotionControl::MotionControl(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MotionControl>()),
      m_control(new UcDevControl(driver, nullptr, UcDevControl::Frame::Plain))
{
    ui->setupUi(this);
    // The form keeps the panel's place; the panel takes its name.
    m_control->setObjectName(ui->ucDevCtrl->objectName());
    delete ui->rootLayout->replaceWidget(ui->ucDevCtrl, m_control);
    delete ui->ucDevCtrl;
    ui->ucDevCtrl = nullptr;
    Compact();
}

MotionControl::~MotionControl() = default;

StepTest& MotionControl::StepModel() const
{
    return m_control->StepModel();
}

template <class T>
T* MotionControl::Part(const char* name) const
{
    T* found = m_control->findChild<T*>(QString::fromLatin1(name));
    Q_ASSERT(found != nullptr);
    return found;
}

// Rearranges the panel's own controls inside the panel, so its jog recognition (which looks for
// presses within the panel) and its handlers stay as they are.
void MotionControl::Compact()
{
    auto* rst = Part<SymbolButton>("btnRst");
    auto* jogP = Part<SymbolButton>("btnJogP");
    auto* jogN = Part<SymbolButton>("btnJogN");

    // Run and stop in the first column, the jogs in the second.
    auto* grid = qobject_cast<QGridLayout*>(Part<QWidget>("runButtons")->layout());
    while (QLayoutItem* item = grid->takeAt(0))
    {
        delete item; // a widget's item or a gap; the widgets stay where they are
    }
    grid->setContentsMargins(kRunButtonMargin, kRunButtonMargin, kRunButtonMargin,
                             kRunButtonMargin);
    grid->setSpacing(kRunButtonMargin);
    grid->addWidget(Part<SymbolButton>("btnRun"), 0, 0);
    grid->addWidget(Part<SymbolButton>("btnStop"), 1, 0);
    grid->addWidget(jogP, 0, 1);
    grid->addWidget(jogN, 1, 1);
    jogP->SetSymbol(0);
    jogN->SetSymbol(0);

    // The fault clear goes to the end of the run-mode row.
    auto* row = Part<QWidget>("runModeRow")->layout();
    row->setSpacing(kRunButtonMargin);
    row->addWidget(rst);
    Part<QLabel>("lblRunMode")->setText(kRunModeLabel);

    auto* positionTabs = Part<QTabWidget>("tabPos");
    positionTabs->setTabVisible(positionTabs->indexOf(Part<QWidget>("tabCsp")), false);
}
