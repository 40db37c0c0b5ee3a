#include "ui/device/UcServoParamEth.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>
#include <exception>

#include "core/Global.h"
#include "core/Handover.h"
#include "device/engine/Motor_Driver.h"
#include "stores/Motor_ParamManager_eth.h"
#include "stores/ParamFilter.h"
#include "ui/binding/Bind.h"
#include "ui/device/ParamGridParts.h"
#include "ui/device/RowListModel.h"
#include "ui/styles/Theme.h"
#include "ui/tools/SlaveTree.h"
#include "ui_UcServoParamEth.h"

namespace {
// The cell's margins around the value text.
constexpr int kValueColumnPadding = 16;
const QString kSource = QStringLiteral("UcServoParamEth");

std::vector<RowGridModel::ColumnSpec> Columns()
{
    return {{ParamColumn::Code, QStringLiteral("功能码")},
            {ParamColumn::SubIndex, QStringLiteral("子索引")},
            {ParamColumn::Prop, QStringLiteral("属性")},
            {ParamColumn::Name, QStringLiteral("名称")},
            {ParamColumn::Value, QStringLiteral("当前值")},
            {ParamColumn::ValSet, QStringLiteral("设定值")},
            {ParamColumn::Range, QStringLiteral("数值范围")},
            {ParamColumn::Default, QStringLiteral("默认值")},
            {ParamColumn::Unit, QStringLiteral("单位")},
            {ParamColumn::Status, QStringLiteral("状态")}};
}

const auto kFileName = VANTRIQ_PROPERTY(Motor_ParamManager_eth, FileName);
} // namespace

QString UcServoParamEth::WriteAllOutcome::Remark() const
{
    if (!Ok())
    {
        return {};
    }
    QString text;
    for (int slave : WholeSlaves)
    {
        text += QStringLiteral("slave") + QString::number(slave) + QLatin1Char(' ');
    }
    return text + QStringLiteral("伺服参数:\t 共写入:") + QString::number(Written) +
           QStringLiteral(", 共成功: ") + QString::number(Succeeded) + QStringLiteral("\r\n");
}

UcServoParamEth::UcServoParamEth(Motor_Driver& driver, QWidget* parent, PromptAsker prompt,
                                 FileDialogAsker files)
    : QWidget(parent), ui(std::make_unique<Ui::UcServoParamEth>()), m_driver(driver),
      m_prompt(std::move(prompt)), m_files(files ? std::move(files) : SystemFileDialogAsker()),
      m_waiter(driver.EthLock, this)
{
    ui->setupUi(this);
    m_pool.setMaxThreadCount(1);
    SetupForm();
    // The page opens on the definitions: values and marks of earlier reads and imports go.
    Store().OpenSQLiteFunParam_eth(QString());
    QLabel* fileName = ui->lblFileName;
    Binding::Follow<std::optional<QString>>(
        fileName, Binding::From(&Store(), kFileName),
        [fileName](const std::optional<std::optional<QString>>& name) {
            fileName->setText(name.value_or(std::nullopt).value_or(QString()));
        });
    ShowRows();
    // The columns fit their content from the first showing on, as after every filter.
    DataGridColumnAutosize();
    SetupConnections();
    Init();
}

UcServoParamEth::~UcServoParamEth()
{
    m_stop = true;
    WaitForPool(m_pool);
    // Destroying a shown page hides its children first; nothing of theirs reaches this page.
    ui->cboFilter->disconnect(this);
}

Motor_ParamManager_eth& UcServoParamEth::Store() const
{
    return m_driver.ParamManagerEth();
}

void UcServoParamEth::SetupForm()
{
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, Theme::Brush(QStringLiteral("AppBackgroundBrush")));
    setPalette(pal);
    ui->cboFilter->addItems(ParamFilter::Texts());
    ui->cboFilter->setCurrentIndex(-1);
    ui->btnReadAll->SetSymbol(0xE1A3);
    ui->btnWriteAll->SetSymbol(0xE105);
    ui->btnTurnValue->SetSymbol(0xE1AD);
    ui->btnImport->SetSymbol(0xE715);
    ui->btnExport->SetSymbol(0xE105);

    m_model = new RowListModelEth(Columns(), this);
    // Built hidden: the grid follows its rows from the first show on.
    m_model->SetActive(false);
    ui->dtgParm->setModel(m_model);
    StyleParamGrid(ui->dtgParm);
    auto* setValue = new SetValueDelegate(kSvrTag, this);
    ui->dtgParm->setItemDelegateForColumn(m_model->ColumnOf(ParamColumn::ValSet), setValue);
    connect(setValue, &SetValueDelegate::SetValueEnter, this,
            &UcServoParamEth::TextBoxVset_KeyDown);
    connect(setValue, &SetValueDelegate::ClearClicked, this, &UcServoParamEth::ButtonDelVal_Click);
}

void UcServoParamEth::SetupConnections()
{
    connect(ui->cboFilter, &DropDownComboBox::DropDownClosed, this,
            &UcServoParamEth::ComboBoxFilter_DropDownClosed);
    connect(ui->btnReadAll, &QAbstractButton::clicked, this, &UcServoParamEth::ButtonReadAll_Click);
    connect(ui->btnWriteAll, &QAbstractButton::clicked, this,
            &UcServoParamEth::ButtonWriteAll_Click);
    connect(ui->btnTurnValue, &QAbstractButton::clicked, this,
            &UcServoParamEth::ButtonTurnValue_Click);
    connect(ui->btnImport, &QAbstractButton::clicked, this, &UcServoParamEth::ButtonOpen_Click);
    connect(ui->btnExport, &QAbstractButton::clicked, this, &UcServoParamEth::ButtonExport_Click);
    connect(ui->dtgParm, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex&) { DataGrid_DoubleTapped(); });
    connect(ui->dtgParm, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { OpenSetValueEditor(ui->dtgParm, index); });
    connect(ui->slaveTree, &SlaveTree::NodeTicked, this, &UcServoParamEth::NodeTicked);
    // Another page's reload swaps the store's list (UI thread): this grid follows it.
    connect(&Store(), &ViewModelBase::PropertyChanged, this,
            [this](const QString& name, const QVariant&) { StoreListReplaced(name); });
}

// ---- Rows ----

void UcServoParamEth::ShowRows()
{
    const Motor_Parameter_ethSnapshot items = Store().Items();
    m_model->SetRows(m_filter.isEmpty() ? items
                                        : std::make_shared<const Motor_Parameter_ethList>(
                                              ParamFilter::ServoRows(*items, m_filter)));
}

void UcServoParamEth::StoreListReplaced(const QString& name)
{
    if (name == QLatin1String("Items"))
    {
        ShowRows();
        DataGridColumnAutosize();
    }
}

// ---- Slave tree ----

void UcServoParamEth::Init()
{
    ui->slaveTree->Init(m_driver);
    // The count beside the tree says how many slaves it lists: a fixed "0" beside three nodes
    // would tell the user that the scan found none.
    ui->slaveCount->setText(QStringLiteral("发现%1个从站").arg(ui->slaveTree->NodeCount()));
    // The slaves of the nodes just built, again on every page (no check for repeats).
    const int count = m_driver.EthSlaveCount.load();
    const int named = static_cast<int>(m_driver.EthSlaveNames.Get().size());
    m_driver.EthAnsweringSlaves.Update([count, named](QList<int>& slaves) {
        for (int k = 1; k <= count && k <= named; ++k)
        {
            slaves.append(k);
        }
    });
}

void UcServoParamEth::NodeTicked(int slave, bool ticked)
{
    m_driver.EthTickedSlaves.Update(
        [slave, ticked](QList<int>& slaves) { SlaveTree::ApplyTick(slaves, slave, ticked); });
    if (ticked)
    {
        m_driver.EthCurrentSlave = slave;
    }
}

// ---- Handlers ----

void UcServoParamEth::ComboBoxFilter_DropDownClosed()
{
    if (ui->cboFilter->currentIndex() < 0)
    {
        return;
    }
    m_filter = ui->cboFilter->currentText();
    const Motor_Parameter_ethSnapshot items = Store().Items();
    // Servo, not ServoRows: "只读-数值" sets IsRead on every row of the store.
    m_model->SetRows(
        std::make_shared<const Motor_Parameter_ethList>(ParamFilter::Servo(*items, m_filter)));
    DataGridColumnAutosize();
}

void UcServoParamEth::DataGridColumnAutosize()
{
    if (!isVisible())
    {
        m_autosizeOwed = true; // measured when the page is shown again
        return;
    }
    m_autosizeOwed = false;
    ui->dtgParm->resizeColumnsToContents();
    // Values arrive after the columns were fitted (a read-all runs on): the value column keeps
    // room for the widest 32-bit value, so a read value is never cut off.
    const int value = m_model->ColumnOf(ParamColumn::Value);
    if (value >= 0)
    {
        const int room =
            QFontMetrics(m_model->ValueFont()).horizontalAdvance(QStringLiteral("-2147483648")) +
            kValueColumnPadding;
        QHeaderView* header = ui->dtgParm->horizontalHeader();
        header->resizeSection(value, std::max(header->sectionSize(value), room));
    }
}

void UcServoParamEth::ButtonReadAll_Click()
{
    if (m_driver.EthFirmwareDownload.load())
    {
        return;
    }
    ui->btnReadAll->setEnabled(false);
    ComboBoxFilter_DropDownClosed();
    // The store reads on its own worker, row by row under the bus lock, over the rows it holds
    // now (a later reload does not disturb it), and returns at once; a second press while it
    // runs starts nothing.
    Store().ReadAllParam(m_driver.EthCurrentSlave.load());
    ui->btnReadAll->setEnabled(true);
}

void UcServoParamEth::ButtonWriteAll_Click()
{
    if (m_driver.EthFirmwareDownload.load() || m_writeAllRunning)
    {
        return;
    }
    // The slaves ticked now: ticks while it runs do not change what it writes to.
    const QList<int> slaves = m_driver.EthTickedSlaves.Get();
    if (slaves.isEmpty())
    {
        PromptRequest request;
        request.Title = QStringLiteral("参数");
        request.Info = QStringLiteral("没有选择从站!");
        request.Remark = QStringLiteral("请至少选择一个从站进行参数写入!");
        request.Buttons = WinPrompt::Buttons::OK;
        request.Icon = WinPrompt::ShowIcon::Warning;
        m_prompt(this, request, {});
        return;
    }
    // Taken at the click: a stop that comes while the write waits for the bus or runs ends it.
    const StopToken token = m_driver.Stops.Take();
    m_writeAllRunning = true;
    ui->btnWriteAll->setEnabled(false);
    Motor_ParamManager_eth* store = &Store();
    QSemaphore* lock = &m_driver.EthLock;
    const std::atomic<bool>* stop = &m_stop;
    StartOnPool(m_pool, [this, store, lock, slaves, stop, token] {
        const WriteAllOutcome outcome = WriteAllTo(*store, *lock, slaves, *stop, token);
        PostQueued(this, [this, outcome] { WriteAll_Finished(outcome); });
    });
}

UcServoParamEth::WriteAllOutcome UcServoParamEth::WriteAllTo(Motor_ParamManager_eth& store,
                                                             QSemaphore& lock,
                                                             const QList<int>& slaves,
                                                             const std::atomic<bool>& stop,
                                                             const StopToken& token)
{
    WriteAllOutcome outcome;
    // One hold of the bus for every slave; the guard gives it back on every way out.
    EthLockGuard guard(lock, 0);
    while (!guard.Owns())
    {
        if (stop.load())
        {
            outcome.Interrupted = true;
            return outcome;
        }
        if (token.Stopped())
        {
            outcome.Interrupted = outcome.Stopped = true;
            return outcome;
        }
        guard.TryAcquire(EthLockGuard::kStopSliceMs);
    }
    try
    {
        for (int slave : slaves)
        {
            int written = 0;
            int succeeded = 0;
            if (store.WriteAllParam(guard, written, succeeded, slave, token) ==
                Motor_ParamManager_eth::kAborted)
            {
                // The emergency stop has the bus now; what was not written is not a success.
                outcome.Interrupted = outcome.Stopped = true;
                return outcome;
            }
            outcome.Written += written;
            outcome.Succeeded += succeeded;
            if (written == succeeded)
            {
                outcome.WholeSlaves.append(slave);
            }
        }
    }
    catch (const std::exception& e)
    {
        Global::LogInfo(QString::fromLocal8Bit(e.what()), kSource);
        outcome.Interrupted = true;
    }
    return outcome;
}

void UcServoParamEth::WriteAll_Finished(const WriteAllOutcome& outcome)
{
    m_writeAllRunning = false;
    ui->btnWriteAll->setEnabled(true);
    const bool ok = outcome.Ok();
    PromptRequest request;
    request.Title = QStringLiteral("参数");
    request.Info =
        QStringLiteral("写入差异参数") + (ok ? QStringLiteral("成功!") : QStringLiteral("失败!"));
    request.Remark = outcome.Remark();
    request.Buttons = WinPrompt::Buttons::OK;
    request.Icon = ok ? WinPrompt::ShowIcon::Success : WinPrompt::ShowIcon::Error;
    if (outcome.Stopped)
    {
        request.Info = kWriteAllStoppedText;
        request.Remark = kWriteAllStoppedRemark;
        request.Icon = WinPrompt::ShowIcon::Warning;
    }
    if (!isVisible())
    {
        // Its window was closed meanwhile: the outcome goes to the log, not into a message box.
        Global::LogInfo(request.Info + QLatin1Char(' ') + request.Remark.trimmed(), kSource);
        return;
    }
    m_prompt(this, request, {});
}

void UcServoParamEth::ButtonTurnValue_Click()
{
    Store().turnValueHex();
}

void UcServoParamEth::ButtonDelVal_Click(const QModelIndex& index)
{
    const Motor_Parameter_ethPtr row =
        index.model() == m_model ? m_model->RowAt(index.row()) : nullptr;
    if (row && !row->ValSet().value_or(QString()).isEmpty())
    {
        row->set_ValSet(QString());
    }
}

void UcServoParamEth::DataGrid_DoubleTapped()
{
    if (m_driver.IsTrace())
    {
        return;
    }
    const QModelIndexList selected = ui->dtgParm->selectionModel()->selectedRows();
    const Motor_Parameter_ethPtr row =
        selected.isEmpty() ? nullptr : m_model->RowAt(selected[0].row());
    // The read needs a decimal whole number in the set-value box, though it does not use it.
    if (!row || !Motor_ParamManager_eth::ParseDecimal(row->ValSet().value_or(QString())))
    {
        return;
    }
    // The slave current at the tap: a tick while the read waits for the bus does not redirect it.
    const int slave = m_driver.EthCurrentSlave.load();
    m_waiter.WithLock([row, slave](const EthLockGuard& guard) {
        std::int32_t value = 0;
        if (Motor_ParamManager_eth::ReadParam(guard, *row, value, slave) > 0)
        {
            row->set_ValueI(value);
            row->set_Value(QString::number(value));
            row->set_Color(kSuccessColor);
        }
        else
        {
            row->set_Invalid(true);
            row->set_Color(kFailedColor);
        }
    });
}

void UcServoParamEth::TextBoxVset_KeyDown(const QString& tag, const QModelIndex& index)
{
    const Motor_Parameter_ethPtr row =
        !tag.isNull() && index.model() == m_model ? m_model->RowAt(index.row()) : nullptr;
    if (!row || m_driver.EthFirmwareDownload.load())
    {
        return;
    }
    const auto value = Motor_ParamManager_eth::ParseDecimal(row->ValSet().value_or(QString()));
    if (!value)
    {
        return;
    }
    // Taken at the key: a write still waiting for the bus when a stop comes is not sent.
    const StopToken token = m_driver.Stops.Take();
    // The slave current at the key: a tick ("全选", another slave) while the write waits for the
    // bus does not redirect it.
    const int slave = m_driver.EthCurrentSlave.load();
    m_waiter.WithLock([row, v = *value, token, slave](const EthLockGuard& guard) {
        if (token.Stopped())
        {
            return;
        }
        if (Motor_ParamManager_eth::WriteParam(guard, *row, v, slave) > 0)
        {
            row->set_SetColor(kSuccessColor);
        }
        else
        {
            row->set_Invalid(true);
            row->set_SetColor(kFailedColor);
        }
    });
}

void UcServoParamEth::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->SetActive(true);
    if (m_autosizeOwed)
    {
        DataGridColumnAutosize();
    }
}

void UcServoParamEth::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_model->SetActive(false);
}
