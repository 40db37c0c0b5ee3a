/*
 * Presents a list of parameter rows as table cells and gathers the rows' change signals into few
 * repaints. SetRows connects to each row and records its position; a change looks that position up
 * and widens one range of dirty rows, which a timer later announces as a single dataChanged. While
 * the model is inactive changes only mark it stale, and activation repaints the whole list once.
 * Edits take the same way back: setData writes to the row, and the row's own signal brings the
 * repaint. The flags decide what may be edited, for the view and for setData alike.
 */
#include "ui/device/RowListModel.h"

#include <QColor>

#include <algorithm>

#include "ui/styles/Theme.h"

namespace {
constexpr int kValuePixelSize = 14;

// Only the digits are upper-cased, so the prefix keeps its small x: 255 gives 0x00FF.
QString Hex4(std::uint16_t code)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
}

// The CAN grids grey out a row the drive reported as missing and lock its cells; the EtherCAT
// grid keeps a failed row as it is (its red value says so) and lets the user try again.
bool Disabled(const Motor_Parameter& row)
{
    return row.Invalid();
}

bool Disabled(const Motor_Parameter_eth& /*row*/)
{
    return false;
}

// The columns that the two row types hold differently; CellText handles the common ones and comes
// here for the rest. Code 8192 with subindex 1 shows as 0x2000 [1]. Default and Unit stay blank
// for this type.
QString Text(const Motor_Parameter& row, ParamColumn column)
{
    switch (column)
    {
    case ParamColumn::Code:
        return Hex4(row.Code());
    case ParamColumn::Index:
        return Hex4(row.Code()) + QStringLiteral(" [") + QString::number(row.SubIndex()) +
               QLatin1Char(']');
    case ParamColumn::SubIndex:
        return QString::number(row.SubIndex());
    case ParamColumn::Desc:
        return row.Desc();
    default:
        return {};
    }
}

QString Text(const Motor_Parameter_eth& row, ParamColumn column)
{
    switch (column)
    {
    case ParamColumn::Code:
        return row.sCode();
    case ParamColumn::Index:
        return row.sCode() + QStringLiteral(" [") + row.SubIndex() + QLatin1Char(']');
    case ParamColumn::SubIndex:
        return row.SubIndex();
    case ParamColumn::Desc:
        return row.Desc();
    // Fifteen significant digits print 0.1 as 0.1, without its binary rounding tail; from 1e15 on
    // the exponent form appears.
    case ParamColumn::Default:
        // Fixed format whatever the locale; whole numbers without a fraction.
        return QString::number(row.Default(), 'g', 15);
    case ParamColumn::Unit:
        return row.Unit();
    default:
        return {};
    }
}
} // namespace

// ---- RowGridModel ----

RowGridModel::RowGridModel(std::vector<ColumnSpec> columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns)),
      m_codeFont(Theme::FormFont(QStringLiteral("Cascadia Code"))),
      m_valueFont(Theme::FormFont(QStringLiteral("Cascadia Code"), kValuePixelSize))
{
    m_flush.setSingleShot(true);
    m_flush.setInterval(kFlushMs);
    connect(&m_flush, &QTimer::timeout, this, &RowGridModel::Flush);
}

void RowGridModel::Follow(ViewModelBase* row, int index)
{
    // The address serves only as a key and is not dereferenced when a change arrives, so a queued
    // change of a row that is gone does no harm. It is the address of the ViewModelBase part, and
    // lookups must use the same one.
    const void* address = row;
    m_index.emplace(address, index);
    m_followed.push_back(row);
    // The model is the context: a change written on an engine thread arrives queued, one
    // written here at once; none reaches a deleted model.
    connect(row, &ViewModelBase::PropertyChanged, this,
            [this, address](const QString&, const QVariant&) { RowChanged(address); });
}

// The followed rows are raw pointers, so this has to run while the old list still keeps them
// alive. The pending range goes too, as its numbers belong to the old list.
void RowGridModel::UnfollowAll()
{
    for (ViewModelBase* row : m_followed)
    {
        disconnect(row, &ViewModelBase::PropertyChanged, this, nullptr);
    }
    m_followed.clear();
    m_index.clear();
    m_dirtyFirst = m_dirtyLast = -1;
}

int RowGridModel::IndexOfAddress(const void* address) const
{
    const auto it = m_index.find(address);
    return it == m_index.end() ? -1 : it->second;
}

int RowGridModel::ColumnOf(ParamColumn column) const
{
    const auto it = std::find_if(m_columns.begin(), m_columns.end(),
                                 [column](const ColumnSpec& c) { return c.Column == column; });
    return it == m_columns.end() ? -1 : static_cast<int>(it - m_columns.begin());
}

void RowGridModel::RowChanged(const void* row)
{
    // Counts each change that arrives, including those dropped or put off below.
    ++m_changesSeen;
    const int index = IndexOfAddress(row);
    if (index < 0)
    {
        return; // a row of a list the model no longer shows
    }
    if (!m_active)
    {
        m_stale = true;
        return;
    }
    // A first row of -1 means nothing is pending. Changes to rows 7, 3 and 12 give the range 3 to
    // 12; the rows between are repainted as well, which costs less than a signal for each.
    m_dirtyFirst = m_dirtyFirst < 0 ? index : std::min(m_dirtyFirst, index);
    m_dirtyLast = std::max(m_dirtyLast, index);
    // A running timer is not restarted. Otherwise a steady stream of changes would put the repaint
    // off without end.
    if (!m_flush.isActive())
    {
        m_flush.start();
    }
}

void RowGridModel::SetActive(bool active)
{
    m_active = active;
    if (!active)
    {
        m_flush.stop();
        if (m_dirtyFirst >= 0)
        {
            // The pending rows are not remembered one by one; the stale mark has activation
            // repaint them all.
            m_stale = true;
            m_dirtyFirst = m_dirtyLast = -1;
        }
        return;
    }
    // An empty list has no valid range to announce, so it only loses its stale mark.
    if (m_stale && rowCount() > 0)
    {
        m_dirtyFirst = 0;
        m_dirtyLast = rowCount() - 1;
        Flush();
    }
    m_stale = false;
}

void RowGridModel::Flush()
{
    // SetActive calls this directly, so the timer may still be running.
    m_flush.stop();
    if (m_dirtyFirst < 0)
    {
        return;
    }
    const int first = m_dirtyFirst;
    const int last = std::min(m_dirtyLast, rowCount() - 1);
    // Cleared before the signal, so a change made by a listener starts a new range instead of
    // being lost.
    m_dirtyFirst = m_dirtyLast = -1;
    if (first <= last)
    {
        emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    }
}

int RowGridModel::columnCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent has no columns; rowCount follows the
    // same rule.
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant RowGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnCount())
    {
        return {};
    }
    return m_columns[static_cast<size_t>(section)].Header;
}

// ---- RowListModelOf ----

template <typename Row>
void RowListModelOf<Row>::SetRows(Snapshot rows)
{
    beginResetModel();
    // Must come before the assignment, which may release the old rows. The reset around it makes
    // views drop their indexes and read everything anew.
    UnfollowAll();
    m_rows = std::move(rows);
    if (m_rows)
    {
        for (size_t i = 0; i < m_rows->size(); ++i)
        {
            // An empty entry keeps its place, so later positions still match the row numbers; its
            // cells stay blank.
            if (Row* row = (*m_rows)[i].get())
            {
                Follow(row, static_cast<int>(i));
            }
        }
    }
    endResetModel();
}

template <typename Row>
typename RowListModelOf<Row>::RowPtr RowListModelOf<Row>::RowAt(int row) const
{
    // Also catches the row -1 of an invalid index, which data, setData and flags rely on.
    if (!m_rows || row < 0 || row >= static_cast<int>(m_rows->size()))
    {
        return nullptr;
    }
    return (*m_rows)[static_cast<size_t>(row)];
}

template <typename Row>
QString RowListModelOf<Row>::CellText(const Row& row, ParamColumn column)
{
    switch (column)
    {
    case ParamColumn::IsRead:
        return {};
    case ParamColumn::DataType:
        return row.DataType();
    case ParamColumn::Prop:
        return row.Prop();
    case ParamColumn::Name:
        return row.Name();
    case ParamColumn::Value:
        // An unset value, set value or status looks the same as an empty one.
        return row.Value().value_or(QString());
    case ParamColumn::ValSet:
        return row.ValSet().value_or(QString());
    case ParamColumn::Range:
        return row.Range();
    case ParamColumn::Status:
        return row.Status().value_or(QString());
    default:
        return Text(row, column);
    }
}

template <typename Row>
int RowListModelOf<Row>::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_rows ? 0 : static_cast<int>(m_rows->size());
}

// Returns the plain ARGB number, which the set-value delegate reads through kArgbRole; data wraps
// it in a QColor for ordinary cells.
template <typename Row>
QVariant RowListModelOf<Row>::Foreground(const Row& row, ParamColumn column) const
{
    QRgb argb = kTextColor;
    switch (column)
    {
    case ParamColumn::Code:
    case ParamColumn::Index:
        argb = kCodeColor;
        break;
    case ParamColumn::Name:
        argb = kNameColor;
        break;
    case ParamColumn::Value:
        argb = row.Color();
        break;
    case ParamColumn::ValSet:
        argb = row.SetColor();
        break;
    default:
        break;
    }
    return QVariant::fromValue(argb);
}

template <typename Row>
QVariant RowListModelOf<Row>::data(const QModelIndex& index, int role) const
{
    const RowPtr row = RowAt(index.row());
    if (!row || index.column() < 0 || index.column() >= columnCount())
    {
        return {};
    }
    const ParamColumn column = ColumnAt(index.column());
    switch (role)
    {
    // Both roles give the same text, so an editor opens with what the cell shows.
    case Qt::DisplayRole:
    case Qt::EditRole:
        return column == ParamColumn::IsRead ? QVariant() : QVariant(CellText(*row, column));
    // The other columns must return an invalid variant here, since a view draws a check box for
    // any valid check state.
    case Qt::CheckStateRole:
        return column == ParamColumn::IsRead ? QVariant(row->IsRead() ? Qt::Checked : Qt::Unchecked)
                                             : QVariant();
    case Qt::ForegroundRole:
        // A disabled row is grey in each column, whatever colours it has itself.
        return Disabled(*row) ? QColor::fromRgba(kInvalidColor)
                              : QColor::fromRgba(Foreground(*row, column).template value<QRgb>());
    case kArgbRole:
        return Foreground(*row, column);
    case Qt::FontRole:
        if (column == ParamColumn::Code || column == ParamColumn::Index)
        {
            return CodeFont();
        }
        return column == ParamColumn::Value || column == ParamColumn::SubIndex
                   ? QVariant(ValueFont())
                   : QVariant();
    case Qt::TextAlignmentRole:
        return column == ParamColumn::IsRead ? QVariant(Qt::AlignCenter)
                                             : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case kRowRole:
        // The pointer does not own the row and is valid only as long as the row list is kept.
        return QVariant::fromValue(static_cast<void*>(row.get()));
    default:
        return {};
    }
}

template <typename Row>
bool RowListModelOf<Row>::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const RowPtr row = RowAt(index.row());
    // The flags are the one gate for writing, so a disabled or read-only row refuses a set value
    // even when code calls this directly. No dataChanged is emitted here; a change the row reports
    // comes back through RowChanged.
    if (!row || !(flags(index) & Qt::ItemIsEditable))
    {
        return false;
    }
    const ParamColumn column = ColumnAt(index.column());
    if (column == ParamColumn::IsRead && role == Qt::CheckStateRole)
    {
        row->set_IsRead(value.value<Qt::CheckState>() == Qt::Checked);
        return true;
    }
    if (column == ParamColumn::ValSet && role == Qt::EditRole)
    {
        row->set_ValSet(value.toString());
        return true;
    }
    return false;
}

template <typename Row>
Qt::ItemFlags RowListModelOf<Row>::flags(const QModelIndex& index) const
{
    const RowPtr row = RowAt(index.row());
    if (!row || index.column() < 0 || index.column() >= columnCount() || Disabled(*row))
    {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const ParamColumn column = ColumnAt(index.column());
    if (column == ParamColumn::IsRead)
    {
        // The editable flag is needed beside the checkable one, because setData refuses cells
        // without it and the tick would not change.
        flags |= Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
    }
    else if (column == ParamColumn::ValSet && !row->IsReadOnly())
    {
        // The set-value cell of a read-only row can still be selected, but gets no box and no
        // editor.
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

// The template bodies are in this source file, so each row type in use needs its instantiation
// here; without it the program does not link.
template class RowListModelOf<Motor_Parameter>;
template class RowListModelOf<Motor_Parameter_eth>;
