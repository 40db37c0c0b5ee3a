#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class Motor_Driver;
class QTreeWidgetItem;

namespace Ui {
class SlaveTree;
}

// The slave tree of the EtherCAT pages: "全选" (checkAll) above a tree (DeviceTree) whose expanded
// root "Master" (RootNodeEth) holds one check-box node per slave name of the last scan. Each tick
// or untick of a node is reported as NodeTicked with the slave number, which is looked up by the
// node's name in the driver's current name list at that moment; each page keeps its own selection
// from it (ApplyTick gives the usual list in tick order).
//
// Init builds the nodes once, as the pages have always done: every node is made ticked (each
// slave enters the selection), then checkAll's initial unticked state is delivered, which unticks
// every node again. A page that connected NodeTicked before Init thus opens with every node
// unticked and an empty selection, having seen each slave ticked and then unticked in node order.
// checkAll changes only the nodes whose state differs; ticking every node by hand leaves checkAll
// as it is. A later scan does not rebuild the tree. A tree that is never initialised stays empty
// (the calibration-mode page carries one, hidden).
//
// UI thread only.
class SlaveTree : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kRootText = QStringLiteral("Master");

    explicit SlaveTree(QWidget* parent = nullptr);
    ~SlaveTree() override;

    // Builds one node per slave 1..count of [in] driver, as long as the name list has an entry
    // for it, and delivers checkAll's state; the driver is kept for the name look-ups of later
    // ticks. Once only; later calls do nothing.
    void Init(Motor_Driver& driver);

    // ---- Handlers ----
    // Sets every node, in order, to [in] ticked (only those whose state differs change).
    void CheckBoxShowAll_Click(bool ticked);

    // The nodes' names, in order, and whether each is ticked (for the pages and their tests).
    int NodeCount() const;
    QString NodeName(int node) const;
    bool IsNodeTicked(int node) const;

    // The usual selection: [in] ticked appends [in] slave to [in,out] selection unless it is
    // there; unticked removes its first occurrence.
    static void ApplyTick(QList<int>& selection, int slave, bool ticked);

signals:
    // A node's check box changed; once per slave number whose name matches the node's.
    void NodeTicked(int slave, bool ticked);

private:
    void AddNode(const QString& name);
    void Item_Changed(QTreeWidgetItem* item, int column);

    std::unique_ptr<Ui::SlaveTree> ui;
    QTreeWidgetItem* m_root = nullptr; // RootNodeEth, owned by the tree
    Motor_Driver* m_driver = nullptr;
};
