#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class UcDevParm;
}

// The combined CAN device panel of the main window's layout. The main window keeps it hidden
// for good and each of its functions has a page of its own, so it holds no controls, subscribes
// to nothing and sends nothing. UI thread only.
class UcDevParm : public QWidget
{
    Q_OBJECT

public:
    explicit UcDevParm(QWidget* parent = nullptr);
    ~UcDevParm() override;

private:
    std::unique_ptr<Ui::UcDevParm> ui;
};
