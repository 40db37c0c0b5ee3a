/*
 * Presents a step test's steps as a three-column table and writes cell edits straight into the
 * step objects. Row counts and cell lookups work on the list last taken from the test, so they
 * agree with each other until Refresh swaps in another one. Progress travels as a pair of seconds
 * under its own role, and the delegate turns that pair into a bar.
 */
#include "ui/device/StepGridModel.h"

#include <QApplication>
#include <QPainter>
#include <QPointF>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <cmath>

#include "core/NumberText.h"

StepGridModel::StepGridModel(StepTest& model, QObject* parent)
    : QAbstractTableModel(parent), m_model(model), m_items(model.Items())
{}

void StepGridModel::Refresh()
{
    const StepItems items = m_model.Items();
    // Another list may have another row count, so views must drop their indexes through a reset.
    // With the same list a repaint is enough, and selection and scroll position survive.
    if (items != m_items)
    {
        beginResetModel();
        m_items = items;
        endResetModel();
        return;
    }
    // Without rows the last row would be -1 and both corner indexes invalid.
    if (!m_items->empty())
    {
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }
}

int StepGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items->size());
}

int StepGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant StepGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
    {
        return {};
    }
    const StepParamerer& step = *(*m_items)[index.row()];
    // The editor opens on the same text the cell displays.
    if (role == Qt::DisplayRole || role == Qt::EditRole)
    {
        switch (index.column())
        {
        case ValueColumn:
            return step.Value();
        case HoldColumn:
            return QString::fromStdString(NumberText::RoundTrip(step.HoldTime()));
        default:
            return {};
        }
    }
    if (role == ProgressRole && index.column() == ProgressColumn)
    {
        // x is the elapsed time and y the hold; paint relies on this order.
        return QPointF(step.Time(), step.HoldTime());
    }
    return {};
}

QVariant StepGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section)
    {
    case ValueColumn:
        return QStringLiteral("角度(rad)");
    case HoldColumn:
        return QStringLiteral("保持(s)");
    case ProgressColumn:
        return QStringLiteral("进度");
    default:
        return {};
    }
}

Qt::ItemFlags StepGridModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!m_readOnly && index.column() != ProgressColumn)
    {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

bool StepGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Read-only is checked here as well as in flags, so an editor already open when the grid turns
    // read-only cannot commit.
    if (role != Qt::EditRole || m_readOnly || !index.isValid() || index.row() >= rowCount())
    {
        return false;
    }
    StepParamerer& step = *(*m_items)[index.row()];
    if (index.column() == ValueColumn)
    {
        // The angle is handed over as trimmed text with no number check here, unlike the hold
        // below.
        step.set_Value(value.toString().trimmed());
    }
    else if (index.column() == HoldColumn)
    {
        const std::optional<double> hold = NumberText::ParseDouble(value.toString().toStdString());
        // A hold is a time to wait: text, NaN, infinities and negatives are refused.
        if (!hold || !std::isfinite(*hold) || *hold < 0.0)
        {
            return false;
        }
        step.set_HoldTime(*hold);
    }
    else
    {
        return false;
    }
    emit dataChanged(index, index);
    emit Edited();
    return true;
}

void StepProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    const QVariant pair = index.data(StepGridModel::ProgressRole);
    if (!pair.isValid())
    {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QPointF p = pair.toPointF();
    // Milliseconds as the bar's whole steps; a hold of 0 shows an empty bar, not a busy one.
    const auto toBar = [](double s) {
        // The cap of 2.0e9 keeps the cast within a 32-bit int.
        return std::isfinite(s) ? static_cast<int>(std::clamp(s * 1000.0, 0.0, 2.0e9)) : 0;
    };
    QStyleOptionProgressBar bar;
    bar.state = option.state | QStyle::State_Horizontal;
    bar.direction = option.direction;
    bar.palette = option.palette;
    bar.fontMetrics = option.fontMetrics;
    bar.minimum = 0;
    // A maximum equal to the minimum of 0 would mean a busy bar, hence at least 1. A time of 1.5 s
    // in a hold of 2 s gives 1500 of 2000.
    bar.maximum = std::max(1, toBar(p.y()));
    // A time past its hold stays at a full bar.
    bar.progress = std::min(bar.maximum, toBar(p.x()));
    bar.textVisible = false;
    const int height = std::min(kBarHeight, option.rect.height());
    // QRect::center rounds down for even heights, which the + 1 offsets: in a 30 pixel row
    // starting at 0 the centre is 14, so the 8 pixel bar covers 11 to 18.
    bar.rect = QRect(option.rect.left() + 2, option.rect.center().y() - height / 2 + 1,
                     option.rect.width() - 4, height);
    QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    // An empty bar is its groove alone: some styles draw a sliver of chunk at 0.
    style->drawControl(bar.progress > 0 ? QStyle::CE_ProgressBar : QStyle::CE_ProgressBarGroove,
                       &bar, painter, option.widget);
}
