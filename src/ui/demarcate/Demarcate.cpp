/*
 * Turns a typed coefficient into one background calibration and its outcome into a result text, a
 * colour, a log line and a toast. The click handler checks the input, claims the driver's
 * calibration flag, stores the waiting state and hands the run to a pool task. The watcher then
 * calls Calibration_Finished, which sets the final state from the outcome. Both handlers change
 * members first and then call ShowState, which copies them to the widgets.
 */
#include "ui/demarcate/Demarcate.h"

#include <cmath>
#include <exception>

#include "core/Global.h"
#include "core/NumberText.h"
#include "core/TickMs.h"
#include "device/engine/Motor_Driver.h"
#include "ui/demarcate/DemarcateStyle.h"
#include "ui/tools/OffUiTask.h"
#include "ui_Demarcate.h"

namespace {
const QString kSource = QStringLiteral("ButtonCliEncoder_Click");
} // namespace

Demarcate::Demarcate(Motor_Driver& driver, int replyTimeoutMs, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::Demarcate>()), m_driver(driver),
      m_replyTimeoutMs(replyTimeoutMs)
{
    ui->setupUi(this);
    connect(ui->btnCliEncoder, &QPushButton::clicked, this, &Demarcate::ButtonCliEncoder_Click);
    connect(ui->btnZeroEncoder, &QPushButton::clicked, this, &Demarcate::ButtonZeroEncoder_Click);
    // Connected once here, before ButtonCliEncoder_Click gives the watcher a future, so the end of
    // a quick run is not missed.
    connect(&m_watcher, &QFutureWatcher<CalibrationOutcome>::finished, this,
            &Demarcate::Calibration_Finished);
}

Demarcate::~Demarcate() = default;

void Demarcate::ButtonCliEncoder_Click()
{
    // The page's own run is refused silently; the driver's flag, tested further down, also covers
    // runs begun elsewhere and gives a notice.
    if (m_running)
    {
        return;
    }
    const std::optional<double> coefficient =
        NumberText::ParseDouble(ui->txbCalUq->text().toStdString());
    // NaN or infinity would reach the drive as such: ignored like text that does not read.
    if (!coefficient || !std::isfinite(*coefficient))
    {
        return;
    }
    // One calibration at a time, whichever page or window started it: the drive would get a
    // second command, and the first run's end would clear the flag while this one still ran.
    if (m_driver.IsCalibration())
    {
        Global::ShowNotify(this, kTitle, kBusyText, NotificationType::Warning);
        return;
    }
    // Claimed here, on the UI thread every page starts from, before the task is even queued.
    m_driver.set_IsCalibration(true);
    Global::LogInfo(QStringLiteral("开始电角度标定 >>"), kSource);
    Global::ShowNotify(this, kTitle, QStringLiteral("标定时间较长，请耐心等候!"),
                       NotificationType::Information);
    m_running = true;
    m_result = kWaitText;
    m_resultColour = kWaitColour;
    ShowState();
    m_startTick = TickMs();
    // The task captures these locals and not the page, because destroying the watcher does not
    // wait for a running task. The driver must therefore outlive the run.
    Motor_Driver* driver = &m_driver;
    const int timeoutMs = m_replyTimeoutMs;
    const double value = *coefficient;
    m_watcher.setFuture(RunOffUi([driver, value, timeoutMs] {
        // An exception becomes a Fault outcome, so Calibration_Finished has one path for all
        // endings and shows its text as the reason.
        try
        {
            return RunCalibration(*driver, value, timeoutMs);
        }
        catch (const std::exception& e)
        {
            return CalibrationOutcome{CalibrationOutcome::Kind::Fault, QString::fromUtf8(e.what())};
        }
        catch (...)
        {
            return CalibrationOutcome{CalibrationOutcome::Kind::Fault, QStringLiteral("标定异常")};
        }
    }));
}

void Demarcate::Calibration_Finished()
{
    const CalibrationOutcome outcome = FinishedResult(m_watcher);
    // Dividing by 1000.0 keeps the fraction: 12300 ms gives 12.3 seconds. The time counts from the
    // click, so any wait for a pool thread is included.
    const double seconds = static_cast<double>(TickMs() - m_startTick) / 1000.0;
    const QString elapsed =
        QString::fromStdString(NumberText::Format(seconds, "f1")) + QStringLiteral("sec");
    const bool done = outcome.Ended == CalibrationOutcome::Kind::Done;
    QString message;
    NotificationType kind = NotificationType::Information;
    switch (outcome.Ended)
    {
    case CalibrationOutcome::Kind::Done:
        m_result = outcome.Result;
        message = QStringLiteral("反馈值: ") + m_result;
        break;
    case CalibrationOutcome::Kind::Fault:
        m_result = outcome.Result;
        message = outcome.Result;
        kind = NotificationType::Error;
        break;
    case CalibrationOutcome::Kind::TimedOut:
        m_result = message = kTimedOutText;
        kind = NotificationType::Warning;
        break;
    case CalibrationOutcome::Kind::NotSent:
        m_result = message = kNotSentText;
        kind = NotificationType::Error;
        break;
    }
    const QString title = (done ? kDoneTitle : kFailTitle) + elapsed;
    // A failure is logged with its reason; a success logs the title and time, while the offset
    // goes to the box and the toast.
    Global::LogInfo(done ? title : title + message, kSource);
    Global::ShowNotify(this, title, message, kind);
    m_resultColour = done ? kDoneColour : kFailColour;
    // Cleared before ShowState, which reads it to enable the button and rest the bar.
    m_running = false;
    ShowState();
}

void Demarcate::ButtonZeroEncoder_Click()
{
    m_driver.SetZero(m_driver.DevID.load(), false, false, 0);
}

void Demarcate::ShowState()
{
    if (!isVisible())
    {
        return;
    }
    ui->btnCliEncoder->setEnabled(!m_running);
    ShowBusy(*ui->prbCal, m_running);
    ui->txbCalRet->setText(m_result);
    SetTextColour(*ui->txbCalRet, m_resultColour);
}

void Demarcate::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt already reports the widget as visible here, so ShowState passes its check and catches up
    // on what changed while hidden.
    ShowState();
}

void Demarcate::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A busy bar animates on its own timer; hidden, it rests until shown again.
    ShowBusy(*ui->prbCal, false);
}
