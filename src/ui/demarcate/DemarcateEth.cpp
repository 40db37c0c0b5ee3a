/*
 * Reads a 32-bit value from each ticked slave over SDO and, on request, writes it back to the same
 * slave at the write index. The read runs in the waiter's callback under the EtherCAT lock and
 * fills m_zeroValues, the map that links the two operations. The write copies the selection and
 * that map, runs on the page's pool and posts its outcome to WriteFinished. Stop tokens and the
 * shared m_gone flag let a write end early, between slaves or while it waits for the lock.
 */
#include "ui/demarcate/DemarcateEth.h"

#include <QStringList>

#include "bus/Ethercat.h"
#include "core/Global.h"
#include "core/Handover.h"
#include "device/engine/Motor_Driver.h"
#include "ui/demarcate/DemarcateStyle.h"
#include "ui/tools/SlaveTree.h"
#include "ui_DemarcateEth.h"

DemarcateEth::DemarcateEth(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::DemarcateEth>()), m_driver(driver),
      m_waiter(driver.EthLock, this)
{
    ui->setupUi(this);
    // One thread keeps this page's writes in order and never runs two of them at once.
    m_pool.setMaxThreadCount(1);
    connect(ui->slaveTree, &SlaveTree::NodeTicked, this,
            [this](int slave, bool ticked) { SlaveTree::ApplyTick(m_selection, slave, ticked); });
    ui->slaveTree->Init(driver);
    connect(ui->btnCliEncoder, &QPushButton::clicked, this, &DemarcateEth::ButtonCliEncoder_Click);
    connect(ui->btnZeroEncoder, &QPushButton::clicked, this,
            &DemarcateEth::ButtonZeroEncoder_Click);
}

DemarcateEth::~DemarcateEth()
{
    // Set before the wait, so a running write gives up at its next check instead of going through
    // all its slaves. Waiting for the pool also means the task posts its result to a page that
    // still exists.
    m_gone->store(true);
    WaitForPool(m_pool);
}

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
    // Set before asking for the lock, since the read may have to wait for it and a second click in
    // that time must be dropped.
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
    // With slave 1 reading 120 and slave 2 failing, the text becomes " 120, 从站2读取失败, " and is
    // shown in the fail colour.
    QString text = QStringLiteral(" ");
    bool failed = false;
    for (int slave : m_selection)
    {
        std::int32_t value = 0;
        // A result above 0 counts as read. A slave that fails gets no map entry, so a later write
        // reports it as failed rather than sending it an old value.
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
    // Taken at the click: a stop that comes while the write waits for its turn or the bus, or
    // between two slaves, ends it.
    const StopToken token = m_driver.Stops.Take();
    // Raised at the click, so a write still waiting for its turn counts too; WriteFinished lowers
    // it again.
    ++m_writes;
    // Its turn comes after a read asked for before it: the values are those of that read.
    m_waiter.WithLock([this, token](const EthLockGuard&) {
        Motor_Driver* driver = &m_driver;
        std::shared_ptr<std::atomic<bool>> gone = m_gone;
        // Copied when the turn comes, not at the click, so a read that finished in between
        // supplies the values. The pool thread then works on its own copies while the UI thread
        // may change the members.
        const QList<int> selection = m_selection;
        const QMap<int, std::int32_t> values = m_zeroValues;
        StartOnPool(m_pool, [this, driver, gone, token, selection, values] {
            const WriteOutcome outcome = WriteZeroValues(*driver, *gone, token, selection, values);
            PostQueued(this, [this, outcome] { WriteFinished(outcome); });
        });
    });
}

DemarcateEth::WriteOutcome DemarcateEth::WriteZeroValues(Motor_Driver& driver,
                                                         const std::atomic<bool>& gone,
                                                         const StopToken& token,
                                                         const QList<int>& selection,
                                                         const QMap<int, std::int32_t>& values)
{
    WriteOutcome outcome;
    // Gone takes precedence over Stopped, because WriteFinished stays silent for it. The slaves
    // written so far remain in the outcome.
    const auto ended = [&] {
        outcome.Ended = gone.load() ? WriteOutcome::Kind::Gone : WriteOutcome::Kind::Stopped;
        return outcome;
    };
    // Tries for the lock in short slices and checks for a stop between them; one long wait would
    // hold up both the stop and the page's destructor.
    EthLockGuard guard(driver.EthLock, 0);
    while (!guard.Owns())
    {
        if (gone.load() || token.Stopped())
        {
            return ended();
        }
        guard.TryAcquire(EthLockGuard::kStopSliceMs);
    }
    for (int slave : selection)
    {
        // A stop since the click, or one waiting for the bus: nothing more is written.
        if (gone.load() || token.Stopped() || driver.EthAbortRequested())
        {
            return ended();
        }
        // With slaves 1, 2 and 3 selected and values for 1 and 3 alone, slave 2 is listed as
        // failed without any bus access, and the loop still goes on to slave 3.
        const auto value = values.constFind(slave);
        // No value of its own from the latest read: nothing is written to it.
        if (value == values.cend() ||
            Ethercat::sdo_iWrite(guard, slave, kZeroWriteIndex, kSubIndex, *value) != 1)
        {
            outcome.FailedSlaves << QString::number(slave);
        }
        else
        {
            outcome.Written << QString::number(*value);
            outcome.WrittenSlaves << QString::number(slave);
        }
    }
    // An empty selection is a failure as well; otherwise a write that reached no slave would not
    // be told apart from a successful one.
    if (!outcome.FailedSlaves.isEmpty() || selection.isEmpty())
    {
        outcome.Ended = WriteOutcome::Kind::Failed;
    }
    return outcome;
}

void DemarcateEth::WriteFinished(const WriteOutcome& outcome)
{
    --m_writes;
    switch (outcome.Ended)
    {
    case WriteOutcome::Kind::Gone:
        return;
    case WriteOutcome::Kind::Stopped:
        WriteStopped(outcome.WrittenSlaves);
        return;
    case WriteOutcome::Kind::Failed:
        Global::LogInfo(kFailTitle, kSource);
        // Names just the failed slaves; the others in the selection have already been written and
        // are not rolled back.
        Global::ShowNotify(this, kFailTitle,
                           QStringLiteral("错误从站: ") +
                               outcome.FailedSlaves.join(QStringLiteral(", ")),
                           NotificationType::Error);
        return;
    case WriteOutcome::Kind::Done:
        Global::LogInfo(kDoneTitle, kSource);
        Global::ShowNotify(this, kDoneTitle,
                           QStringLiteral("反馈值: ") + outcome.Written.join(QStringLiteral(", ")),
                           NotificationType::Information);
        return;
    }
}

void DemarcateEth::WriteStopped(const QStringList& writtenSlaves)
{
    // After slaves 1 and 2 were written, the text lists "1, 2" and says that the rest were not;
    // with none written the fixed text is used.
    const QString text = writtenSlaves.isEmpty() ? kStoppedText
                                                 : QStringLiteral("急停: 已写入从站: ") +
                                                       writtenSlaves.join(QStringLiteral(", ")) +
                                                       QStringLiteral("; 其余从站未写入");
    Global::LogInfo(kStoppedTitle + QLatin1Char(' ') + text, kSource);
    Global::ShowNotify(this, kStoppedTitle, text, NotificationType::Warning);
}

void DemarcateEth::ShowState()
{
    if (!isVisible())
    {
        return;
    }
    ui->btnCliEncoder->setEnabled(!m_reading);
    // The bar follows reads alone; a write reports through its toast and log line.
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
