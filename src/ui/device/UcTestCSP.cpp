#include "ui/device/UcTestCSP.h"

#include <QLabel>
#include <QVBoxLayout>

UcTestCSP::UcTestCSP(Motor_Driver& driver, QWidget* parent) : QWidget(parent), m_driver(driver)
{
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("UcTestCSP"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #808080;"));
    layout->addWidget(label);
}
