#include "ui/ota/OtaUart.h"

#include <QDialog>

#include "bus/SerialDrain.h"
#include "bus/SerialPortNames.h"
#include "ui/tools/OffUiTask.h"
#include "ui_OtaUart.h"

namespace {
qintptr NativeHandle(const QSerialPort& port)
{
#if defined(_WIN32)
    return reinterpret_cast<qintptr>(port.handle());
#else
    return static_cast<qintptr>(port.handle());
#endif
}

std::function<bool()> SystemDrain(qintptr handle)
{
    auto drain = std::make_shared<SerialDrain>(handle);
    return [drain] { return drain->Wait(); };
}
} // namespace

OtaUart::OtaUart(Motor_Driver& driver, FilePicker picker, PortLister ports, Drainer drain,
                 QWidget* parent)
    : OtaPage(driver, std::move(picker), parent), ui(std::make_unique<Ui::OtaUart>()),
      m_ports(ports ? std::move(ports) : PortLister(&SerialPortNames)), m_port(this), m_pause(this),
      m_drain(drain ? std::move(drain) : Drainer(&SystemDrain))
{
    ui->setupUi(this);
    // The name becomes a device path: only listed names are taken.
    ui->cboPort->setEditable(false);
    Attach({ui->progress, ui->txbFilePath, ui->btnBrowse, ui->btnStart, ui->txbInfo});
    m_pause.setSingleShot(true);
    m_pause.setInterval(kWritePauseMs);

    connect(ui->cboPort, &DropDownComboBox::DropDownOpened, this,
            &OtaUart::ComboBoxPort_DropDownOpened2);
    connect(ui->btnOpenSerial, &QPushButton::clicked, this, &OtaUart::ButtonOpenSerial_Click);
    connect(ui->btnStart, &QPushButton::clicked, this, &OtaUart::ButtonStart_Click);
    connect(&m_pause, &QTimer::timeout, this, &OtaUart::WriteImage);
    connect(&m_port, &QSerialPort::readyRead, this, &OtaUart::SerialPort_DataReceived);
    connect(&m_port, &QSerialPort::bytesWritten, this, &OtaUart::SerialPort_BytesWritten);
    connect(&m_port, &QSerialPort::errorOccurred, this, &OtaUart::SerialPort_ErrorOccurred);
    connect(&m_port, &QSerialPort::aboutToClose, this, &OtaUart::SerialPort_AboutToClose);
    connect(&m_drainWatcher, &QFutureWatcher<bool>::finished, this, &OtaUart::Drain_Finished);
}

OtaUart::~OtaUart()
{
    // No verdict for a page that is going away.
    m_port.disconnect(this);
}

QString OtaUart::AsciiText(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        text += byte > 0x7F ? QLatin1Char('?') : QLatin1Char(static_cast<char>(byte));
    }
    return text;
}

void OtaUart::ShowOwnState()
{
    ui->btnOpenSerial->setText(m_caption);
}

void OtaUart::showEvent(QShowEvent* event)
{
    OtaPage::showEvent(event);
    m_releaseWhenDone = false;
    if (!m_windowHooked)
    {
        // A closed tool window stays alive, hidden; its page's port must not stay locked.
        if (auto* dialog = qobject_cast<QDialog*>(window()))
        {
            connect(dialog, &QDialog::finished, this, &OtaUart::Window_Closed);
            m_windowHooked = true;
        }
    }
}

void OtaUart::Window_Closed()
{
    m_releaseWhenDone = true;
    if (!m_sending)
    {
        ReleasePort();
    }
}

void OtaUart::ReleasePort()
{
    m_releaseWhenDone = false;
    if (!m_port.isOpen())
    {
        return;
    }
    m_port.close();
    m_portOpened = false;
    Queue([this] {
        SetInfo(kClosedText);
        m_caption = kOpenCaption;
    });
}

void OtaUart::ComboBoxPort_DropDownOpened2()
{
    // Refilled before the list shows, keeping the chosen name when it is still there.
    const QString chosen = ui->cboPort->currentText();
    const QStringList names = m_ports();
    ui->cboPort->clear();
    ui->cboPort->addItems(names);
    ui->cboPort->setCurrentIndex(static_cast<int>(names.indexOf(chosen)));
}

void OtaUart::ButtonOpenSerial_Click()
{
    if (m_portOpened)
    {
        if (m_port.isOpen())
        {
            m_port.close();
            m_portOpened = false;
            Queue([this] {
                SetInfo(kClosedText);
                m_caption = kOpenCaption;
            });
        }
        return;
    }
    const QString name = ui->cboPort->currentIndex() < 0 ? QString() : ui->cboPort->currentText();
    if (name.isEmpty())
    {
        SetInfo(kNoPortText);
        ShowState();
        return;
    }
    if (m_port.isOpen())
    {
        return;
    }
    m_port.setPortName(name);
    m_port.setBaudRate(kBaud);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite))
    {
        const QString reason = m_port.errorString();
        Queue([this, reason] { SetInfo(kOpenFailedText + reason); });
        return;
    }
    m_portOpened = true;
    Queue([this] {
        SetInfo(kOpenedText);
        m_caption = kCloseCaption;
    });
}

void OtaUart::SerialPort_DataReceived()
{
    const QString text = kReceivedText + AsciiText(m_port.readAll());
    Queue([this, text] { SetInfo(text); });
}

void OtaUart::ButtonStart_Click()
{
    if (BeginRun(true))
    {
        AsyncOta();
    }
}

void OtaUart::AsyncOta()
{
    // Only checked for being there: the image goes to the port the page opened.
    if (ui->cboPort->currentIndex() < 0 || ui->cboPort->currentText().isEmpty())
    {
        Finish(-1);
        return;
    }
    m_sending = Image().Reader();
    ++m_run;
    m_pause.start();
}

void OtaUart::WriteImage()
{
    if (!m_port.isOpen() || !m_sending)
    {
        Finish(0);
        return;
    }
    m_written = 0;
    const qint64 taken = m_port.write(m_sending->Bin);
    if (taken != m_sending->Bin.size())
    {
        Finish(0);
    }
}

void OtaUart::SerialPort_BytesWritten(qint64 bytes)
{
    if (!m_sending)
    {
        return;
    }
    const bool handedOver = m_written >= m_sending->Bin.size();
    m_written += bytes;
    if (!handedOver && m_written >= m_sending->Bin.size())
    {
        Drain();
    }
}

void OtaUart::Drain()
{
    // The system holds every byte now; the verdict waits until they have left the line.
    const std::function<bool()> wait = m_drain(NativeHandle(m_port));
    m_drainRun = m_run;
    m_drainWatcher.setFuture(RunOffUi([wait] { return wait && wait(); }));
}

void OtaUart::Drain_Finished()
{
    const bool drained = FinishedResult(m_drainWatcher);
    // Ended meanwhile (the port closed or failed): that verdict stands.
    if (m_sending && m_drainRun == m_run)
    {
        Finish(drained ? 1 : 0);
    }
}

void OtaUart::SerialPort_ErrorOccurred(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
    {
        return;
    }
    if (m_sending)
    {
        Finish(0);
    }
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError)
    {
        // The device is gone (unplugged, or the line hung up, whose reads then fail at once
        // and for ever): the page closes the port and may open one again.
        m_port.close();
        m_portOpened = false;
        Queue([this] { m_caption = kOpenCaption; });
    }
}

void OtaUart::SerialPort_AboutToClose()
{
    // Closed while writing: the rest never goes out.
    if (m_sending)
    {
        Finish(0);
    }
}

void OtaUart::Finish(int result)
{
    m_pause.stop();
    m_sending.reset();
    m_lastResult = result;
    EndRun(result == 1, true);
    if (m_releaseWhenDone)
    {
        // After the handler that ended the run (which may be the port's own close).
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Unless the window was shown again meanwhile.
                if (m_releaseWhenDone)
                {
                    ReleasePort();
                }
            },
            Qt::QueuedConnection);
    }
}
