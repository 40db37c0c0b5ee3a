#include "ui/device/UcDevInfo.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyle>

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
    // Only what is or can still become a whole id of 1 to 127, in plain digits whatever the
    // system's locale: "200", "0" and "12a" are refused as they are typed.
    ui->numDevId->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[1-9][0-9]?|1[01][0-9]|12[0-7]")), ui->numDevId));
    ShowState();
    m_refresh->Watch(&m_driver.Data.DevInfo);
    m_refresh->Watch(&m_driver);
    SetupConnections();
}

UcDevInfo::~UcDevInfo()
{
    // The box loses the focus while the widgets below go, after this page is gone: it must not
    // reach the page any more.
    ui->numDevId->disconnect(this);
}

void UcDevInfo::SetupConnections()
{
    connect(ui->btnChangeId, &QPushButton::clicked, this, &UcDevInfo::ButtonChangeID_Click);
    // The id is taken when the user is done with it (Enter or leaving the box), never while it
    // is typed: "120" would pass through 1 and 12 on its way.
    connect(ui->numDevId, &QLineEdit::editingFinished, this, &UcDevInfo::TextBoxDevId_Edited);
    // textEdited: the user's edits only, never the refills below.
    connect(ui->numDevId, &QLineEdit::textEdited, this, [this] { ShowIdRefused(false); });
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
        // Nothing to send: the box says so rather than the button doing nothing.
        ShowIdRefused(true);
        return;
    }
    TextBoxDevId_Edited();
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

void UcDevInfo::ShowIdRefused(bool refused)
{
    if (ui->numDevId->property("bindingError").toBool() != refused)
    {
        ui->numDevId->setProperty("bindingError", refused);
        ui->numDevId->setToolTip(refused ? kIdRefusedTip : QString());
        ui->numDevId->style()->unpolish(ui->numDevId);
        ui->numDevId->style()->polish(ui->numDevId);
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
        ShowIdRefused(false);
    }
    const bool linked = m_driver.CommOK();
    ui->lblConnected->setVisible(linked);
    ui->lblDisconnected->setVisible(!linked);
}
