/*
 * Shows error reports one after another, each held for kHoldMs before the next may replace it. A
 * report comes from the driver's event or a typed query and enters Refresh2, which queues at most
 * one per slave. ShowNext takes the front one, paints it and starts the hold timer, whose timeout
 * calls ShowNext again until the queue is empty. Hiding the panel stops the timer and cuts the
 * queue to one report at most, which showEvent then paints.
 */
#include "ui/device/UcDevErrorEth.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>

#include "device/engine/Motor_Driver.h"
#include "records/Motor_Status.h"
#include "ui/device/LampCheckBox.h"
#include "ui_UcDevError.h"

namespace {
// The known error codes in lamp order; position k is entry k - 1.
constexpr std::array<int, Motor_Status::kEthFaultCount> kCodes = {
    0x0010, 0x0011, 0x0012, 0x0020, 0x0100, 0x0101, 0x0200, 0x0210, 0x0220,
    0x0300, 0x0400, 0x0410, 0x0451, 0x0500, 0x0501, 0x0550, 0x0560, 0x0600,
    0x0610, 0x0810, 0x0900, 0x0CE0, 0x0CE1, 0x0CE2, 0x0CE3};
} // namespace

UcDevErrorEth::UcDevErrorEth(Motor_Driver& driver, QWidget* parent)
    : UcDevErrorBase(driver, parent), m_hold(new QTimer(this))
{
    ui->pnlWarn->hide();
    for (std::size_t i = 0; i < kCodes.size(); ++i)
    {
        // Positions start at 1, leaving 0 to mean a code outside the table.
        m_codes.insert(CodeText(kCodes[i]), static_cast<int>(i) + 1);
    }
    m_hold->setSingleShot(true);
    m_hold->setInterval(kHoldMs);
    connect(m_hold, &QTimer::timeout, this, &UcDevErrorEth::Timer_Tick);
    // Subscribed after the warning and fault panel (the main window builds that one first), so
    // a report reaches that panel first.
    m_driver.OnErrFlagUpdate.Add(this, [this](int slave, int code) { Refresh2(slave, code); });
}

QString UcDevErrorEth::CodeText(std::int32_t code)
{
    // Four digits is a minimum width, so a larger value prints in full; the table's keys are built
    // here too, which keeps lookups matching.
    return QStringLiteral("0x") +
           QStringLiteral("%1")
               .arg(static_cast<std::uint32_t>(code), 4, 16, QLatin1Char('0'))
               .toUpper();
}

QString UcDevErrorEth::SlaveText(int slave)
{
    return QStringLiteral("故障从站: slave") + QString::number(slave);
}

bool UcDevErrorEth::Holding() const
{
    return m_hold->isActive();
}

void UcDevErrorEth::Refresh2(int slave, std::int32_t code)
{
    const Report report{slave, code};
    if (!isVisible())
    {
        // Only the last report is shown once the panel comes back.
        m_waiting.assign(1, report);
        return;
    }
    // A newer code takes over its slave's place in the queue: reports from slave 1, slave 2 and
    // slave 1 again leave two entries, slave 1 first.
    auto same = std::find_if(m_waiting.begin(), m_waiting.end(),
                             [slave](const Report& r) { return r.Slave == slave; });
    if (same != m_waiting.end())
    {
        *same = report;
    }
    else
    {
        m_waiting.push_back(report);
    }
    if (!m_hold->isActive())
    {
        ShowNext();
    }
}

void UcDevErrorEth::Timer_Tick()
{
    m_hold->stop();
    ShowNext();
}

const std::vector<Motor_StatusText>& UcDevErrorEth::FaultTexts() const
{
    return m_driver.Data.MotorStatus.EthFaults();
}

void UcDevErrorEth::Query(int kind, std::int32_t value)
{
    // The box kind serves as the slave number, so a query from the fault box shows slave1.
    Refresh2(kind, value);
}

void UcDevErrorEth::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_hold->isActive())
    {
        ShowNext();
    }
}

void UcDevErrorEth::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // With the timer stopped, showEvent can paint the kept report at once.
    m_hold->stop();
    if (m_waiting.size() > 1)
    {
        m_waiting.erase(m_waiting.begin(), m_waiting.end() - 1);
    }
}

void UcDevErrorEth::ShowNext()
{
    if (m_waiting.empty() || !isVisible())
    {
        return;
    }
    // Copied, because pop_front destroys the queue's element.
    const Report report = m_waiting.front();
    m_waiting.pop_front();
    Show(report);
    m_hold->start();
}

void UcDevErrorEth::Show(const Report& report)
{
    const QString key = CodeText(report.Code);
    ui->txbFault->setText(key);
    ui->slave->setText(SlaveText(report.Slave));
    const int position = Position(key);
    std::printf("%s\n", position != 0
                            ? (QString(52, u'-') + QLatin1Char('\n') + QString::number(position))
                                  .toUtf8()
                                  .constData()
                            : "键不存在");
    std::fflush(stdout);
    int i = 0;
    for (LampCheckBox* lamp : FaultLamps())
    {
        // Code 0x0020 is position 4 and lights lamp 3; position 0 matches no lamp, so all go dark.
        lamp->setChecked(i == position - 1);
        ++i;
    }
}
