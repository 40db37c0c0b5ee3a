#pragma once

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

// The cells of [in] grid whose text is wider than its column (with the cells' 4 px padding on
// either side and the style's own text margin), each as "row, column header: text"; with
// [in] tooltipReads, only those of them that show no tooltip with the whole text when hovered.
// Every row is measured, the ones scrolled out of view included; the grid is scrolled to each
// cell whose tooltip is asked for.
inline QStringList ElidedCells(QTableView* grid, bool tooltipReads)
{
    QStringList out;
    const QAbstractItemModel* model = grid->model();
    const int margin = 8 + 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    for (int c = 0; c < model->columnCount(); ++c)
    {
        if (grid->isColumnHidden(c))
        {
            continue;
        }
        for (int r = 0; r < model->rowCount(); ++r)
        {
            const QModelIndex index = model->index(r, c);
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty())
            {
                continue;
            }
            const QVariant font = index.data(Qt::FontRole);
            const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : grid->font());
            if (metrics.horizontalAdvance(text) + margin <= grid->columnWidth(c))
            {
                continue;
            }
            if (!tooltipReads)
            {
                out << QStringLiteral("%1, %2: %3")
                           .arg(r)
                           .arg(model->headerData(c, Qt::Horizontal).toString(), text);
                continue;
            }
            grid->scrollTo(index);
            const QPoint at = grid->visualRect(index).center();
            QHelpEvent hover(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
            QApplication::sendEvent(grid->viewport(), &hover);
            const bool tip = QToolTip::isVisible() && QToolTip::text() == text;
            QToolTip::hideText();
            if (!tip)
            {
                out << QStringLiteral("%1, %2: %3")
                           .arg(r)
                           .arg(model->headerData(c, Qt::Horizontal).toString(), text);
            }
        }
    }
    return out;
}
