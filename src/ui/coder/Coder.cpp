#include "ui/coder/Coder.h"

#include "device/engine/Motor_Driver.h"
#include "ui/tools/OffUiTask.h"
#include "ui_Coder.h"

namespace {
// The list index of [in] type, or -1 (no selection) for a type beyond the list.
int IndexIn(const QComboBox& list, int type)
{
    return type >= 0 && type < list.count() ? type : -1;
}
} // namespace

Coder::Coder(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::Coder>()), m_driver(driver)
{
    ui->setupUi(this);
    // Filled lists select their first entry; the page shows none until the drive answered.
    ui->cboEncLo->setCurrentIndex(-1);
    ui->cboEncHi->setCurrentIndex(-1);
    connect(ui->cboEncLo, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_low = index; });
    connect(ui->cboEncHi, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_high = index; });
    connect(ui->btnSetEncoder, &QPushButton::clicked, this, &Coder::ButtonSetEncoder_Click);
    connect(&m_write, &QFutureWatcher<bool>::finished, this, &Coder::Write_Finished);
    m_driver.OnParamUpdate.Add(this, [this](bool svr, bool sdo) { MON_OnParamUpdate(svr, sdo); });
    // The bulk read waits for every row's reply: off the UI thread.
    Motor_Driver* engine = &m_driver;
    m_read.setFuture(RunOffUi([engine] { return engine->ReadAllSdoValue(false, 5.0); }));
}

Coder::~Coder()
{
    // The read and the write hold the driver, not the page; the watchers only stop reporting.
    m_read.disconnect();
    m_write.disconnect();
}

void Coder::MON_OnParamUpdate(bool /*svr*/, bool sdo)
{
    if (sdo)
    {
        ShowMotorParam();
    }
}

void Coder::ShowMotorParam()
{
    const Motor_Property& prop = m_driver.Data.Prop;
    m_low = IndexIn(*ui->cboEncLo, prop.EncLow.load());
    m_high = IndexIn(*ui->cboEncHi, prop.EncHigh.load());
    m_bits = QString::number(prop.EncBits.load()) + QStringLiteral("bits");
    ShowState();
}

void Coder::ButtonSetEncoder_Click()
{
    if (m_writing)
    {
        return;
    }
    if (m_low < 0 || m_high < 0)
    {
        m_buttonColour = kRed;
        ShowState();
        return;
    }
    m_writing = true;
    ShowState();
    Motor_Driver* engine = &m_driver;
    const int low = m_low;
    const int high = m_high;
    m_write.setFuture(
        RunOffUi([engine, low, high] { return engine->SDO_SetEncoder(low, high, kBits); }));
}

void Coder::Write_Finished()
{
    m_buttonColour = FinishedResult(m_write) ? kGreen : kRed;
    m_writing = false;
    ShowState();
}

void Coder::ShowState()
{
    if (!isVisible())
    {
        return;
    }
    // Setting the index raises currentIndexChanged, which writes the same value back.
    ui->cboEncLo->setCurrentIndex(m_low);
    ui->cboEncHi->setCurrentIndex(m_high);
    ui->txbEncBits->setText(m_bits);
    ui->btnSetEncoder->setEnabled(!m_writing);
    const QString css = m_buttonColour
                            ? QStringLiteral("color: #%1;")
                                  .arg(*m_buttonColour & 0xFFFFFFu, 6, 16, QLatin1Char('0'))
                            : QString();
    if (ui->btnSetEncoder->styleSheet() != css)
    {
        ui->btnSetEncoder->setStyleSheet(css);
    }
}

void Coder::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ShowState();
}
