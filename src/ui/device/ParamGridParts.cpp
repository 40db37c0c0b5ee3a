/*
 * Sets up a parameter table's look and supplies its set-value cell, its tooltips for cut-off text
 * and its header check box. A set-value cell is only painted, and its clear button is a hit test
 * on the painted area; a line edit exists just while a cell is being edited. Typed text reaches
 * the model through commitData, and SetValueEnter follows, so a listener reads the new value. The
 * line edit carries its cell as a persistent index, which ties key presses and clear clicks back
 * to the row. The header keeps its check state itself and reports only user clicks.
 */
#include "ui/device/ParamGridParts.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

#include "ui/device/RowListModel.h"
#include "ui/styles/GlyphCheckBox.h"
#include "ui/styles/GlyphMap.h"
#include "ui/styles/Theme.h"

namespace {
constexpr char32_t kClearGlyph = 0xE10A;
// The dynamic property under which createEditor stores the cell on the line edit and eventFilter
// finds it again.
const char* const kIndexProperty = "setValueIndex";

QFont ClearFont()
{
    return Theme::Font(QStringLiteral("FontSegoeMDL2"), SetValueDelegate::kClearPixelSize);
}

QFont BoxFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(SetValueDelegate::kFontPixelSize);
    return font;
}

constexpr int kRowHeightPx = 28;
constexpr int kHeaderHeightPx = 30;
constexpr int kHeaderMinWidthPx = 40;
// The cells' padding (kGridStyle: 4 px on either side).
constexpr int kCellPaddingPx = 8;

// The grid look: transparent backgrounds, faint horizontal lines only, headers framed black.
const QString kGridStyle =
    QStringLiteral("QTableView { background: transparent; border: 0; }"
                   "QTableView::item { border: 0; border-bottom: 1px solid rgba(255, 255, 255, 19);"
                   " padding: 1px 4px 1px 4px; }"
                   "QHeaderView { background: transparent; }"
                   "QHeaderView::section { background: transparent; border: 1px solid #000000;"
                   " padding: 2px; min-height: 26px; }");

// Shows a cell's whole text as its tooltip where the column is narrower than the text; elsewhere
// no tooltip.
class ElidedCellTip : public QObject
{
public:
    explicit ElidedCellTip(QTableView* grid) : QObject(grid), m_grid(grid) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
        {
            return QObject::eventFilter(watched, event);
        }
        const auto* help = static_cast<QHelpEvent*>(event);
        // The filter sits on the viewport, so the event's position is already in the coordinates
        // indexAt expects. Beside the rows the index is invalid and its text empty, which hides a
        // tooltip left from another cell.
        const QModelIndex index = m_grid->indexAt(help->pos());
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!index.isValid() || text.isEmpty() || CellTextFits(m_grid, index))
        {
            QToolTip::hideText();
        }
        else
        {
            QToolTip::showText(help->globalPos(), text, m_grid->viewport(),
                               m_grid->visualRect(index));
        }
        // Handled in either case, so the view does not go on to show a tooltip of its own.
        return true;
    }

private:
    QTableView* m_grid;
};

QString EditorStyle(QRgb argb)
{
    // The alpha byte is masked off and the rest padded to six digits: 0xFF0000FF becomes #0000ff.
    // Without the padding it would be #ff, which is no valid colour.
    return QStringLiteral("QLineEdit { background: transparent; border: 1px solid "
                          "rgba(128, 128, 128, 128); margin: 0; padding: 0 2px; color: #%1; }")
        .arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}
} // namespace

void StyleParamGrid(QTableView* grid)
{
    grid->setStyleSheet(kGridStyle);
    grid->setSortingEnabled(false);
    grid->setShowGrid(false);
    grid->setWordWrap(false);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Editors open on a click into the set-value box (OpenSetValueEditor), never on a double
    // click, which reads the row.
    grid->setEditTriggers(QAbstractItemView::EditKeyPressed);
    grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The hidden vertical header still sets the row heights, so the fixed mode and the section
    // size below take effect.
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(kRowHeightPx);
    QHeaderView* header = grid->horizontalHeader();
    header->setMinimumSectionSize(kHeaderMinWidthPx);
    header->setMinimumHeight(kHeaderHeightPx);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setFont(Theme::FormFont(QStringLiteral("Microsoft YaHei")));
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // Fitting a column to its content measures a limited number of rows, so a long list stays
    // quick to fit. A wider text further down may be cut off; its tooltip then shows it whole.
    header->setResizeContentsPrecision(kParamGridAutosizeRows);
    // Tooltip events arrive at the viewport, not at the grid. The filter is a child of the grid
    // and is deleted with it.
    grid->viewport()->installEventFilter(new ElidedCellTip(grid));
}

// Compares the text's width plus padding and margin with the column's width. With a focus frame
// margin of 2 the item margin is 2 * (2 + 1) = 6, so a text of 80 px needs a column of 80 + 8 + 6
// = 94 px.
bool CellTextFits(const QTableView* grid, const QModelIndex& index)
{
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant font = index.data(Qt::FontRole);
    const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : grid->font());
    // The item's own margin inside its padding, as the style draws it.
    const int margin = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    return metrics.horizontalAdvance(text) + kCellPaddingPx + margin <=
           grid->columnWidth(index.column());
}

void OpenSetValueEditor(QTableView* grid, const QModelIndex& index)
{
    // The cast is unchecked: the grid must hold a RowGridModel directly, not a proxy around one.
    const auto* model = static_cast<const RowGridModel*>(grid->model());
    // The column has to be tested too, because the IsRead cells also carry the editable flag.
    if (model->ColumnAt(index.column()) == ParamColumn::ValSet &&
        (index.flags() & Qt::ItemIsEditable))
    {
        grid->edit(index);
    }
}

QIcon GlyphIcon(char32_t symbol, QRgb color, int pixelSize)
{
    // One spare pixel on each side of the glyph: size 11 gives a 13 x 13 pixmap. A new pixmap
    // holds undefined pixels, hence the transparent fill before drawing.
    const int side = pixelSize + 2;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(Theme::Font(QStringLiteral("FontSegoeMDL2"), pixelSize));
    painter.setPen(QColor::fromRgba(color));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, GlyphMap::Glyph(symbol));
    return QIcon(pixmap);
}

SetValueDelegate::SetValueDelegate(const QString& tag, QObject* parent)
    : QStyledItemDelegate(parent), m_tag(tag)
{}

QRect SetValueDelegate::ClearRect(const QRect& cell)
{
    // QRect::right() is the last column inside the rectangle, hence the + 1. In a cell at x = 0
    // and 112 px wide the box ends at 109 and the button covers 92 to 109. Painting and clicking
    // both use this rectangle, so they have to change together.
    const QRect box = cell.adjusted(kMarginPx, kMarginPx, -kMarginPx, -kMarginPx);
    return {box.right() - kClearWidthPx + 1, box.top(), kClearWidthPx, box.height()};
}

void SetValueDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // With its text cleared the style draws only the cell's background and selection; the text is
    // drawn below inside the box, in its own font and colour.
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (!(index.flags() & Qt::ItemIsEditable))
    {
        return; // a read-only row has no set-value box
    }
    painter->save();
    // One pixel less on the right and bottom, because drawRect with a 1 px pen draws its far edges
    // just outside the given rectangle. The frame so ends where ClearRect and the editor end.
    const QRect box = option.rect.adjusted(kMarginPx, kMarginPx, -kMarginPx - 1, -kMarginPx - 1);
    painter->setPen(QColor::fromRgba(kFrameColor));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(box);
    const QRect clear = ClearRect(option.rect);
    painter->setFont(BoxFont(option.font));
    // The raw colour role gives the row's set colour, which the style's own text drawing would not
    // use.
    painter->setPen(QColor::fromRgba(index.data(RowListModel::kArgbRole).value<QRgb>()));
    // A cell 112 px wide has a box of 107 and leaves 107 - 3 - 18 = 86 px for text; longer text
    // ends in an ellipsis. The width is measured with the painter's font, so the box font must be
    // set before this.
    const QRect textRect = box.adjusted(3, 0, -kClearWidthPx, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight,
                                                        textRect.width()));
    painter->setFont(ClearFont());
    painter->setPen(QColor::fromRgba(kClearColor));
    painter->drawText(clear, Qt::AlignCenter, GlyphMap::Glyph(kClearGlyph));
    painter->restore();
}

QSize SetValueDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QFontMetrics metrics(BoxFont(option.font));
    const int text = metrics.horizontalAdvance(index.data().toString());
    // The additions come to 18 + 8 + 6 = 32 px, so a text of up to 80 px gets the minimum of 112.
    return {std::max(kMinimumWidthPx, text + kClearWidthPx + 4 * kMarginPx + 6),
            metrics.height() + 2 * kMarginPx + 2};
}

QWidget* SetValueDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("txbVset"));
    edit->setFont(BoxFont(option.font));
    edit->setFrame(false);
    edit->setStyleSheet(EditorStyle(index.data(RowListModel::kArgbRole).value<QRgb>()));
    // A plain index could go stale while the editor is open; the persistent one follows its row
    // and turns invalid when the model is reset.
    edit->setProperty(kIndexProperty, QVariant::fromValue(QPersistentModelIndex(index)));
    QAction* clear = edit->addAction(GlyphIcon(kClearGlyph, kClearColor, kClearPixelSize),
                                     QLineEdit::TrailingPosition);
    clear->setToolTip(QStringLiteral("清除"));
    clear->setObjectName(QStringLiteral("btnDelVal"));
    // createEditor is const, but the signal is emitted on a non-const delegate.
    auto* self = const_cast<SetValueDelegate*>(this);
    const QPersistentModelIndex cell(index);
    // The action belongs to the line edit, so it cannot fire after the edit is gone and the
    // captured pointer stays valid. The cell may have vanished meanwhile and is tested before the
    // signal.
    connect(clear, &QAction::triggered, self, [self, edit, cell] {
        edit->clear();
        if (cell.isValid())
        {
            emit self->ClearClicked(cell);
        }
    });
    return edit;
}

void SetValueDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* edit = qobject_cast<QLineEdit*>(editor);
    // The view can call this again while the editor is open. Typed text marks the edit as modified
    // and is then kept; setText leaves the mark cleared, so an untouched editor still takes the
    // model's value.
    if (edit != nullptr && !edit->isModified())
    {
        edit->setText(index.data(Qt::EditRole).toString());
    }
}

void SetValueDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex&) const
{
    // Covers the painted box exactly, so nothing shifts when editing starts.
    editor->setGeometry(option.rect.adjusted(kMarginPx, kMarginPx, -kMarginPx, -kMarginPx));
}

bool SetValueDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease && (index.flags() & Qt::ItemIsEditable))
    {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Serves cells without an open editor; an open one has its own clear action. Only the
        // release of the left button over the glyph counts, and returning true keeps the base
        // class from handling it as well.
        if (mouse->button() == Qt::LeftButton &&
            ClearRect(option.rect).contains(mouse->position().toPoint()))
        {
            emit ClearClicked(index);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool SetValueDelegate::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit != nullptr && event->type() == QEvent::KeyPress)
    {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
        {
            // The order matters: commitData makes the view write the text to the model before
            // SetValueEnter is raised. The index is tested after the commit, since a listener may
            // have reset the model by then.
            const auto cell = edit->property(kIndexProperty).value<QPersistentModelIndex>();
            emit commitData(edit);
            if (cell.isValid())
            {
                emit SetValueEnter(m_tag, cell);
            }
        }
    }
    // Not marked handled here: the editor's usual Enter handling follows.
    return QStyledItemDelegate::eventFilter(watched, event);
}

// ---- CheckHeaderView ----

CheckHeaderView::CheckHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    // A header view created directly is not clickable by default, unlike the one a QTableView
    // makes for itself.
    setSectionsClickable(true);
}

// Raises no Clicked, so code can bring the box in line with its rows without setting off the
// handler for a user's click.
void CheckHeaderView::SetChecked(bool checked)
{
    if (m_checked != checked)
    {
        m_checked = checked;
        viewport()->update();
    }
}

void CheckHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    QHeaderView::paintSection(painter, rect, logicalIndex);
    if (logicalIndex == 0)
    {
        // The style's header drawing leaves an empty clip behind: draw in the section's own.
        painter->save();
        painter->setClipRect(rect);
        GlyphCheck::Paint(*painter, rect, m_checked);
        painter->restore();
    }
}

void CheckHeaderView::mousePressEvent(QMouseEvent* event)
{
    // Remembers where the press began; a drag from another section that ends on the box must not
    // flip it.
    m_pressedOnBox = logicalIndexAt(event->position().toPoint()) == 0;
    QHeaderView::mousePressEvent(event);
}

void CheckHeaderView::mouseReleaseEvent(QMouseEvent* event)
{
    QHeaderView::mouseReleaseEvent(event);
    if (m_pressedOnBox && logicalIndexAt(event->position().toPoint()) == 0)
    {
        // The state is flipped before the signal, so a handler that calls IsChecked() sees the new
        // value.
        m_checked = !m_checked;
        viewport()->update();
        emit Clicked(m_checked);
    }
    m_pressedOnBox = false;
}
