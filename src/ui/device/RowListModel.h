#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QRgb>
#include <QString>
#include <QTimer>

#include <unordered_map>
#include <vector>

#include "stores/Motor_ParamManager.h"

// The cells a parameter grid can show of a row.
enum class ParamColumn
{
    IsRead,   // check box, two-way
    Code,     // "0x" and four upper-case hex digits
    Index,    // the code and the sub-index as "[n]"
    DataType, // type name
    Prop,     // permission text
    Name,     // white
    Desc,     // grey
    Value,    // current value in the row's Color
    ValSet,   // set value in the row's SetColor, editable unless the row is read-only
    Range,
    Status,
};

// A table model over a list of CAN parameter rows: the store's own list or a filtered list of
// the store's row objects, never copies of the rows. Cells read the row's fields when they are
// drawn; the rows lock their fields themselves.
//
// Threads: UI thread. The rows notify on the thread that writes them (often the receive
// thread); each notification reaches the model queued (the model is the context object) and
// carries nothing but the row's address, which is only looked up, never dereferenced. Changes
// are gathered and announced as one dataChanged per kFlushMs, so a bulk read of 2 000 rows costs
// a few repaints, not 2 000. While inactive (its page hidden) the model only notes that it is
// stale and announces everything once when it becomes active again.
class RowListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct ColumnSpec
    {
        ParamColumn Column;
        QString Header;
    };

    // The row object of an index (Motor_Parameter*), for the page and the delegates.
    static constexpr int kRowRole = Qt::UserRole + 1;
    // The cell's text colour as a 32-bit ARGB number (the set-value delegate draws with it).
    static constexpr int kArgbRole = Qt::UserRole + 2;
    static constexpr int kFlushMs = 40;

    static constexpr QRgb kCodeColor = 0xFF6A5ACD;
    static constexpr QRgb kNameColor = 0xFFFFFFFF;
    static constexpr QRgb kTextColor = 0xFFA9A9A9;
    static constexpr QRgb kInvalidColor = 0xFF5A5A5A;

    explicit RowListModel(std::vector<ColumnSpec> columns, QObject* parent = nullptr);

    // Shows [in] rows (null: no row source, the grid is empty). The model follows the rows'
    // changes from now on and drops those of the previous list.
    void SetRows(Motor_ParameterSnapshot rows);
    Motor_ParameterSnapshot Rows() const { return m_rows; }
    bool HasSource() const { return m_rows != nullptr; }
    Motor_ParameterPtr RowAt(int row) const;
    // The model row of [in] row, or -1.
    int IndexOf(const Motor_Parameter* row) const;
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

    // Display text of a cell, as the grid shows it.
    static QString CellText(const Motor_Parameter& row, ParamColumn column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void Follow(const Motor_ParameterList& rows);
    void Unfollow(const Motor_ParameterList& rows);
    void RowChanged(const Motor_Parameter* row);
    QVariant Foreground(const Motor_Parameter& row, ParamColumn column) const;

    std::vector<ColumnSpec> m_columns;
    Motor_ParameterSnapshot m_rows;
    std::unordered_map<const Motor_Parameter*, int> m_index;
    QFont m_codeFont;
    QFont m_valueFont;
    QTimer m_flush;
    int m_dirtyFirst = -1;
    int m_dirtyLast = -1;
    bool m_active = true;
    bool m_stale = false;
    std::uint64_t m_changesSeen = 0;
};
