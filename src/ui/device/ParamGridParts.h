#pragma once

#include <QHeaderView>
#include <QIcon>
#include <QModelIndex>
#include <QString>
#include <QStyledItemDelegate>

class QTableView;

// The parts of the parameter grids (CAN and EtherCAT) that are not plain cells: the grid's look,
// the set-value box and the header check box. UI thread only.

// Rows considered when a column fits its content (the visible ones and this many more).
constexpr int kParamGridAutosizeRows = 400;

// Gives [in] grid the parameter tables' look and behaviour: transparent backgrounds with faint
// row lines, black-framed headers, whole-row single selection, no sorting, fixed row heights,
// and editors only through OpenSetValueEditor (a double click reads the row instead). A cell
// whose text is wider than its column shows the whole text as its tooltip.
void StyleParamGrid(QTableView* grid);

// Whether the text of [in] index fits its column of [in] grid (with the cells' padding), in the
// cell's own font.
bool CellTextFits(const QTableView* grid, const QModelIndex& index);

// Opens the set-value editor of [in] index when it is an editable set-value cell of [in] grid
// (the grid's model is a parameter grid model); the grids call it on a click.
void OpenSetValueEditor(QTableView* grid, const QModelIndex& index);

// A symbol-font glyph (a form's code point, through GlyphMap) drawn as an icon.
QIcon GlyphIcon(char32_t symbol, QRgb color, int pixelSize);

// The set-value cell: a framed box with the set value in the row's SetColor (16 px) and a clear
// button ("清除") at its right edge; nothing at all for a row that is not editable (read-only or
// invalid). An editor (a line edit in the same look, with the same clear action) opens on demand,
// so a grid of thousands of rows keeps no widget per row.
//
// Enter in the editor first stores the typed text as the set value and then raises
// SetValueEnter with the delegate's tag ("Svr" or "Sdo") and the cell; the key goes on to the
// editor's usual handling (it closes, the value stays in the cell).
class SetValueDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kFontPixelSize = 16;
    static constexpr int kClearPixelSize = 11;
    static constexpr QRgb kClearColor = 0xFF808080;
    static constexpr QRgb kFrameColor = 0x80808080;
    static constexpr int kMarginPx = 2;
    static constexpr int kClearWidthPx = 18;
    // Wide enough for a value of eight digits beside the clear button.
    static constexpr int kMinimumWidthPx = 112;

    SetValueDelegate(const QString& tag, QObject* parent = nullptr);
    QString Tag() const { return m_tag; }

    // The clear button's place inside a cell.
    static QRect ClearRect(const QRect& cell);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

signals:
    void SetValueEnter(const QString& tag, const QModelIndex& index);
    // The clear button of the cell (or of its editor) was clicked.
    void ClearClicked(const QModelIndex& index);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_tag;
};

// A column header whose first section carries a glyph check box; a click on that section flips
// it and raises Clicked with the new state.
class CheckHeaderView : public QHeaderView
{
    Q_OBJECT

public:
    explicit CheckHeaderView(QWidget* parent = nullptr);

    bool IsChecked() const { return m_checked; }
    void SetChecked(bool checked);

signals:
    void Clicked(bool checked);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_checked = false;
    bool m_pressedOnBox = false;
};
