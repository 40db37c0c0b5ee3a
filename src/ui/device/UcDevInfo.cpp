#include "ui/device/UcDevInfo.h"

#include <QIntValidator>
#include <QSignalBlocker>

#include "device/engine/Motor_Driver.h"
#include "ui/binding/BindingFormat.h"
#include "ui/binding/ShownRefresh.h"
#include "ui/device/UcDevStatus.h"
#include "ui_UcDevInfo.h"

UcDevInfo::UcDevInfo(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::UcDevInfo>()), m_driver(driver),
      m_status(new UcDevStatus(driver)), m_refresh(new ShownRefresh(this, [this] { ShowState(); }))
{
    ui->setupUi(this);
    // The form keeps an empty place for the status panel.
    m_status->setObjectName(QStringLiteral("ucStatus"));
    ui->ucStatusHost->layout()->addWidget(m_status);
    auto* validator = new QIntValidator(kMinDevId, kMaxDevId, ui->numDevId);
    // Digits only, whatever the system's locale (no group separators).
    validator->setLocale(QLocale::c());
    ui->numDevId->setValidator(validator);
    ShowState();
    m_refresh->Watch(&m_driver.Data.DevInfo);
    m_refresh->Watch(&m_driver);
    SetupConnections();
}

UcDevInfo::~UcDevInfo() = default;

void UcDevInfo::SetupConnections()
{
    connect(ui->btnChangeId, &QPushButton::clicked, this, &UcDevInfo::ButtonChangeID_Click);
    // textEdited: the user's edits only, never the refills below.
    connect(ui->numDevId, &QLineEdit::textEdited, this, &UcDevInfo::TextBoxDevId_Edited);
}

std::optional<int> UcDevInfo::TypedDevId() const
{
    QString text = ui->numDevId->text();
    int pos = 0;
    if (ui->numDevId->validator()->validate(text, pos) != QValidator::Acceptable)
    {
        return std::nullopt;
    }
    return text.toInt();
}

void UcDevInfo::ButtonChangeID_Click()
{
    const std::optional<int> newId = TypedDevId();
    if (!newId)
    {
        return;
    }
    // Addressed to the id the engine talks to now; the drive whose unique id matches takes the
    // new one and is found again by the engine's identification.
    m_driver.SetDeviceID(m_driver.DevID.load(), *newId, m_driver.Data.DevInfo.McuUID());
}

void UcDevInfo::TextBoxDevId_Edited()
{
    if (const std::optional<int> id = TypedDevId())
    {
        m_boxDevId = *id;
        m_driver.Data.DevInfo.set_DeviceID(*id);
    }
}

void UcDevInfo::ShowState()
{
    const Motor_DevInfo& info = m_driver.Data.DevInfo;
    const QString model = info.ProdModel();
    if (ui->txbModel->text() != model)
    {
        ui->txbModel->setText(model);
    }
    const QString uid = BindingFormat::Format(info.McuUID(), kUidFormat);
    if (ui->txbMcuId->text() != uid)
    {
        ui->txbMcuId->setText(uid);
    }
    const int devId = info.DeviceID();
    if (m_boxDevId != devId)
    {
        m_boxDevId = devId;
        const QSignalBlocker block(ui->numDevId);
        ui->numDevId->setText(devId >= kMinDevId && devId <= kMaxDevId ? QString::number(devId)
                                                                       : QString());
    }
    const bool linked = m_driver.CommOK();
    ui->lblConnected->setVisible(linked);
    ui->lblDisconnected->setVisible(!linked);
}
