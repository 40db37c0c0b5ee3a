#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QRgb>
#include <QString>
#include <QTimer>

#include <memory>
#include <unordered_map>
#include <vector>

#include "records/Motor_Parameter_eth.h"
#include "stores/Motor_ParamManager.h"

// The cells a parameter grid can show of a row.
enum class ParamColumn
{
    IsRead,   // check box, two-way
    Code,     // CAN: "0x" and four upper-case hex digits; EtherCAT: the code text
    Index,    // the code and the sub-index as "[n]"
    SubIndex, // the sub-index text (EtherCAT)
    DataType, // type name
    Prop,     // permission text
    Name,     // white
    Desc,     // grey
    Value,    // current value in the row's Color
    ValSet,   // set value in the row's SetColor, editable unless the row is read-only
    Range,
    Default, // the default value (EtherCAT)
    Unit,    // the unit text (EtherCAT)
    Status,
};

// What every parameter grid model shares, whatever its row type: the columns, the gathering of
// row changes into one dataChanged per kFlushMs, and the inactive state of a hidden page.
//
// Threads: UI thread. The rows notify on the thread that writes them (often an engine thread);
// each notification reaches the model queued (the model is the context object) and carries
// nothing but the row's address, which is only looked up, never dereferenced. Changes are
// gathered and announced as one dataChanged per kFlushMs, so a bulk read of 2 000 rows costs a
// few repaints, not 2 000. While inactive (its page hidden) the model only notes that it is stale
// and announces everything once when it becomes active again.
class RowGridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct ColumnSpec
    {
        ParamColumn Column;
        QString Header;
    };

    // The row object of an index (the row type's pointer as void*), for the page and delegates.
    static constexpr int kRowRole = Qt::UserRole + 1;
    // The cell's text colour as a 32-bit ARGB number (the set-value delegate draws with it).
    static constexpr int kArgbRole = Qt::UserRole + 2;
    static constexpr int kFlushMs = 40;

    static constexpr QRgb kCodeColor = 0xFF6A5ACD;
    static constexpr QRgb kNameColor = 0xFFFFFFFF;
    static constexpr QRgb kTextColor = 0xFFA9A9A9;
    static constexpr QRgb kInvalidColor = 0xFF5A5A5A;

    explicit RowGridModel(std::vector<ColumnSpec> columns, QObject* parent = nullptr);

    // The model column of [in] column, or -1.
    int ColumnOf(ParamColumn column) const;
    ParamColumn ColumnAt(int column) const { return m_columns[static_cast<size_t>(column)].Column; }

    // While inactive, row changes only mark the model stale.
    void SetActive(bool active);
    bool Stale() const { return m_stale; }
    // Announces the gathered changes now (normally done by the flush timer).
    void Flush();
    // Row changes received since the model was made (for tests and the benchmark).
    std::uint64_t ChangesSeen() const { return m_changesSeen; }

    // The font of the value cells (grids size their value column by it).
    const QFont& ValueFont() const { return m_valueFont; }

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

protected:
    // Starts following [in] row's changes as model row [in] index.
    void Follow(ViewModelBase* row, int index);
    // Stops following every row and forgets their places.
    void UnfollowAll();
    // The model row of the row object at [in] address, or -1.
    int IndexOfAddress(const void* address) const;
    const QFont& CodeFont() const { return m_codeFont; }

private:
    void RowChanged(const void* row);

    std::vector<ColumnSpec> m_columns;
    std::unordered_map<const void*, int> m_index;
    std::vector<ViewModelBase*> m_followed;
    QFont m_codeFont;
    QFont m_valueFont;
    QTimer m_flush;
    int m_dirtyFirst = -1;
    int m_dirtyLast = -1;
    bool m_active = true;
    bool m_stale = false;
    std::uint64_t m_changesSeen = 0;
};

// A table model over a list of parameter rows of type Row (the CAN or the EtherCAT row): the
// store's own list or a filtered list of the store's row objects, never copies of the rows.
// Cells read the row's fields when they are drawn; the rows lock their fields themselves.
// UI thread.
template <typename Row>
class RowListModelOf : public RowGridModel
{
public:
    using RowPtr = std::shared_ptr<Row>;
    using RowList = std::vector<RowPtr>;
    using Snapshot = std::shared_ptr<const RowList>;

    using RowGridModel::RowGridModel;

    // Shows [in] rows (null: no row source, the grid is empty). The model follows the rows'
    // changes from now on and drops those of the previous list.
    void SetRows(Snapshot rows);
    Snapshot Rows() const { return m_rows; }
    bool HasSource() const { return m_rows != nullptr; }
    RowPtr RowAt(int row) const;
    // The model row of [in] row, or -1.
    int IndexOf(const Row* row) const { return IndexOfAddress(row); }

    // Display text of a cell, as the grid shows it.
    static QString CellText(const Row& row, ParamColumn column);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QVariant Foreground(const Row& row, ParamColumn column) const;

    Snapshot m_rows;
};

// The CAN tables' model. A row the drive reported as missing (Invalid) is shown greyed and
// cannot be edited.
class RowListModel final : public RowListModelOf<Motor_Parameter>
{
public:
    using RowListModelOf::RowListModelOf;
};

// The EtherCAT table's model. Invalid only records that an exchange failed: the row keeps its
// colours (red shows the failure) and stays editable, so the user can write it again.
class RowListModelEth final : public RowListModelOf<Motor_Parameter_eth>
{
public:
    using RowListModelOf::RowListModelOf;
};
