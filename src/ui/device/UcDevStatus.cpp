/*
 * Shows a drive's feedback and derives its device state from it. Two paths run side by side:
 * ShownRefresh calls ShowFeedBack to copy the feedback record into the boxes, while the timer's
 * Timer_Tick writes into the records, so a position it stores there reaches the display through
 * the same refresh. Showing and hiding the panel register and remove it as a watcher of the
 * EtherCAT feedback, and the link type decides whether the fault flags are visible.
 */
#include "ui/device/UcDevStatus.h"

#include <QTimer>

#include <cmath>

#include "device/engine/Motor_Driver.h"
#include "device/ethercat/EthMotion.h"
#include "records/Motor_Parameter.h"
#include "ui/binding/BindingFormat.h"
#include "ui/binding/ShownRefresh.h"
#include "ui_UcDevStatus.h"

namespace {
constexpr int kLinkCan = 1;
constexpr int kLinkEthercat = 2;

// An equal text is left alone, because QLineEdit::setText would reset the cursor, the selection
// and the undo history even then.
void SetText(QLineEdit* box, const QString& text)
{
    if (box->text() != text)
    {
        box->setText(text);
    }
}

// A value that was not read (NaN) shows empty.
QString Shown(double value, const QString& format)
{
    return std::isfinite(value) ? BindingFormat::FormatDouble(value, format) : QString();
}
} // namespace

UcDevStatus::UcDevStatus(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::UcDevStatus>()), m_driver(driver),
      m_timer(new QTimer(this)), m_refresh(new ShownRefresh(this, [this] { ShowFeedBack(); }))
{
    ui->setupUi(this);
    for (QLineEdit* box :
         {ui->txbMode, ui->txbState, ui->txbAngle, ui->txbSpeed, ui->txbTorque, ui->txbTemp})
    {
        // Shown values, not inputs.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->setFocusPolicy(Qt::NoFocus);
    }
    ShowFeedBack();
    m_refresh->Watch(&m_driver.Data.FeedBack);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &UcDevStatus::Timer_Tick);
    m_timer->start();
    // Raised on the UI thread (the connection page, the main window), so it runs at once.
    m_driver.OnCommunicate.Add(this, [this](int type) { MON_OnCommunicate(type); });
    // The EtherCAT feedback loop runs from here too: the panel shows it with no motion window.
    m_driver.EthMotionControl().Start();
}

// A panel destroyed while shown gets no hideEvent of its own any more, so its watch is given back
// here.
UcDevStatus::~UcDevStatus()
{
    SetWatching(false);
}

// m_watching lets only a change through, so each Watch(true) is matched by one Watch(false) even
// when a hide is followed by the destructor.
void UcDevStatus::SetWatching(bool on)
{
    if (m_watching != on)
    {
        m_watching = on;
        m_driver.EthMotionControl().Watch(on);
    }
}

void UcDevStatus::showEvent(QShowEvent* event)
{
    SetWatching(true);
    QWidget::showEvent(event);
}

void UcDevStatus::hideEvent(QHideEvent* event)
{
    SetWatching(false);
    QWidget::hideEvent(event);
}

// The order of the tests is the priority. Running with fault word 4 is still 运行; stopped with
// fault word 4 is 故障 whatever the warning row holds; stopped with fault 0 and a warning value of 2
// is 告警.
DEV_STA UcDevStatus::DeriveDevSta(DEV_MODE mode, int faultFlag, const Motor_Parameter* warnRow)
{
    if (mode == DEV_MODE::运行)
    {
        return DEV_STA::运行;
    }
    if (faultFlag != 0)
    {
        return DEV_STA::故障;
    }
    if (warnRow != nullptr && warnRow->ValueI() != 0)
    {
        return DEV_STA::告警;
    }
    return DEV_STA::停止;
}

void UcDevStatus::Timer_Tick()
{
    Motor_CmdFeedBack& feedBack = m_driver.Data.FeedBack;
    Motor_Status& status = m_driver.Data.MotorStatus;
    const DEV_MODE mode = feedBack.DevMode();
    const int fault = feedBack.FaultFlag();
    // Only a change of the pair re-derives the state: a warning word that changes alone waits
    // for the next change of mode or fault.
    if (mode != m_lastMode || fault != m_lastFault)
    {
        m_lastMode = mode;
        m_lastFault = fault;
        // The shared pointer keeps the row alive while it is evaluated, even if the record gets
        // another row meanwhile. A missing row counts as no warning.
        const std::shared_ptr<Motor_Parameter> warnRow = status.WarnRow.Get();
        status.set_DevSta(DeriveDevSta(mode, fault, warnRow.get()));
    }
    // Only a row that reports a change is copied, so between two reads the feedback keeps the
    // value it has.
    if (const std::shared_ptr<Motor_Parameter> row = status.MechPosRow.Get();
        row && row->TakeChanged())
    {
        feedBack.set_Position(row->ValueF());
    }
    if (const std::shared_ptr<Motor_Parameter> row = status.MechVelRow.Get();
        row && row->TakeChanged())
    {
        feedBack.set_Velocity(row->ValueF());
    }
}

void UcDevStatus::MON_OnCommunicate(int type)
{
    if (type == kLinkCan)
    {
        ui->spnFlag->show();
    }
    else if (type == kLinkEthercat)
    {
        ui->spnFlag->hide();
    }
}

void UcDevStatus::ShowFeedBack()
{
    const Motor_CmdFeedBack& feedBack = m_driver.Data.FeedBack;
    SetText(ui->txbMode, EnumName(feedBack.RunMode()));
    SetText(ui->txbState, EnumName(feedBack.DevMode()));
    SetText(ui->txbAngle, Shown(feedBack.Position(), kPositionFormat));
    SetText(ui->txbSpeed, Shown(feedBack.Velocity(), kPositionFormat));
    SetText(ui->txbTorque, Shown(feedBack.Torque(), kPositionFormat));
    SetText(ui->txbTemp, Shown(feedBack.Temp(), kTempFormat));
    ui->chkUnderVolt->setChecked(feedBack.Fault_UnderVolt());
    ui->chkOverCurr->setChecked(feedBack.Fault_OverCurr());
    ui->chkOverTemp->setChecked(feedBack.Fault_OverTemp());
    ui->chkEncoderMag->setChecked(feedBack.Fault_EncoderMag());
    ui->chkEncoderHall->setChecked(feedBack.Fault_EncoderHall());
    ui->chkCalibration->setChecked(feedBack.Fault_Calibration());
}
