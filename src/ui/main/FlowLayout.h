#pragma once

#include <QLayout>
#include <QList>

// Lays its items out left to right in their order and starts a new row where the width runs
// out, so no item is ever squeezed below its size or laid over another: the layout grows in
// height instead (height for width). Hidden widgets take no room. Rows are spacing apart, items
// within a row too, and every item keeps its own size hint, top-aligned in its row.
// UI thread only.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 0);
    ~FlowLayout() override;

    // Moves the items of widget's layout, in order, into a new flow layout with the old one's
    // spacing and margins, and returns it. For forms, whose tools know no flow layout.
    static FlowLayout* Replace(QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The widest item: the narrowest the layout can be without cutting one.
    QSize minimumSize() const override;
    // Every item in one row.
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in rect (or only measures, when place is false); returns the height used.
    int Arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> m_items;
};
