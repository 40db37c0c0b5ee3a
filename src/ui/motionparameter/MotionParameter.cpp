#include "ui/motionparameter/MotionParameter.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "core/Global.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Data.h"
#include "device/engine/Motor_Driver.h"
#include "ui/binding/BindingFormat.h"
#include "ui/binding/ShownRefresh.h"
#include "ui/motionparameter/ObjectsRead.h"
#include "ui/tools/OffUiTask.h"
#include "ui_MotionParameter.h"

namespace {
constexpr int kMinDevId = 1;
constexpr int kMaxDevId = 127;
const std::string kWholeFormat = "0";
const std::string kValueFormat = "0.###";
const QString kTitle = QStringLiteral("电机参数");
const QString kNotReadText = QStringLiteral("未读取");

// The drive's objects the page shows: the six value boxes in their order, then the motor model
// (the torque type) and the maximum current.
constexpr int kModelObject = 0x7024;
constexpr int kProtectObject = 0x701E;
constexpr std::array<int, MotionParameter::kBoxCount> kBoxObjects = {0x7017, 0x7018, 0x7019,
                                                                     0x7020, 0x7021, 0x7022};
constexpr std::size_t kModelSlot = MotionParameter::kBoxCount;
constexpr std::size_t kProtectSlot = MotionParameter::kBoxCount + 1;
constexpr std::array<int, MotionParameter::kBoxCount + 2> kObjects = {
    kBoxObjects[0], kBoxObjects[1], kBoxObjects[2], kBoxObjects[3],
    kBoxObjects[4], kBoxObjects[5], kModelObject,   kProtectObject};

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
    m_notRead.fill(true);
    for (const QString& name : Motor_Data::ModelNames())
    {
        ui->cboTorque->addItem(name);
    }
    // Nothing is shown as the drive's until the drive has answered.
    ui->cboTorque->setCurrentIndex(-1);
    for (QLineEdit* box : ReadBoxes())
    {
        box->setText(QString());
        box->setPlaceholderText(kNotReadText);
        // What the user types is the user's, no longer a value missing from the drive.
        connect(box, &QLineEdit::textEdited, this, [this, box] {
            const std::array<QLineEdit*, kBoxCount + 1> boxes = ReadBoxes();
            const auto at = std::find(boxes.begin(), boxes.end(), box);
            m_notRead[static_cast<std::size_t>(at - boxes.begin())] = false;
            ShowColours();
        });
    }
    ShowColours();
    ShowDevId();
    m_devIdRefresh->Watch(&m_driver.Data.DevInfo);
    connect(ui->btnSetParam, &QPushButton::clicked, this, &MotionParameter::ButtonSetParam_Click);
    connect(ui->btnSetCurrMax, &QPushButton::clicked, this,
            &MotionParameter::ButtonSetCurrMax_Click);
    connect(ui->btnSetDevId, &QPushButton::clicked, this, &MotionParameter::ButtonSetDevId_Click);
    connect(&m_write, &QFutureWatcher<ReadBack>::finished, this, &MotionParameter::Write_Finished);
    connect(&m_read, &QFutureWatcher<std::vector<bool>>::finished, this,
            &MotionParameter::Read_Finished);
    m_driver.OnParamUpdate.Add(this, [this](bool svr, bool sdo) { MON_OnParamUpdate(svr, sdo); });
    // The bulk read waits for every object's reply: off the UI thread, so the window opens at
    // once and fills when the values are in. It always asks for the page's objects, also those
    // an earlier drive refused.
    Motor_Driver* engine = &m_driver;
    m_read.setFuture(RunOffUi([engine] { return objects_read::ReadAll(*engine, kObjects); }));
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

std::array<QLineEdit*, MotionParameter::kBoxCount + 1> MotionParameter::ReadBoxes() const
{
    return {ui->txbMtPole, ui->txbMtCurr, ui->txbMtRatio, ui->txbMtR,
            ui->txbMtL,    ui->txbMtKT,   ui->txbCurrMax};
}

// ---- Show motor values ----

void MotionParameter::MON_OnParamUpdate(bool /*svr*/, bool sdo)
{
    if (!sdo)
    {
        return;
    }
    // Another read's rows say what it brought: a refused or never answered object shows as
    // not read.
    Objects read{};
    for (std::size_t i = 0; i < kObjects.size(); ++i)
    {
        read[i] = objects_read::Held(m_driver, kObjects[i]);
    }
    Offer(read);
}

void MotionParameter::Read_Finished()
{
    // The page's own read decides by its own replies, whatever the rows held before.
    const std::vector<bool> result = FinishedResult(m_read);
    Objects read{};
    for (std::size_t i = 0; i < read.size() && i < result.size(); ++i)
    {
        read[i] = result[i];
    }
    Offer(read);
}

void MotionParameter::Offer(const Objects& read)
{
    m_pendingRead = read;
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
    const Objects& read = m_pendingRead;
    const Motor_Property& prop = m_driver.Data.Prop;
    const int model = prop.MotorModel.load();
    // A type beyond the table selects nothing, so it is never written back as another type.
    ui->cboTorque->setCurrentIndex(
        read[kModelSlot] && model >= 0 && model < ui->cboTorque->count() ? model : -1);
    const std::array<double, kBoxCount> values = {prop.PolePairs.load(), prop.RatedCurrent.load(),
                                                  prop.Ratio.load(),     prop.PhaseR.load(),
                                                  prop.PhaseL.load(),    prop.TorqueKT.load()};
    const std::array<QLineEdit*, kBoxCount> boxes = Boxes();
    for (std::size_t i = 0; i < boxes.size(); ++i)
    {
        if (read[i])
        {
            boxes[i]->setText(Text(values[i], i == 0 ? kWholeFormat : kValueFormat));
            m_notRead[i] = false;
        }
        else
        {
            MarkNotRead(i);
        }
    }
    const double maxCurrent = prop.ProtectCurrent.load();
    if (!read[kProtectSlot])
    {
        MarkNotRead(kBoxCount);
    }
    else
    {
        // A maximum of 0 is the drive's "none set": the box keeps what it holds.
        if (maxCurrent > 0.0)
        {
            ui->txbCurrMax->setText(Text(maxCurrent, kValueFormat));
        }
        m_notRead[kBoxCount] = false;
    }
    ShowColours();
}

void MotionParameter::MarkNotRead(std::size_t slot)
{
    QLineEdit* box = ReadBoxes()[slot];
    // A text the user typed stays; one the page showed as the drive's goes.
    if (!box->isModified())
    {
        // setText, unlike an edit, leaves the box unmodified.
        box->setText(QString());
        m_notRead[slot] = true;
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
        Global::ShowNotify(this, kTitle, QStringLiteral("请先选择扭矩类型"),
                           NotificationType::Warning);
        return;
    }
    const std::array<QLineEdit*, kBoxCount> boxes = Boxes();
    const std::array<QLabel*, kBoxCount> labels = {ui->lblMtPole, ui->lblMtCurr, ui->lblMtRatio,
                                                   ui->lblMtR,    ui->lblMtL,    ui->lblMtKT};
    std::array<double, kBoxCount> entries{};
    for (std::size_t i = 0; i < boxes.size(); ++i)
    {
        const std::optional<double> value = Number(boxes[i]);
        if (!value)
        {
            Global::ShowNotify(this, kTitle, labels[i]->text() + QStringLiteral(": 请输入数字"),
                               NotificationType::Warning);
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
                return ReadBack{};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadBackPauseMs));
            // Each object is read back on its own, so a refusal or a missing reply is known per
            // box: only a value the drive sent is compared.
            ReadBack back;
            back.Tried = true;
            for (std::size_t i = 0; i < kBoxObjects.size(); ++i)
            {
                back.Read[i] = objects_read::ReadOne(*engine, kBoxObjects[i]);
            }
            objects_read::ReadOne(*engine, kModelObject);
            return back;
        }
        catch (const std::exception& error)
        {
            Global::LogInfo(QString::fromUtf8(error.what()), QStringLiteral("SDO_SetMotorParam"));
            return ReadBack{};
        }
    }));
}

void MotionParameter::Write_Finished()
{
    const ReadBack back = FinishedResult(m_write);
    if (back.Tried)
    {
        const Motor_Property& prop = m_driver.Data.Prop;
        const std::array<double, kBoxCount> held = {prop.PolePairs.load(), prop.RatedCurrent.load(),
                                                    prop.Ratio.load(),     prop.PhaseR.load(),
                                                    prop.PhaseL.load(),    prop.TorqueKT.load()};
        for (std::size_t i = 0; i < held.size(); ++i)
        {
            // A read-back the drive refused or never sent verifies nothing: red. A difference
            // that is no number (NaN) fails the test and shows red too.
            m_colours[i] = back.Read[i] && std::fabs(held[i] - m_entries[i]) < kTolerance
                               ? kGreenYellow
                               : kRed;
            // The drive sent this box's value: it is read now.
            m_notRead[i] = m_notRead[i] && !back.Read[i];
        }
        ShowColours();
    }
    m_writing = false;
    ui->btnSetParam->setEnabled(true);
    emit WriteDone();
}

void MotionParameter::ShowColours()
{
    const std::array<QLineEdit*, kBoxCount + 1> boxes = ReadBoxes();
    for (std::size_t i = 0; i < boxes.size(); ++i)
    {
        // A box the drive left unread is marked red (its "未读取" placeholder included); the
        // maximum current has no verification colour of its own.
        const QRgb colour = m_notRead[i] ? kRed : i < kBoxCount ? m_colours[i] : kWhite;
        const QString css =
            QStringLiteral("color: #%1;").arg(colour & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
        if (boxes[i]->styleSheet() != css)
        {
            boxes[i]->setStyleSheet(css);
        }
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
