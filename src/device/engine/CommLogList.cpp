/*
 * Keeps the log rows a Qt view draws and announces each change through the model's begin and end
 * calls. Append trims an oversized batch, makes room at the front, then adds at the back, so the
 * row count never passes the cap, not even between the two steps. An empty batch, or clearing an
 * empty list, sends no signals.
 */
#include "device/engine/CommLogList.h"

#include <algorithm>

CommLogList::CommLogList(QObject* parent) : QAbstractListModel(parent) {}

int CommLogList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant CommLogList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= Count())
    {
        return {};
    }
    const XString& line = At(index.row());
    if (role == Qt::DisplayRole)
    {
        return line.Text;
    }
    if (role == Qt::ForegroundRole)
    {
        return QVariant::fromValue(line.TextColor);
    }
    return {};
}

void CommLogList::Append(std::deque<XString> lines)
{
    if (lines.empty())
    {
        return;
    }
    // More new lines than the cap: only the newest kMaxLines of them can stay.
    if (lines.size() > static_cast<size_t>(kMaxLines))
    {
        lines.erase(lines.begin(), lines.end() - kMaxLines);
    }
    const int incoming = static_cast<int>(lines.size());
    // With 49,990 rows held and 30 incoming, excess is 20, so rows 0 to 19 go. The trim above
    // keeps excess from exceeding Count().
    const int excess = Count() + incoming - kMaxLines;
    if (excess > 0)
    {
        beginRemoveRows(QModelIndex(), 0, excess - 1);
        m_lines.erase(m_lines.begin(), m_lines.begin() + excess);
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), Count(), Count() + incoming - 1);
    std::move(lines.begin(), lines.end(), std::back_inserter(m_lines));
    endInsertRows();
}

void CommLogList::Clear()
{
    if (m_lines.empty())
    {
        return;
    }
    beginResetModel();
    m_lines.clear();
    endResetModel();
}
