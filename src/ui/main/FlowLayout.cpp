#include "ui/main/FlowLayout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
    {
        delete item;
    }
}

FlowLayout* FlowLayout::Replace(QWidget* widget)
{
    QLayout* old = widget->layout();
    QList<QLayoutItem*> items;
    int spacing = 0;
    QMargins margins;
    if (old != nullptr)
    {
        spacing = old->spacing();
        margins = old->contentsMargins();
        while (QLayoutItem* item = old->takeAt(0))
        {
            items.append(item);
        }
        delete old;
    }
    auto* flow = new FlowLayout(widget, spacing);
    flow->setContentsMargins(margins);
    for (QLayoutItem* item : items)
    {
        flow->addItem(item);
    }
    return flow;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

int FlowLayout::count() const
{
    return static_cast<int>(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
    {
        return nullptr;
    }
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return Arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items)
    {
        if (!item->isEmpty())
        {
            size = size.expandedTo(item->minimumSize());
        }
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items)
    {
        if (item->isEmpty())
        {
            continue;
        }
        const QSize hint = item->sizeHint();
        width += hint.width() + (shown > 0 ? spacing() : 0);
        height = std::max(height, hint.height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

int FlowLayout::Arrange(const QRect& rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem* item : m_items)
    {
        if (item->isEmpty())
        {
            continue;
        }
        const QSize hint = item->sizeHint();
        // A new row when this item would pass the right edge; the first item of a row always
        // stays, even when the area is narrower than it.
        if (x > area.x() && x + hint.width() > area.right() + 1)
        {
            x = area.x();
            y += rowHeight + spacing();
            rowHeight = 0;
        }
        if (place)
        {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + spacing();
        rowHeight = std::max(rowHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    return y + rowHeight - rect.y() + m.bottom();
}
