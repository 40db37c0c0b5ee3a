/*
 * Only sets up the form of a panel without any behaviour.
 */
#include "ui/device/UcDevParm.h"

#include "ui_UcDevParm.h"

UcDevParm::UcDevParm(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::UcDevParm>())
{
    ui->setupUi(this);
}

UcDevParm::~UcDevParm() = default;
