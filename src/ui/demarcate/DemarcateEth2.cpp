#include "ui/demarcate/DemarcateEth2.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

#include "bus/Ethercat.h"
#include "core/Global.h"
#include "core/Handover.h"
#include "device/engine/Motor_Driver.h"
#include "ui/demarcate/DemarcateStyle.h"
#include "ui_DemarcateEth2.h"

namespace {
// Slices of the enable sequence's waits, so an emergency stop or the page's end is seen soon.
constexpr int kSliceMs = 10;
} // namespace

std::vector<DemarcateEth2::EnableStep> DemarcateEth2::EnableSequence()
{
    return {{kTargetTorque, 0, 0},
            {kTargetVelocity, 0, 0},
            {kControlword, kShutdown, 100},
            {kControlword, kSwitchOn, 100},
            {kControlword, kEnableOperation, 1000}};
}

DemarcateEth2::DemarcateEth2(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::DemarcateEth2>()), m_driver(driver),
      m_waiter(driver.EthLock, this)
{
    ui->setupUi(this);
    m_pool.setMaxThreadCount(1);
    ui->cboTest->setCurrentIndex(-1);
    connect(ui->readPn2000, &QPushButton::clicked, this, &DemarcateEth2::ButtonReadPn2000_Click);
    connect(ui->btnCliEncoder, &QPushButton::clicked, this, &DemarcateEth2::ButtonCliEncoder_Click);
    connect(ui->btnZeroEncoder, &QPushButton::clicked, this,
            &DemarcateEth2::ButtonZeroEncoder_Click);
}

DemarcateEth2::~DemarcateEth2()
{
    {
        std::lock_guard lock(m_stop->mutex);
        m_stop->stopped = true;
    }
    WaitForPool(m_pool);
}

void DemarcateEth2::ButtonReadPn2000_Click()
{
    m_waiter.WithLock([this](const EthLockGuard& guard) {
        std::int32_t value = 0;
        const int result = Ethercat::sdo_iRead(guard, kSlave, kModeIndex, kSubIndex, value);
        // As an unsigned word: a negative value shows all its bits, never a minus sign.
        m_modeText =
            QStringLiteral("0x") + QString::number(static_cast<quint32>(value), 16).toUpper();
        m_modeFailed = result <= 0;
        ShowState();
    });
}

void DemarcateEth2::ButtonCliEncoder_Click()
{
    if (m_writing)
    {
        return;
    }
    const int position = ui->cboTest->currentIndex();
    if (position < 0 || position >= static_cast<int>(kModeValues.size()))
    {
        Global::ShowNotify(this, kPageTitle, kNoModeText, NotificationType::Warning);
        return;
    }
    const int value = kModeValues.at(static_cast<size_t>(position));
    // Taken at the press: a stop that comes while this write waits or pauses ends it.
    const StopToken token = m_driver.Stops.Take();
    // Busy before the pause, so the pause cannot be started twice.
    m_writing = true;
    m_result.clear();
    m_resultColour = kWritingColour;
    ShowState();
    if (position != kShutdownFirst)
    {
        WriteMode(value, token);
        return;
    }
    m_waiter.WithLock([this, value, token](const EthLockGuard& guard) {
        if (token.Stopped())
        {
            WriteStopped();
            return;
        }
        if (Ethercat::sdo_iWrite(guard, kSlave, kControlword, kSubIndex, kShutdown) != 1)
        {
            Global::ShowNotify(this, kPageTitle, kShutdownFailedText, NotificationType::Error);
            FinishWrite(QString(), kFailColour);
            return;
        }
        // Precise: a coarse timer may fire early, and the drive is given the whole pause.
        QTimer::singleShot(kShutdownPauseMs, Qt::PreciseTimer, this,
                           [this, value, token] { WriteMode(value, token); });
    });
}

void DemarcateEth2::WriteMode(int value, const StopToken& token)
{
    if (token.Stopped())
    {
        WriteStopped();
        return;
    }
    m_waiter.WithLock([this, value, token](const EthLockGuard& guard) {
        // Looked at again with the bus held: the stop may have come while this waited for it.
        if (token.Stopped())
        {
            WriteStopped();
            return;
        }
        const int result = Ethercat::sdo_iWrite(guard, kSlave, kModeIndex, kSubIndex, value);
        FinishWrite(QStringLiteral(" %1, ").arg(value), result == 1 ? kDoneColour : kFailColour);
    });
}

void DemarcateEth2::FinishWrite(QString text, QRgb colour)
{
    m_result = std::move(text);
    m_resultColour = colour;
    m_writing = false;
    ShowState();
}

void DemarcateEth2::WriteStopped()
{
    Global::LogInfo(kWriteStoppedText, QStringLiteral("ButtonCliEncoder_Click"));
    Global::ShowNotify(this, kPageTitle, kWriteStoppedText, NotificationType::Warning);
    FinishWrite(kWriteStoppedText, kFailColour);
}

void DemarcateEth2::ButtonZeroEncoder_Click()
{
    bool refused = false;
    {
        std::lock_guard lock(m_stop->mutex);
        // Another page's calibration runs; this page's own presses queue behind each other.
        refused = m_driver.IsCalibration() && m_stop->enables == 0;
        // Claimed here, on the UI thread every page starts from, before the press is queued.
        if (!refused && m_stop->enables++ == 0)
        {
            m_driver.set_IsCalibration(true);
        }
    }
    if (refused)
    {
        Global::ShowNotify(this, kEnableTitle, kCalibrationBusyText, NotificationType::Warning);
        return;
    }
    // Taken at the press: a stop that comes while this press is queued, waits for the bus or
    // pauses ends it.
    const StopToken token = m_driver.Stops.Take();
    Global::LogInfo(QStringLiteral("开始电角度标定 >>"), kSource);
    Global::ShowNotify(this, kEnableTitle, kEnableText, NotificationType::Information);
    ++m_enables;
    Motor_Driver* driver = &m_driver;
    std::shared_ptr<StopSignal> stop = m_stop;
    StartOnPool(m_pool, [this, driver, stop, token] {
        const EnableOutcome outcome = RunEnable(*driver, *stop, token);
        EndCalibration(*driver, *stop);
        PostQueued(this, [this, outcome] { Enable_Finished(outcome); });
    });
}

DemarcateEth2::EnableOutcome DemarcateEth2::RunEnable(Motor_Driver& driver, StopSignal& stop,
                                                      const StopToken& token)
{
    const auto pageGone = [&] {
        std::lock_guard lock(stop.mutex);
        return stop.stopped;
    };
    // The page goes, an emergency stop came since the press, or one asks for the bus.
    const auto interrupted = [&] {
        return pageGone() || token.Stopped() || driver.EthAbortRequested();
    };
    // Waits [in] ms; false when interrupted meanwhile (or already). A stop ends the wait at once.
    const auto wait = [&](int ms) {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!interrupted())
        {
            const auto now = Clock::now();
            if (now >= end)
            {
                return true;
            }
            // Rounded up: the drive is given the whole pause, never a part of a millisecond less.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
            token.Pause(static_cast<int>(std::min<long long>(left, kSliceMs)));
        }
        return false;
    };
    const auto ended = [&] {
        return EnableOutcome{
            pageGone() ? EnableOutcome::Kind::Stopped : EnableOutcome::Kind::Aborted, {}};
    };
    EthLockGuard guard(driver.EthLock, 0);
    while (!guard.Owns())
    {
        if (pageGone() || token.Stopped())
        {
            return ended();
        }
        guard.TryAcquire(EthLockGuard::kStopSliceMs);
    }
    bool owed = false;
    for (const EnableStep& step : EnableSequence())
    {
        if (!wait(0))
        {
            return ended();
        }
        if (!owed)
        {
            // The sequence switches slave 1 on: the emergency stop owes it a shutdown from here,
            // whatever the link says later.
            driver.EthStopOwed.store(true);
            owed = true;
        }
        if (Ethercat::sdo_iWrite(guard, kSlave, step.Index, kSubIndex, step.Value) != 1)
        {
            return {EnableOutcome::Kind::Failed, step};
        }
        if (step.PauseMs > 0 && !wait(step.PauseMs))
        {
            return ended();
        }
    }
    return {};
}

void DemarcateEth2::EndCalibration(Motor_Driver& driver, StopSignal& stop)
{
    std::lock_guard lock(stop.mutex);
    if (--stop.enables == 0)
    {
        // As the CAN calibration does: the reply time-out starts afresh before polling resumes.
        driver.LastReplyTick.store(driver.ClockMs());
        driver.set_IsCalibration(false);
    }
}

void DemarcateEth2::Enable_Finished(const EnableOutcome& outcome)
{
    --m_enables;
    m_lastEnable = outcome;
    if (outcome.Ended == EnableOutcome::Kind::Failed)
    {
        const QString text =
            QStringLiteral("使能失败: 从站%1 0x%2 = %3 未写入")
                .arg(kSlave)
                .arg(QString::number(outcome.FailedStep.Index, 16).toUpper().rightJustified(4, '0'))
                .arg(outcome.FailedStep.Value);
        Global::LogInfo(text, kSource);
        Global::ShowNotify(this, kEnableTitle, text, NotificationType::Error);
    }
    else if (outcome.Ended == EnableOutcome::Kind::Aborted)
    {
        Global::LogInfo(kEnableAbortedText, kSource);
        Global::ShowNotify(this, kEnableTitle, kEnableAbortedText, NotificationType::Warning);
    }
}

void DemarcateEth2::ShowState()
{
    if (!isVisible())
    {
        return;
    }
    ui->pn2000->setText(m_modeText);
    if (m_modeFailed)
    {
        SetTextColour(*ui->pn2000, kFailColour);
    }
    else
    {
        ClearTextColour(*ui->pn2000);
    }
    ui->btnCliEncoder->setEnabled(!m_writing);
    ShowBusy(*ui->prbCal, m_writing);
    ui->txbCalRet->setText(m_result);
    SetTextColour(*ui->txbCalRet, m_resultColour);
}

void DemarcateEth2::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ShowState();
}

void DemarcateEth2::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A busy bar animates on its own timer; hidden, it rests until shown again.
    ShowBusy(*ui->prbCal, false);
}
