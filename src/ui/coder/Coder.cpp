#include "ui/coder/Coder.h"

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "ui/motionparameter/ObjectsRead.h"
#include "ui/tools/OffUiTask.h"
#include "ui_Coder.h"

namespace {
constexpr int kEncoderObject = 0x7016;
const QString kTitle = QStringLiteral("编码器");
const QString kNoChoiceText = QStringLiteral("请先选择低速端和高速端的编码器类型");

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
    connect(&m_read, &QFutureWatcher<bool>::finished, this, &Coder::Read_Finished);
    m_driver.OnParamUpdate.Add(this, [this](bool svr, bool sdo) { MON_OnParamUpdate(svr, sdo); });
    // The bulk read waits for every row's reply: off the UI thread. It always asks for the
    // encoder object, also when an earlier drive refused it.
    Motor_Driver* engine = &m_driver;
    m_read.setFuture(RunOffUi([engine]() -> bool {
        constexpr int kObjects[] = {kEncoderObject};
        return objects_read::ReadAll(*engine, kObjects).front();
    }));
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
        // Another read's rows say what it brought: a refused or never answered object shows as
        // not read.
        ShowMotorParam(objects_read::Held(m_driver, kEncoderObject));
    }
}

void Coder::Read_Finished()
{
    // The page's own read decides by its own reply, whatever the rows held before.
    m_reading = false;
    ShowMotorParam(FinishedResult(m_read));
}

void Coder::ShowMotorParam(bool read)
{
    if (!read)
    {
        m_low = -1;
        m_high = -1;
        m_bits.clear();
        ShowState();
        return;
    }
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
        Global::ShowNotify(this, kTitle, kNoChoiceText, NotificationType::Warning);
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
