#pragma once

#include <QComboBox>

// A combo box that tells when its list is about to open, so its owner can refill the items
// first (the list then shows what is there now, not what was there at start). UI thread only.
class DropDownComboBox : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        emit DropDownOpened();
        QComboBox::showPopup();
    }

signals:
    void DropDownOpened();
};
