#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include "records/StepTest.h"

// The step grid's rows over a snapshot of the model's steps: "角度(rad)" (Value), "保持(s)"
// (HoldTime), both editable unless read-only, and "进度" (Time out of HoldTime, drawn as a bar).
// UI thread only; Refresh takes the current list and shows the steps' current values.
class StepGridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        ValueColumn,
        HoldColumn,
        ProgressColumn,
        ColumnCount
    };
    // Role of the progress column: the pair (Time, HoldTime) as a QPointF.
    static constexpr int ProgressRole = Qt::UserRole + 1;

    explicit StepGridModel(StepTest& model, QObject* parent = nullptr);

    void Refresh();
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    // A cell edit was written to its step.
    void Edited();

private:
    StepTest& m_model;
    StepItems m_items;
    bool m_readOnly = false;
};

// Draws the progress column as a thin bar of Time out of HoldTime.
class StepProgressDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kBarHeight = 8;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
