#include "ui/motionparameter/MotionParameter.h"

#include <QLineEdit>
#include <QSignalBlocker>

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "core/Global.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "device/records/Motor_Data.h"
#include "ui/binding/BindingFormat.h"
#include "ui/binding/ShownRefresh.h"
#include "ui/tools/OffUiTask.h"
#include "ui_MotionParameter.h"

namespace {
constexpr int kMinDevId = 1;
constexpr int kMaxDevId = 127;
const std::string kWholeFormat = "0";
const std::string kValueFormat = "0.###";

// A box's number: empty or unreadable text, and values that are no finite number, give nothing.
std::optional<double> Number(const QLineEdit* box)
{
    const std::optional<double> value = BindingFormat::ParseDouble(box->text());
    return value && std::isfinite(*value) ? value : std::nullopt;
}

QString Text(double value, const std::string& format)
{
    return QString::fromStdString(NumberText::Format(value, format));
}
} // namespace

MotionParameter::MotionParameter(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MotionParameter>()), m_driver(driver),
      m_devIdRefresh(new ShownRefresh(this, [this] { ShowDevId(); }))
{
    ui->setupUi(this);
    m_colours.fill(kWhite);
    for (const QString& name : Motor_Data::ModelNames())
    {
        ui->cboTorque->addItem(name);
    }
    ui->cboTorque->setCurrentIndex(0);
    ShowColours();
    ShowDevId();
    m_devIdRefresh->Watch(&m_driver.Data.DevInfo);
    connect(ui->btnSetParam, &QPushButton::clicked, this, &MotionParameter::ButtonSetParam_Click);
    connect(ui->btnSetCurrMax, &QPushButton::clicked, this,
            &MotionParameter::ButtonSetCurrMax_Click);
    connect(ui->btnSetDevId, &QPushButton::clicked, this, &MotionParameter::ButtonSetDevId_Click);
    connect(&m_write, &QFutureWatcher<bool>::finished, this, &MotionParameter::Write_Finished);
    m_driver.OnParamUpdate.Add(this, [this](bool svr, bool sdo) { MON_OnParamUpdate(svr, sdo); });
    // The bulk read waits for every object's reply: off the UI thread, so the window opens at
    // once and fills when the values are in.
    Motor_Driver* engine = &m_driver;
    m_read.setFuture(RunOffUi([engine] { return engine->ReadAllSdoValue(false, 5.0); }));
}

MotionParameter::~MotionParameter()
{
    // The read and the write hold the driver, not the page; the watchers only stop reporting.
    m_read.disconnect();
    m_write.disconnect();
}

std::array<QLineEdit*, MotionParameter::kBoxCount> MotionParameter::Boxes() const
{
    return {ui->txbMtPole, ui->txbMtCurr, ui->txbMtRatio, ui->txbMtR, ui->txbMtL, ui->txbMtKT};
}

// ---- Show motor values ----

void MotionParameter::MON_OnParamUpdate(bool /*svr*/, bool sdo)
{
    if (!sdo)
    {
        return;
    }
    if (isVisible())
    {
        Fill();
    }
    else
    {
        m_fillPending = true;
    }
}

void MotionParameter::Fill()
{
    m_fillPending = false;
    const Motor_Property& prop = m_driver.Data.Prop;
    const int model = prop.MotorModel.load();
    // A type beyond the table selects nothing, so it is never written back as another type.
    ui->cboTorque->setCurrentIndex(model >= 0 && model < ui->cboTorque->count() ? model : -1);
    ui->txbMtPole->setText(Text(prop.PolePairs.load(), kWholeFormat));
    const std::pair<QLineEdit*, double> values[] = {
        {ui->txbMtCurr, prop.RatedCurrent.load()}, {ui->txbMtRatio, prop.Ratio.load()},
        {ui->txbMtR, prop.PhaseR.load()},          {ui->txbMtL, prop.PhaseL.load()},
        {ui->txbMtKT, prop.TorqueKT.load()},
    };
    for (const auto& [box, value] : values)
    {
        box->setText(Text(value, kValueFormat));
    }
    const double maxCurrent = prop.ProtectCurrent.load();
    if (maxCurrent > 0.0)
    {
        ui->txbCurrMax->setText(Text(maxCurrent, kValueFormat));
    }
}

void MotionParameter::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_fillPending)
    {
        Fill();
    }
}

// ---- Write and verify ----

void MotionParameter::ButtonSetParam_Click()
{
    if (m_writing)
    {
        return;
    }
    m_colours.fill(kWhite);
    ShowColours();
    const int model = ui->cboTorque->currentIndex();
    if (model < 0)
    {
        return;
    }
    const std::array<QLineEdit*, kBoxCount> boxes = Boxes();
    std::array<double, kBoxCount> entries{};
    for (std::size_t i = 0; i < boxes.size(); ++i)
    {
        const std::optional<double> value = Number(boxes[i]);
        if (!value)
        {
            return;
        }
        entries[i] = *value;
    }
    m_entries = entries;
    m_writing = true;
    ui->btnSetParam->setEnabled(false);
    Motor_Driver* engine = &m_driver;
    m_write.setFuture(RunOffUi([engine, model, entries] {
        try
        {
            engine->SDO_SetMotorParam(model, entries[0], entries[1], entries[2], entries[3],
                                      entries[4], entries[5]);
            // While a trace streams the drive answers no reads: nothing is verified.
            if (engine->IsTrace())
            {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadBackPauseMs));
            return engine->SDO_GetMotorParam();
        }
        catch (const std::exception& error)
        {
            Global::LogInfo(QString::fromUtf8(error.what()), QStringLiteral("SDO_SetMotorParam"));
            return false;
        }
    }));
}

void MotionParameter::Write_Finished()
{
    const bool readBack = FinishedResult(m_write);
    if (readBack)
    {
        const Motor_Property& prop = m_driver.Data.Prop;
        const std::array<double, kBoxCount> held = {prop.PolePairs.load(), prop.RatedCurrent.load(),
                                                    prop.Ratio.load(),     prop.PhaseR.load(),
                                                    prop.PhaseL.load(),    prop.TorqueKT.load()};
        for (std::size_t i = 0; i < held.size(); ++i)
        {
            // A difference that is no number (NaN) fails the test and shows red.
            m_colours[i] = std::fabs(held[i] - m_entries[i]) < kTolerance ? kGreenYellow : kRed;
        }
        ShowColours();
    }
    m_writing = false;
    ui->btnSetParam->setEnabled(true);
    emit WriteDone();
}

void MotionParameter::ShowColours()
{
    const std::array<QLineEdit*, kBoxCount> boxes = Boxes();
    for (std::size_t i = 0; i < boxes.size(); ++i)
    {
        boxes[i]->setStyleSheet(
            QStringLiteral("color: #%1;").arg(m_colours[i] & 0xFFFFFFu, 6, 16, QLatin1Char('0')));
    }
}

// ---- Maximum current and device id ----

void MotionParameter::ButtonSetCurrMax_Click()
{
    if (const std::optional<double> current = Number(ui->txbCurrMax))
    {
        m_driver.SDO_SetProtect(*current);
    }
}

void MotionParameter::ButtonSetDevId_Click()
{
    if (!ui->numDevId->isEnabled() || !ui->numDevId->hasAcceptableInput())
    {
        return;
    }
    m_driver.SetDeviceID(m_driver.DevID.load(), ui->numDevId->value(),
                         m_driver.Data.DevInfo.McuUID());
}

void MotionParameter::ShowDevId()
{
    const int devId = m_driver.Data.DevInfo.DeviceID();
    if (m_boundDevId == devId)
    {
        return;
    }
    // Refilled only when the record's id changes, so what the user typed stays until then.
    m_boundDevId = devId;
    const bool known = devId >= kMinDevId && devId <= kMaxDevId;
    ui->numDevId->setEnabled(known);
    ui->btnSetDevId->setEnabled(known);
    if (known)
    {
        const QSignalBlocker block(ui->numDevId);
        ui->numDevId->setValue(devId);
    }
    else
    {
        ui->numDevId->clear();
    }
}
