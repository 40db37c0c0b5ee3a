#include "ui/demarcate/DemarcateEth.h"

#include <QStringList>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/Ethercat.h"
#include "ui/demarcate/DemarcateStyle.h"
#include "ui/tools/SlaveTree.h"
#include "ui_DemarcateEth.h"

DemarcateEth::DemarcateEth(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::DemarcateEth>()), m_driver(driver),
      m_waiter(driver.EthLock, this)
{
    ui->setupUi(this);
    connect(ui->slaveTree, &SlaveTree::NodeTicked, this,
            [this](int slave, bool ticked) { SlaveTree::ApplyTick(m_selection, slave, ticked); });
    ui->slaveTree->Init(driver);
    connect(ui->btnCliEncoder, &QPushButton::clicked, this, &DemarcateEth::ButtonCliEncoder_Click);
    connect(ui->btnZeroEncoder, &QPushButton::clicked, this,
            &DemarcateEth::ButtonZeroEncoder_Click);
}

DemarcateEth::~DemarcateEth() = default;

void DemarcateEth::ButtonCliEncoder_Click()
{
    if (m_selection.isEmpty())
    {
        Global::ShowNotify(this, kNoSlaveTitle, kNoSlaveText, NotificationType::Warning);
        return;
    }
    if (m_reading)
    {
        return;
    }
    m_reading = true;
    m_result.clear();
    m_resultColour = kReadingColour;
    ShowState();
    m_waiter.WithLock([this](const EthLockGuard& guard) { ReadZeroValues(guard); });
}

void DemarcateEth::ReadZeroValues(const EthLockGuard& guard)
{
    // The list of this read, also when the selection changed while it waited for the bus.
    m_zeroValues.clear();
    QString text = QStringLiteral(" ");
    bool failed = false;
    for (int slave : m_selection)
    {
        std::int32_t value = 0;
        if (Ethercat::sdo_iRead(guard, slave, kZeroReadIndex, kSubIndex, value) > 0)
        {
            m_zeroValues.insert(slave, value);
            text += QString::number(value) + QStringLiteral(", ");
        }
        else
        {
            failed = true;
            text += QStringLiteral("从站%1读取失败, ").arg(slave);
        }
    }
    m_result = text;
    m_resultColour = failed ? kFailColour : kDoneColour;
    m_reading = false;
    ShowState();
}

void DemarcateEth::ButtonZeroEncoder_Click()
{
    m_waiter.WithLock([this](const EthLockGuard& guard) { WriteZeroValues(guard); });
}

void DemarcateEth::WriteZeroValues(const EthLockGuard& guard)
{
    QStringList failedSlaves;
    QStringList written;
    for (int slave : m_selection)
    {
        const auto value = m_zeroValues.constFind(slave);
        // No value of its own from the latest read: nothing is written to it.
        if (value == m_zeroValues.cend() ||
            Ethercat::sdo_iWrite(guard, slave, kZeroWriteIndex, kSubIndex, *value) != 1)
        {
            failedSlaves << QString::number(slave);
        }
        else
        {
            written << QString::number(*value);
        }
    }
    if (!failedSlaves.isEmpty() || m_selection.isEmpty())
    {
        Global::LogInfo(kFailTitle, kSource);
        Global::ShowNotify(this, kFailTitle,
                           QStringLiteral("错误从站: ") + failedSlaves.join(QStringLiteral(", ")),
                           NotificationType::Error);
        return;
    }
    Global::LogInfo(kDoneTitle, kSource);
    Global::ShowNotify(this, kDoneTitle,
                       QStringLiteral("反馈值: ") + written.join(QStringLiteral(", ")),
                       NotificationType::Information);
}

void DemarcateEth::ShowState()
{
    if (!isVisible())
    {
        return;
    }
    ui->btnCliEncoder->setEnabled(!m_reading);
    ShowBusy(*ui->prbCal, m_reading);
    ui->txbCalRet->setText(m_result);
    SetTextColour(*ui->txbCalRet, m_resultColour);
}

void DemarcateEth::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ShowState();
}

void DemarcateEth::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A busy bar animates on its own timer; hidden, it rests until shown again.
    ShowBusy(*ui->prbCal, false);
}
