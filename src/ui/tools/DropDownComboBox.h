#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QTimer>

// A combo box that tells when its list is about to open, so its owner can refill the items
// first (the list then shows what is there now, not what was there at start), and when it has
// closed (after a choice made in it is selected, also when the choice did not change). UI
// thread only.
class DropDownComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit DropDownComboBox(QWidget* parent = nullptr) : QComboBox(parent)
    {
        connect(this, &QComboBox::activated, this, &DropDownComboBox::EmitOwedClose);
    }

    void showPopup() override
    {
        emit DropDownOpened();
        m_open = true;
        QComboBox::showPopup();
    }

    // Qt also calls this whenever the box is hidden (its page hidden, its window closing or
    // being destroyed): only a drop-down that was open closes.
    void hidePopup() override
    {
        // The list's item under the pointer or the keys before the list goes: when the user
        // picks it, the list closes first and Qt selects the item only after.
        const QModelIndex picked = view() != nullptr ? view()->currentIndex() : QModelIndex();
        QComboBox::hidePopup();
        if (!m_open)
        {
            return;
        }
        m_open = false;
        if (!picked.isValid() || picked.row() == currentIndex())
        {
            emit DropDownClosed();
            return;
        }
        // Another item: the close is told once the pick is selected (activated), or, when the
        // list closed without a pick (a click outside), once the event that closed it is over.
        m_closeOwed = true;
        QTimer::singleShot(0, this, &DropDownComboBox::EmitOwedClose);
    }

signals:
    void DropDownOpened();
    void DropDownClosed();

private:
    void EmitOwedClose()
    {
        if (m_closeOwed)
        {
            m_closeOwed = false;
            emit DropDownClosed();
        }
    }

    bool m_open = false;
    bool m_closeOwed = false;
};
