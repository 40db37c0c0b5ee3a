#pragma once

#include <QComboBox>

// A combo box that tells when its list is about to open, so its owner can refill the items
// first (the list then shows what is there now, not what was there at start), and when it has
// closed (after a choice made in it is selected, also when the choice did not change). UI
// thread only.
class DropDownComboBox : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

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
        QComboBox::hidePopup();
        if (m_open)
        {
            m_open = false;
            emit DropDownClosed();
        }
    }

signals:
    void DropDownOpened();
    void DropDownClosed();

private:
    bool m_open = false;
};
