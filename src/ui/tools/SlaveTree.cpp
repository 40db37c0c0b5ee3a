/*
 * Shows the driver's slave names as check boxes and turns changes of their state into slave
 * numbers. User clicks, the check-all box and the first build all change an item's check state, so
 * all of them arrive in one handler through the tree's itemChanged signal. That handler compares
 * the state with the one last reported, kept on the node, and emits only on a difference.
 */
#include "ui/tools/SlaveTree.h"

#include <QTreeWidgetItem>

#include "device/engine/Motor_Driver.h"
#include "ui_SlaveTree.h"

namespace {
// The state a node last reported, so a change of any other item data is not taken for a tick.
constexpr int kReportedRole = Qt::UserRole + 1;
} // namespace

SlaveTree::SlaveTree(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::SlaveTree>())
{
    ui->setupUi(this);
    m_root = new QTreeWidgetItem(ui->DeviceTree, QStringList{kRootText});
    m_root->setFlags(Qt::ItemIsEnabled);
    m_root->setExpanded(true);
    connect(ui->DeviceTree, &QTreeWidget::itemChanged, this, &SlaveTree::Item_Changed);
}

SlaveTree::~SlaveTree() = default;

void SlaveTree::Init(Motor_Driver& driver)
{
    if (m_driver != nullptr)
    {
        return;
    }
    // Set before the nodes are built: the item handler ignores changes while there is no driver,
    // so the first ticks would go unreported.
    m_driver = &driver;
    const int count = driver.EthSlaveCount.load();
    const QStringList names = driver.EthSlaveNames.Get();
    // Slave numbers start at 1 and the list at 0: slave 1 has names.at(0). Count and names are
    // read separately, so both bound the loop.
    for (int i = 1; i <= count && i - 1 < names.size(); ++i)
    {
        AddNode(names.at(i - 1));
    }
    connect(ui->checkAll, &QCheckBox::toggled, this, &SlaveTree::CheckBoxShowAll_Click);
    // A watch delivers the state it starts with; Qt's signal delivers only changes.
    CheckBoxShowAll_Click(ui->checkAll->isChecked());
}

void SlaveTree::AddNode(const QString& name)
{
    auto* node = new QTreeWidgetItem(QStringList{name});
    node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    node->setData(0, kReportedRole, false);
    node->setCheckState(0, Qt::Unchecked);
    // Added unticked and then ticked, so the tick arrives as any later one does.
    m_root->addChild(node);
    node->setCheckState(0, Qt::Checked);
}

void SlaveTree::CheckBoxShowAll_Click(bool ticked)
{
    const Qt::CheckState state = ticked ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < m_root->childCount(); ++i)
    {
        QTreeWidgetItem* node = m_root->child(i);
        if (node->checkState(0) != state)
        {
            node->setCheckState(0, state);
        }
    }
}

void SlaveTree::Item_Changed(QTreeWidgetItem* item, int column)
{
    if (column != 0 || item->parent() != m_root || m_driver == nullptr)
    {
        return;
    }
    const bool ticked = item->checkState(0) == Qt::Checked;
    if (item->data(0, kReportedRole).toBool() == ticked)
    {
        return;
    }
    // Stored before the signal goes out. This write raises itemChanged again, and the nested call
    // returns because the stored state now equals the tick.
    item->setData(0, kReportedRole, ticked);
    const QString name = item->text(0);
    const int count = m_driver->EthSlaveCount.load();
    const QStringList names = m_driver->EthSlaveNames.Get();
    // No break at a match: two slaves sharing a name are both reported.
    for (int j = 1; j <= count && j - 1 < names.size(); ++j)
    {
        if (names.at(j - 1) == name)
        {
            emit NodeTicked(j, ticked);
        }
    }
}

int SlaveTree::NodeCount() const
{
    return m_root->childCount();
}

// The index must lie in 0..NodeCount()-1; outside it child() gives null, which is dereferenced
// here.
QString SlaveTree::NodeName(int node) const
{
    return m_root->child(node)->text(0);
}

bool SlaveTree::IsNodeTicked(int node) const
{
    return m_root->child(node)->checkState(0) == Qt::Checked;
}

void SlaveTree::ApplyTick(QList<int>& selection, int slave, bool ticked)
{
    if (ticked)
    {
        if (!selection.contains(slave))
        {
            selection.append(slave);
        }
    }
    else
    {
        selection.removeOne(slave);
    }
}
