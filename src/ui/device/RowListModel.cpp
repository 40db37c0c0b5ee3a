#include "ui/device/RowListModel.h"

#include <QColor>

#include <algorithm>

#include "ui/styles/Theme.h"

namespace {
constexpr int kValuePixelSize = 14;

QString Hex4(std::uint16_t code)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
}
} // namespace

RowListModel::RowListModel(std::vector<ColumnSpec> columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns)),
      m_codeFont(Theme::FormFont(QStringLiteral("Cascadia Code"))),
      m_valueFont(Theme::FormFont(QStringLiteral("Cascadia Code"), kValuePixelSize))
{
    m_flush.setSingleShot(true);
    m_flush.setInterval(kFlushMs);
    connect(&m_flush, &QTimer::timeout, this, &RowListModel::Flush);
}

void RowListModel::SetRows(Motor_ParameterSnapshot rows)
{
    beginResetModel();
    if (m_rows)
    {
        Unfollow(*m_rows);
    }
    m_rows = std::move(rows);
    m_index.clear();
    m_dirtyFirst = m_dirtyLast = -1;
    if (m_rows)
    {
        m_index.reserve(m_rows->size());
        for (size_t i = 0; i < m_rows->size(); ++i)
        {
            m_index.emplace((*m_rows)[i].get(), static_cast<int>(i));
        }
        Follow(*m_rows);
    }
    endResetModel();
}

void RowListModel::Follow(const Motor_ParameterList& rows)
{
    for (const Motor_ParameterPtr& row : rows)
    {
        if (!row)
        {
            continue;
        }
        const Motor_Parameter* address = row.get();
        // The model is the context: a change written on an engine thread arrives queued, one
        // written here at once; none reaches a deleted model.
        connect(row.get(), &ViewModelBase::PropertyChanged, this,
                [this, address](const QString&, const QVariant&) { RowChanged(address); });
    }
}

void RowListModel::Unfollow(const Motor_ParameterList& rows)
{
    for (const Motor_ParameterPtr& row : rows)
    {
        if (row)
        {
            disconnect(row.get(), &ViewModelBase::PropertyChanged, this, nullptr);
        }
    }
}

Motor_ParameterPtr RowListModel::RowAt(int row) const
{
    if (!m_rows || row < 0 || row >= static_cast<int>(m_rows->size()))
    {
        return nullptr;
    }
    return (*m_rows)[static_cast<size_t>(row)];
}

int RowListModel::IndexOf(const Motor_Parameter* row) const
{
    const auto it = m_index.find(row);
    return it == m_index.end() ? -1 : it->second;
}

int RowListModel::ColumnOf(ParamColumn column) const
{
    const auto it = std::find_if(m_columns.begin(), m_columns.end(),
                                 [column](const ColumnSpec& c) { return c.Column == column; });
    return it == m_columns.end() ? -1 : static_cast<int>(it - m_columns.begin());
}

void RowListModel::RowChanged(const Motor_Parameter* row)
{
    ++m_changesSeen;
    const int index = IndexOf(row);
    if (index < 0)
    {
        return; // a row of a list the model no longer shows
    }
    if (!m_active)
    {
        m_stale = true;
        return;
    }
    m_dirtyFirst = m_dirtyFirst < 0 ? index : std::min(m_dirtyFirst, index);
    m_dirtyLast = std::max(m_dirtyLast, index);
    if (!m_flush.isActive())
    {
        m_flush.start();
    }
}

void RowListModel::SetActive(bool active)
{
    m_active = active;
    if (!active)
    {
        m_flush.stop();
        if (m_dirtyFirst >= 0)
        {
            m_stale = true;
            m_dirtyFirst = m_dirtyLast = -1;
        }
        return;
    }
    if (m_stale && rowCount() > 0)
    {
        m_dirtyFirst = 0;
        m_dirtyLast = rowCount() - 1;
        Flush();
    }
    m_stale = false;
}

void RowListModel::Flush()
{
    m_flush.stop();
    if (m_dirtyFirst < 0)
    {
        return;
    }
    const int first = m_dirtyFirst;
    const int last = std::min(m_dirtyLast, rowCount() - 1);
    m_dirtyFirst = m_dirtyLast = -1;
    if (first <= last)
    {
        emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    }
}

QString RowListModel::CellText(const Motor_Parameter& row, ParamColumn column)
{
    switch (column)
    {
    case ParamColumn::IsRead:
        return {};
    case ParamColumn::Code:
        return Hex4(row.Code());
    case ParamColumn::Index:
        return Hex4(row.Code()) + QStringLiteral(" [") + QString::number(row.SubIndex()) +
               QLatin1Char(']');
    case ParamColumn::DataType:
        return row.DataType();
    case ParamColumn::Prop:
        return row.Prop();
    case ParamColumn::Name:
        return row.Name();
    case ParamColumn::Desc:
        return row.Desc();
    case ParamColumn::Value:
        return row.Value().value_or(QString());
    case ParamColumn::ValSet:
        return row.ValSet().value_or(QString());
    case ParamColumn::Range:
        return row.Range();
    case ParamColumn::Status:
        return row.Status().value_or(QString());
    }
    return {};
}

int RowListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_rows ? 0 : static_cast<int>(m_rows->size());
}

int RowListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant RowListModel::Foreground(const Motor_Parameter& row, ParamColumn column) const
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

QVariant RowListModel::data(const QModelIndex& index, int role) const
{
    const Motor_ParameterPtr row = RowAt(index.row());
    if (!row || index.column() < 0 || index.column() >= columnCount())
    {
        return {};
    }
    const ParamColumn column = ColumnAt(index.column());
    switch (role)
    {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return column == ParamColumn::IsRead ? QVariant() : QVariant(CellText(*row, column));
    case Qt::CheckStateRole:
        return column == ParamColumn::IsRead ? QVariant(row->IsRead() ? Qt::Checked : Qt::Unchecked)
                                             : QVariant();
    case Qt::ForegroundRole:
        return row->Invalid() ? QColor::fromRgba(kInvalidColor)
                              : QColor::fromRgba(Foreground(*row, column).value<QRgb>());
    case kArgbRole:
        return Foreground(*row, column);
    case Qt::FontRole:
        if (column == ParamColumn::Code || column == ParamColumn::Index)
        {
            return m_codeFont;
        }
        return column == ParamColumn::Value ? QVariant(m_valueFont) : QVariant();
    case Qt::TextAlignmentRole:
        return column == ParamColumn::IsRead ? QVariant(Qt::AlignCenter)
                                             : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case kRowRole:
        return QVariant::fromValue(static_cast<void*>(row.get()));
    default:
        return {};
    }
}

bool RowListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const Motor_ParameterPtr row = RowAt(index.row());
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

Qt::ItemFlags RowListModel::flags(const QModelIndex& index) const
{
    const Motor_ParameterPtr row = RowAt(index.row());
    if (!row || index.column() < 0 || index.column() >= columnCount())
    {
        return Qt::NoItemFlags;
    }
    // A row the drive reported as missing is shown greyed and cannot be edited.
    if (row->Invalid())
    {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const ParamColumn column = ColumnAt(index.column());
    if (column == ParamColumn::IsRead)
    {
        flags |= Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
    }
    else if (column == ParamColumn::ValSet && !row->IsReadOnly())
    {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

QVariant RowListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnCount())
    {
        return {};
    }
    return m_columns[static_cast<size_t>(section)].Header;
}
