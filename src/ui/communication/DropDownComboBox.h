#pragma once

#include <QComboBox>

// A combo box that announces its list being opened, before the list shows, so the handler can
// fill it anew (the connection page's port list). UI thread only.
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
