#include "ui/communication/Communication.h"

#include <QCoreApplication>
#include <QPalette>
#include <QStringList>

#include "core/Global.h"
#include "core/Handover.h"
#include "core/TickMs.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/EthercatLink.h"
#include "ui/binding/ShownRefresh.h"
#include "ui/styles/Theme.h"
#include "ui_Communication.h"

namespace {
constexpr int kDataBits = 8;
// The step of a page that has not seen an initialisation yet ("0": no member).
constexpr auto kNoStep = static_cast<INIT_STEP>(0);
constexpr auto kStepEnded = INIT_STEP::初始化失败;
constexpr auto kStepBeyondReset = INIT_STEP::设备复位;

// The setting is read for the first page of a run only; later pages take the run's values.
bool g_choiceRestored = false;

QString ButtonStyle(const QString& background)
{
    return QStringLiteral("QPushButton { background: %1; color: #FFFFFF; border: 0; "
                          "border-radius: 3px; } QPushButton:disabled { color: #C0C0C0; }")
        .arg(background);
}

QString ChunkStyle(std::uint32_t argb)
{
    const QColor color = QColor::fromRgba(argb);
    return QStringLiteral("QProgressBar { background: #202020; border: 1px solid #4D4D4D; } "
                          "QProgressBar::chunk { background: rgba(%1, %2, %3, %4); }")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}
} // namespace

void Communication::WaitForInit(const std::function<INIT_STEP()>& step, const WaitClock& clock)
{
    const std::uint64_t start = clock.Now();
    std::int64_t limitMs = kShortWaitMs;
    while (step() < kStepEnded)
    {
        if (!clock.Sleep(kWaitPollMs))
        {
            return;
        }
        // Past the reset the drive answers: the initialisation gets its full time, for good.
        if (step() > kStepBeyondReset)
        {
            limitMs = kLongWaitMs;
        }
        if (static_cast<std::int64_t>(clock.Now() - start) > limitMs)
        {
            return;
        }
    }
}

Communication::Communication(Motor_Driver& driver, SerialPortEnumerator enumerate, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::Communication>()), m_driver(driver),
      m_link(driver.EthLink()), m_enumerate(std::move(enumerate)),
      m_refresh(new ShownRefresh(this, [this] { ShowState(); }))
{
    ui->setupUi(this);
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, Theme::Brush(QStringLiteral("AppBackgroundBrush")));
    setPalette(pal);
    setAutoFillBackground(true);
    ui->pgbInit->setTextVisible(false);
    m_pool.setMaxThreadCount(1);

    ui->cboPort->addItems(
        GetSerialPortNames(m_enumerate, qEnvironmentVariable(kExtraPortsVariable)));
    for (int baud : kBaudRates)
    {
        ui->cboBaud->addItem(QString::number(baud), baud);
    }
    Preselect();
    const bool canOpen = m_driver.IsOpen();
    ui->btnConn->setText(canOpen ? kDisconnText : kConnText);
    ui->btnConn->setStyleSheet(ButtonStyle(QStringLiteral("#2196F3")));
    ShowState();
    m_refresh->Watch(&m_driver);
    m_refresh->Watch(&m_driver.Data.InitState);
    SetupConnections();
    // A page built while the CAN port is open shows that link: starting on EtherCAT would make
    // the connect button act on the other link while CAN is up. An EtherCAT link that is up
    // wins, so a new page does not cut it off.
    if (canOpen && !m_driver.EthConnected.load())
    {
        ButtonCan_Click();
    }
    else
    {
        ButtonEthercat_Click();
    }
}

Communication::~Communication()
{
    StopStep();
}

void Communication::SetupConnections()
{
    connect(ui->btnCan, &QPushButton::clicked, this, &Communication::ButtonCan_Click);
    connect(ui->btnEthercat, &QPushButton::clicked, this, &Communication::ButtonEthercat_Click);
    connect(ui->btnConn, &QPushButton::clicked, this, [this] { ButtonConn_Click2(ui->btnConn); });
    connect(ui->cboPort, &DropDownComboBox::DropDownOpened, this,
            &Communication::ComboBoxPort_DropDownOpened);
    // Emitted on the link's threads, so queued to this page.
    connect(&m_link, &EthercatLink::StateChanged, this, [this] { m_refresh->Request(); });
    connect(&m_link, &EthercatLink::Notice, this, &Communication::ShowNotice);
    // The step's wait ends before the application's objects go (the driver among them).
    if (QCoreApplication* app = QCoreApplication::instance())
    {
        connect(app, &QCoreApplication::aboutToQuit, this, &Communication::StopStep);
    }
}

void Communication::Preselect()
{
    if (!g_choiceRestored)
    {
        // "<port name>,<baud>" of the last connect or disconnect of an earlier run.
        g_choiceRestored = true;
        const QStringList saved =
            Global::ReadAppSettings<QString>(kSettingsSection, kSettingsName, kSettingsDefault)
                .split(QLatin1Char(','));
        const int index = ui->cboPort->findText(saved.value(0));
        if (index >= 0)
        {
            Global::PortIndex = index;
        }
        bool ok = false;
        const int baud = saved.value(1).trimmed().toInt(&ok);
        if (ok && ui->cboBaud->findData(baud) >= 0)
        {
            Global::BaudRate = baud;
        }
    }
    ui->cboPort->setCurrentIndex(Global::PortIndex < ui->cboPort->count() ? Global::PortIndex : -1);
    ui->cboBaud->setCurrentIndex(ui->cboBaud->findData(Global::BaudRate));
    if (m_driver.IsOpen())
    {
        // The open link's own port and baud, wherever the list put them.
        const int open = ui->cboPort->findText(m_driver.PortName());
        if (open >= 0)
        {
            ui->cboPort->setCurrentIndex(open);
        }
        const int baud = ui->cboBaud->findData(m_driver.PortBaud());
        if (baud >= 0)
        {
            ui->cboBaud->setCurrentIndex(baud);
        }
    }
}

void Communication::ForgetRestoredChoiceForTest()
{
    g_choiceRestored = false;
}

void Communication::SetLinkButtons(bool can)
{
    ui->canParam->setVisible(can);
    ui->ethercatParam->setVisible(!can);
    ui->btnCan->setStyleSheet(ButtonStyle(can ? kSelectedColor : kUnselectedColor));
    ui->btnEthercat->setStyleSheet(ButtonStyle(can ? kUnselectedColor : kSelectedColor));
    const int type = can ? kLinkCan : kLinkEthercat;
    m_driver.set_ConnectType(type);
    m_driver.OnCommunicate.Raise(type);
    m_refresh->Request();
}

void Communication::ButtonCan_Click()
{
    SetLinkButtons(true);
    m_link.SwitchToCan();
}

void Communication::ButtonEthercat_Click()
{
    SetLinkButtons(false);
}

void Communication::ComboBoxPort_DropDownOpened()
{
    const QString current = ui->cboPort->currentText();
    ui->cboPort->clear();
    ui->cboPort->addItems(
        GetSerialPortNames(m_enumerate, qEnvironmentVariable(kExtraPortsVariable)));
    const int index = ui->cboPort->findText(current);
    if (index >= 0)
    {
        ui->cboPort->setCurrentIndex(index);
    }
}

void Communication::ButtonConn_Click2(QObject* sender)
{
    if (m_driver.ConnectType() != kLinkCan)
    {
        m_link.EtherCatConnt(sender == nullptr ? 1 : 0);
        return;
    }
    // The reconnect call (no sender) belongs to the EtherCAT link; the CAN branch reads the
    // user's choice and must not run for it.
    if (sender == nullptr || m_stepRunning)
    {
        return;
    }
    const int portIndex = ui->cboPort->currentIndex();
    const QString port = portIndex >= 0 ? ui->cboPort->currentText() : QString();
    const QVariant baudItem = ui->cboBaud->currentData();
    const bool chosen = !port.isEmpty() && baudItem.isValid();
    // An open port is closed whatever the list shows (after an unplug it may be empty); an
    // open needs a port and a baud rate, and without them nothing happens at all.
    if (!chosen && !m_driver.IsOpen())
    {
        return;
    }
    if (chosen)
    {
        Global::PortIndex = portIndex;
        Global::BaudRate = baudItem.toInt();
    }
    RunCanStep(port, baudItem.toInt());
}

void Communication::RunCanStep(const QString& port, int baud)
{
    m_stepRunning = true;
    ui->btnConn->setEnabled(false);
    m_stop = std::make_shared<StopSignal>();
    Motor_Driver* driver = &m_driver;
    std::shared_ptr<StopSignal> stop = m_stop;
    StartOnPool(m_pool, [this, driver, stop, port, baud] {
        if (!driver->IsOpen())
        {
            driver->Open(port, baud, kDataBits, SerialPort::StopBits::One,
                         SerialPort::Parity::None);
        }
        else
        {
            driver->Close();
        }
        if (driver->IsOpen())
        {
            const WaitClock clock{[] { return TickMs(); },
                                  [stop](int ms) {
                                      std::unique_lock lock(stop->mutex);
                                      return !stop->cv.wait_for(lock, std::chrono::milliseconds(ms),
                                                                [&stop] { return stop->stopped; });
                                  }};
            driver->Data.InitState.set_Step(kNoStep);
            WaitForInit([driver] { return driver->Data.InitState.Step(); }, clock);
        }
        // Queued on purpose: the pool thread never waits for the UI thread. The page waits for
        // this task before it goes, so the call is posted to a live page.
        PostQueued(this, [this] { FinishCanStep(); });
    });
}

void Communication::FinishCanStep()
{
    m_stepRunning = false;
    // After every connect and disconnect, also a failed open: the values of the last open.
    Global::SaveAppSettings(kSettingsSection, kSettingsName,
                            m_driver.PortName() + QLatin1Char(',') +
                                QString::number(m_driver.PortBaud()));
    if (m_driver.ConnectType() == kLinkCan)
    {
        ui->btnConn->setText(m_driver.IsOpen() ? kDisconnText : kConnText);
        ui->btnConn->setEnabled(true);
    }
    else
    {
        // The user went over to EtherCAT meanwhile: the button is that link's.
        m_refresh->Request();
    }
}

void Communication::StopStep()
{
    if (m_stop)
    {
        {
            std::lock_guard lock(m_stop->mutex);
            m_stop->stopped = true;
        }
        m_stop->cv.notify_all();
    }
    WaitForPool(m_pool);
}

void Communication::ShowNotice(const QString& title, const QString& message, int kind)
{
    if (isVisible())
    {
        Global::ShowNotify(this, title, message, static_cast<NotificationType>(kind));
    }
}

void Communication::ShowState()
{
    const bool linked = m_driver.CommOK();
    const bool canOpen = m_driver.IsOpen();
    ui->lblCanConnected->setVisible(linked);
    ui->lblCanDisconnected->setVisible(!linked);
    // With the CAN port open CommOK is that link's; the EtherCAT row then shows its own flag.
    const bool ethLinked = m_driver.EthConnected.load() || (linked && !canOpen);
    ui->lblEthConnected->setVisible(ethLinked);
    ui->lblEthDisconnected->setVisible(!ethLinked);
    ui->slaveCount->setText(QStringLiteral("已扫描到%1个从站").arg(m_link.ScannedCount()));
    if (m_driver.ConnectType() == kLinkCan)
    {
        // The caption follows a port lost or closed elsewhere while no step runs.
        if (!m_stepRunning)
        {
            ui->btnConn->setText(canOpen ? kDisconnText : kConnText);
        }
        ui->btnConn->setEnabled(!m_stepRunning);
    }
    else
    {
        ui->btnConn->setText(m_driver.EthConnected.load() ? kDisconnText : kConnText);
        ui->btnConn->setEnabled(!m_link.Busy());
    }
    const Motor_Init& init = m_driver.Data.InitState;
    ui->brdInit->setVisible(init.IsInit());
    const INIT_STEP step = init.Step();
    ui->lblStep->setText(EnumName(step));
    ui->pgbInit->setMaximum(init.StepMax());
    ui->pgbInit->setValue(static_cast<int>(step));
    const QString chunk = ChunkStyle(init.Color());
    if (ui->pgbInit->styleSheet() != chunk)
    {
        ui->pgbInit->setStyleSheet(chunk);
    }
}
