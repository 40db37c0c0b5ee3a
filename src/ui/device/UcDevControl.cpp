#include "ui/device/UcDevControl.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/Global.h"
#include "core/Handover.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "records/StepTest.h"
#include "ui/binding/BindingFormat.h"
#include "ui/binding/ShownRefresh.h"
#include "ui/device/UcDevStatus.h"
#include "ui/device/UcTestCSP.h"
#include "ui/device/UcTestStep.h"
#include "ui/styles/Expander.h"
#include "ui_UcDevControl.h"

namespace {
constexpr char32_t kGlyphClear = 0xE149;
constexpr char32_t kGlyphRun = 0xF5B0;
constexpr char32_t kGlyphStop = 0xE002;
constexpr char32_t kGlyphJog = 0xE815;
constexpr QRgb kClearYellow = 0xFFFFFF00u;
constexpr QRgb kRunGreen = 0xFFADFF2Fu;
constexpr QRgb kStopRed = 0xFFFF4040u;
constexpr int kCountdownScale = 1000;
const QString kStepFormat = QStringLiteral("0.####");
const QString kBadBoxStyle = QStringLiteral("background: rgba(255, 0, 0, 96);");
const QString kLogSource = QStringLiteral("UcDevControl");

// A box's number: unreadable text and values that are no finite number give nothing.
std::optional<double> Number(const QLineEdit* box)
{
    const std::optional<double> value = BindingFormat::ParseDouble(box->text());
    return value && std::isfinite(*value) ? value : std::nullopt;
}

QString F2(double value)
{
    return QString::fromStdString(NumberText::Format(value, "f2"));
}

// Whether [in] mode has a command page (and so a mode switch).
bool SendsModeSwitch(int mode)
{
    return mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 8;
}
} // namespace

UcDevControl::UcDevControl(Motor_Driver& driver, QWidget* parent, Frame frame)
    : QWidget(parent), ui(std::make_unique<Ui::UcDevControl>()), m_driver(driver)
{
    ui->setupUi(this);
    m_worker.setMaxThreadCount(1);
    SetupControls(frame);
    SetupConnections();
    // No focus at opening: the combo's keys choose only after the user focused it, and the
    // wheel never chooses (it scrolls what holds the panel).
    ui->cboRunMode->setFocusPolicy(Qt::StrongFocus);
    ui->cboRunMode->installEventFilter(this);
    m_jog = std::make_unique<JogGuard>(
        this, ui->btnJogP, ui->btnJogN, ui->btnRst, [this](int direction) { JogOn(direction); },
        [this] { JogOff(); });
    ui->txbVel1->installEventFilter(this);
    ui->txbVel2->installEventFilter(this);
    if (m_driver.Data.FeedBack.RunModeKnown())
    {
        // Opened while a drive is linked: its mode, not the first entry.
        ShowMode(DriveModeIndex(0));
    }
    m_driver.OnStateChanged.Add(
        this, [this](EVMODE mode, const QVariant& data) { MON_OnStateChanged(mode, data); });
}

UcDevControl::~UcDevControl()
{
    m_jog->End();
    // The worker holds the driver only; it ends within one switch (a few hundred ms).
    WaitForPool(m_worker);
}

StepTest& UcDevControl::StepModel() const
{
    return *m_step->stepTest;
}

void UcDevControl::SetupControls(Frame frame)
{
    const std::pair<SymbolButton*, std::pair<char32_t, QRgb>> runButtons[] = {
        {ui->btnRst, {kGlyphClear, kClearYellow}},
        {ui->btnRun, {kGlyphRun, kRunGreen}},
        {ui->btnStop, {kGlyphStop, kStopRed}},
        {ui->btnJogP, {kGlyphJog, 0}},
        {ui->btnJogN, {kGlyphJog, 0}},
    };
    for (const auto& [button, look] : runButtons)
    {
        button->SetSymbol(look.first);
        if (look.second != 0)
        {
            button->SetForeground(QColor::fromRgba(look.second));
        }
    }
    for (TRYRUN_MODE mode : kRunModes)
    {
        ui->cboRunMode->addItem(EnumName(mode), static_cast<int>(mode));
    }
    ui->cboRunMode->setCurrentIndex(0);
    ui->tabRunMode->setCurrentWidget(ui->tbiMIT);

    m_step = new UcTestStep(m_driver);
    m_step->setObjectName(QStringLiteral("ucStep"));
    ui->tabStep->layout()->addWidget(m_step);
    m_csp = new UcTestCSP(m_driver);
    m_csp->setObjectName(QStringLiteral("ucCsp"));
    ui->tabCsp->layout()->addWidget(m_csp);

    if (frame == Frame::Expanders)
    {
        m_status = new UcDevStatus(m_driver);
        m_status->setObjectName(QStringLiteral("ucDevSta"));
        ui->secDevInfo->layout()->addWidget(m_status);
        Wrap(ui->secDevInfo, QStringLiteral("设备状态"), true)
            ->setObjectName(QStringLiteral("expDevInfo"));
        Wrap(ui->secRunCtl, QStringLiteral("运行控制"), true);
        Wrap(ui->secSine, QStringLiteral("正弦测试"), true);
        Wrap(ui->secTest, QStringLiteral("测试"), false);
    }
    else
    {
        ui->secDevInfo->hide();
        ui->secSine->hide();
        ui->secTest->hide();
    }
    // The progress bar follows CountdownTime while it is shown.
    m_countdown = new ShownRefresh(ui->prbAutoStop, [this] { ShowCountdown(); });
    m_countdown->Watch(&m_driver);
    ShowCountdown();
}

Expander* UcDevControl::Wrap(QWidget* section, const QString& title, bool expanded)
{
    auto* expander = new Expander(title, this);
    delete ui->rootLayout->replaceWidget(section, expander);
    auto* layout = new QVBoxLayout(expander->Content());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(section);
    expander->SetExpanded(expanded);
    return expander;
}

void UcDevControl::SetupConnections()
{
    connect(ui->btnRst, &QAbstractButton::clicked, this, &UcDevControl::ButtonRst_Click);
    connect(ui->btnRun, &QAbstractButton::clicked, this, &UcDevControl::ButtonRun_Click);
    connect(ui->btnStop, &QAbstractButton::clicked, this, &UcDevControl::ButtonStop_Click);
    connect(ui->chkAutoStop, &QAbstractButton::clicked, this,
            &UcDevControl::CheckBoxAutoStop_Click);
    connect(ui->txbAutoStop, &QLineEdit::textEdited, this, [this] { MarkAutoStop(false); });
    connect(ui->cboRunMode, &QComboBox::currentIndexChanged, this,
            &UcDevControl::ComboBoxRunMode_SelectionChanged);
    // The labels start as " 0°" and " 0rpm": connected after the boxes got their defaults.
    connect(ui->txbMitPos, &QLineEdit::textChanged, this, &UcDevControl::TextBoxMitPos_TextChanged);
    connect(ui->txbMitVel, &QLineEdit::textChanged, this, &UcDevControl::TextBoxMitVel_TextChanged);
    connect(ui->btnMitC, &QPushButton::clicked, this, &UcDevControl::ButtonMit_Click);
    connect(ui->btnMitS, &QPushButton::clicked, this, &UcDevControl::ButtonMit_Click);
    for (QPushButton* button : {ui->btnSetVel1, ui->btnSetVel2})
    {
        connect(button, &QPushButton::clicked, this,
                [this, button] { ButtonSetVel_Click(button); });
    }
    for (QPushButton* button : {ui->btnSetCur1, ui->btnSetCur2, ui->btnSetCur3})
    {
        connect(button, &QPushButton::clicked, this,
                [this, button] { ButtonSetCur_Click(button); });
    }
    for (QPushButton* button : {ui->btnSetOpenVq, ui->btnSetOpenVd, ui->btnSetOpenVel})
    {
        connect(button, &QPushButton::clicked, this, &UcDevControl::ButtonSetOpen_Click);
    }
    // The Up/Down stepping of txbVel1 and txbVel2 comes through the application filter.
}

// ---- Run, stop, clear ----

void UcDevControl::ButtonRst_Click()
{
    // The fault clear waits about 100 ms between its frames: on the worker, after any switch.
    Motor_Driver* driver = &m_driver;
    ++m_workerPending;
    StartOnPool(m_worker, [this, driver] {
        driver->ResetHandle();
        PostQueued(this, [this] { --m_workerPending; });
    });
}

void UcDevControl::Command(std::function<void(Motor_Driver&)> send)
{
    if (m_workerPending == 0)
    {
        send(m_driver);
        return;
    }
    // Taken at the click: a stop or a "停止" while it waits keeps it from going out.
    const StopToken stop = m_driver.Stops.Take();
    const std::uint64_t halts = m_halts.load();
    Motor_Driver* driver = &m_driver;
    ++m_workerPending;
    StartOnPool(m_worker, [this, driver, send = std::move(send), stop, halts] {
        if (!stop.Stopped() && halts == m_halts.load())
        {
            send(*driver);
        }
        PostQueued(this, [this] { --m_workerPending; });
    });
}

void UcDevControl::JogOn(int direction)
{
    const std::uint64_t press = m_jogs.load();
    const auto speed = static_cast<float>(direction * kJogSpeed);
    Command([this, press, speed](Motor_Driver& driver) {
        const std::lock_guard lock(m_jogLock);
        // Released before its turn came: the jog-off has gone, so no jog-on may follow it.
        if (press == m_jogs.load())
        {
            driver.SDO_JOG(true, speed);
        }
    });
}

void UcDevControl::JogOff()
{
    // Never behind the worker: a release always ends the jog at once.
    const std::lock_guard lock(m_jogLock);
    ++m_jogs;
    m_driver.SDO_JOG(false, 0.0f);
}

void UcDevControl::ButtonRun_Click()
{
    Command([](Motor_Driver& driver) { driver.Run(driver.DevID.load()); });
}

void UcDevControl::ButtonStop_Click()
{
    // At once, and nothing clicked before it that still waits goes out after it.
    ++m_halts;
    m_driver.Reset(m_driver.DevID.load(), false, 0);
}

// ---- Timed stop ----

void UcDevControl::CheckBoxAutoStop_Click()
{
    if (!ui->chkAutoStop->isChecked())
    {
        ui->txbAutoStop->setEnabled(true);
        m_driver.DisarmTimedStop();
        return;
    }
    const std::optional<double> seconds = Number(ui->txbAutoStop);
    if (!seconds || !m_driver.ArmTimedStop(*seconds))
    {
        // A limit that does not read arms nothing: the box says so instead of looking armed.
        ui->chkAutoStop->setChecked(false);
        ui->txbAutoStop->setEnabled(true);
        MarkAutoStop(true);
        return;
    }
    MarkAutoStop(false);
    ui->txbAutoStop->setEnabled(false);
}

void UcDevControl::MarkAutoStop(bool bad)
{
    ui->txbAutoStop->setStyleSheet(bad ? kBadBoxStyle : QString());
}

void UcDevControl::ShowCountdown()
{
    const double left = std::clamp(m_driver.CountdownTime(), 0.0, 1.0);
    ui->prbAutoStop->setValue(static_cast<int>(std::lround(left * kCountdownScale)));
}

// ---- Run mode ----

void UcDevControl::ShowPage(std::optional<int> mode)
{
    QWidget* page = ui->tbiOther;
    switch (mode.value_or(-1))
    {
    case 0:
        page = ui->tbiMIT;
        break;
    case 1:
        page = ui->tbiPos;
        break;
    case 2:
        page = ui->tbiVel;
        break;
    case 3:
        page = ui->tbiCur;
        break;
    case 8:
        page = ui->tbiOpen;
        break;
    default:
        break;
    }
    ui->tabRunMode->setCurrentWidget(page);
}

void UcDevControl::ComboBoxRunMode_SelectionChanged(int index)
{
    const int previous = m_shownIndex;
    m_shownIndex = index;
    // Loaded: the panel's window is shown, also while the panel itself is hidden in it.
    if (!window()->isVisible())
    {
        return;
    }
    const QVariant data = ui->cboRunMode->itemData(index);
    if (index < 0 || !data.isValid())
    {
        return;
    }
    const int mode = data.toInt();
    ShowPage(mode);
    if (SendsModeSwitch(mode))
    {
        StartModeSwitch(mode, previous);
    }
}

void UcDevControl::StartModeSwitch(int mode, int previousIndex)
{
    // Taken when the user chooses: a stop from here on keeps this switch from writing.
    const StopToken stop = m_driver.Stops.Take();
    const std::uint64_t generation = m_latestSwitch.fetch_add(1) + 1;
    ++m_switchesPending;
    ++m_workerPending;
    Motor_Driver* driver = &m_driver;
    StartOnPool(m_worker, [this, driver, mode, generation, previousIndex, stop] {
        const SwitchOutcome outcome =
            RunModeSwitch(*driver, mode, generation, m_latestSwitch, stop);
        // Queued: the outcome is shown on the UI thread, after the running handler.
        PostQueued(this,
                   [this, outcome, previousIndex] { ModeSwitch_Finished(outcome, previousIndex); });
    });
}

UcDevControl::SwitchOutcome UcDevControl::RunModeSwitch(Motor_Driver& driver, int mode,
                                                        std::uint64_t generation,
                                                        const std::atomic<std::uint64_t>& latest,
                                                        const StopToken& stop)
{
    SwitchOutcome outcome;
    outcome.Generation = generation;
    if (generation != latest.load())
    {
        outcome.Skipped = true;
        return outcome;
    }
    // Checked before each write and after each wait: once a stop came, nothing more goes out.
    const auto stopped = [&] {
        outcome.Stopped = stop.Stopped();
        return outcome.Stopped;
    };
    if (stopped())
    {
        return outcome;
    }
    if (mode == static_cast<int>(TRYRUN_MODE::位置模式))
    {
        // The target is the position read now: a stale one would move the motor on entry.
        const std::shared_ptr<Motor_Parameter> row = driver.Data.MotorStatus.MechPosRow.Get();
        const bool read = row && driver.ReadParameter(row, true);
        if (stopped())
        {
            return outcome;
        }
        if (!read)
        {
            outcome.PresetFailed = true;
            return outcome;
        }
        outcome.PositionText = row->Value().value_or(QString());
        driver.SDO_SetPosition(row->ValueF());
    }
    if (!stop.Pause(kModeSwitchPauseMs) || stopped())
    {
        outcome.Stopped = true;
        return outcome;
    }
    driver.Reset(driver.DevID.load(), false, 0);
    if (!stop.Pause(kModeSwitchPauseMs) || stopped())
    {
        outcome.Stopped = true;
        return outcome;
    }
    // Confirmed: acknowledged and read back. Anything less leaves the drive's mode unknown to
    // the screen, which then shows the mode the drive last reported.
    outcome.Refused = !driver.SDO_SetRunMode(static_cast<TRYRUN_MODE>(mode));
    return outcome;
}

void UcDevControl::ModeSwitch_Finished(const SwitchOutcome& outcome, int previousIndex)
{
    --m_switchesPending;
    --m_workerPending;
    if (outcome.Stopped)
    {
        // Said aloud, and no notice box over the stop: the drive was not switched.
        Global::LogInfo(kSwitchStoppedText, QStringLiteral("RunModeSwitch"));
    }
    if (!outcome.Skipped && outcome.Generation == m_latestSwitch.load())
    {
        if (outcome.Stopped || outcome.PresetFailed || outcome.Refused)
        {
            if (outcome.PresetFailed)
            {
                Global::ShowNotify(this, kPresetFailedTitle, kPresetFailedText,
                                   NotificationType::Warning);
            }
            else if (outcome.Refused)
            {
                Global::LogInfo(kSwitchFailedText, QStringLiteral("RunModeSwitch"));
                Global::ShowNotify(this, kBadBoxTitle, kSwitchFailedText,
                                   NotificationType::Warning);
            }
            // Back to the mode the drive is in, without a new switch: the one it reported, or,
            // when it reported none, the one shown before.
            ShowMode(DriveModeIndex(previousIndex));
        }
        else if (!outcome.PositionText.isNull())
        {
            m_step->txbPos()->setText(outcome.PositionText);
        }
    }
    emit ModeSwitchDone();
}

void UcDevControl::ShowMode(int index)
{
    const QSignalBlocker blocker(ui->cboRunMode);
    ui->cboRunMode->setCurrentIndex(index);
    m_shownIndex = ui->cboRunMode->currentIndex();
    const QVariant data = ui->cboRunMode->itemData(m_shownIndex);
    ShowPage(data.isValid() ? std::optional<int>(data.toInt()) : std::nullopt);
}

int UcDevControl::DriveModeIndex(int fallback) const
{
    const Motor_CmdFeedBack& feedBack = m_driver.Data.FeedBack;
    if (!feedBack.RunModeKnown())
    {
        return fallback;
    }
    // A mode without an entry (6, above 8) shows no entry and the page without commands.
    return ui->cboRunMode->findData(static_cast<int>(feedBack.RunMode()));
}

// ---- Labels and set values ----

void UcDevControl::TextBoxMitPos_TextChanged()
{
    const double v = Number(ui->txbMitPos).value_or(0.0);
    ui->labMitDeg->setText(QLatin1Char(' ') + F2(v * 180.0 / std::numbers::pi) +
                           QStringLiteral("°"));
}

void UcDevControl::TextBoxMitVel_TextChanged()
{
    const double v = Number(ui->txbMitVel).value_or(0.0);
    ui->labMitRpm->setText(QLatin1Char(' ') + F2(v * 60.0 / (2.0 * std::numbers::pi)) +
                           QStringLiteral("rpm"));
}

std::optional<double> UcDevControl::Position(QLineEdit* box, double limit)
{
    const std::optional<double> value = Number(box);
    if (value && std::fabs(*value) <= limit)
    {
        return value;
    }
    // A position that does not read is no position: 0 would be a target too.
    const QString text =
        QStringLiteral("角度 \"%1\" 无效 (应为 -%2 到 %2 rad), 未发送")
            .arg(box->text(), QString::fromStdString(NumberText::Format(limit, "0.###")));
    Global::LogInfo(text, kLogSource);
    Global::ShowNotify(this, kBadBoxTitle, text, NotificationType::Warning);
    return std::nullopt;
}

void UcDevControl::ButtonMit_Click()
{
    const std::optional<double> angle = Position(ui->txbMitPos, kMitPosLimit);
    if (!angle)
    {
        return;
    }
    // The engine's order, not the boxes': angle, speed, torque, Kp, Kd.
    const double speed = Number(ui->txbMitVel).value_or(0.0);
    const double torque = Number(ui->txbMitTor).value_or(0.0);
    const double kp = Number(ui->txbMitKp).value_or(0.0);
    const double kd = Number(ui->txbMitKd).value_or(0.0);
    Command([a = *angle, speed, torque, kp, kd](Motor_Driver& driver) {
        driver.Control(driver.DevID.load(), a, speed, torque, kp, kd);
    });
}

void UcDevControl::ButtonSetVel_Click(QObject* sender)
{
    const QLineEdit* box = sender == ui->btnSetVel1   ? ui->txbVel1
                           : sender == ui->btnSetVel2 ? ui->txbVel2
                                                      : nullptr;
    if (box != nullptr)
    {
        const double v = Number(box).value_or(0.0);
        Command([v](Motor_Driver& driver) { driver.SDO_SetVelocity(v); });
    }
}

void UcDevControl::ButtonSetCur_Click(QObject* sender)
{
    // The Id row's own button has no command: Id goes with Iq1 or Iq2.
    const QLineEdit* iqBox = sender == ui->btnSetCur1   ? ui->txbCurIq1
                             : sender == ui->btnSetCur2 ? ui->txbCurIq2
                                                        : nullptr;
    if (iqBox == nullptr)
    {
        return;
    }
    const std::optional<double> id = Number(ui->txbCurId);
    if (!id)
    {
        return;
    }
    const double iq = Number(iqBox).value_or(0.0);
    Command([iq, id = *id](Motor_Driver& driver) { driver.SDO_SetCurrent(iq, id); });
}

void UcDevControl::ButtonSetOpen_Click()
{
    const double vq = Number(ui->txbOpenVq).value_or(0.0);
    const double vd = Number(ui->txbOpenVd).value_or(0.0);
    Command([vq, vd](Motor_Driver& driver) { driver.SDO_SetOpenLoop(vq, vd); });
}

void UcDevControl::TextBoxVel_KeyDown(QLineEdit* box, int key)
{
    if (key != Qt::Key_Up && key != Qt::Key_Down)
    {
        return;
    }
    const QVariant tag = box->property("Tag");
    if (tag.typeId() != QMetaType::QString)
    {
        return;
    }
    const double step = BindingFormat::ParseDouble(tag.toString()).value_or(NAN);
    const std::optional<double> value = Number(box);
    if (!std::isfinite(step) || !value)
    {
        return;
    }
    const double next = *value + (key == Qt::Key_Down ? -step : step);
    box->setText(QString::fromStdString(NumberText::Format(next, kStepFormat.toStdString())));
}

// ---- Engine events ----

void UcDevControl::MON_OnStateChanged(EVMODE mode, const QVariant& data)
{
    if (data.typeId() != QMetaType::Bool)
    {
        return;
    }
    if (mode == EVMODE::COMMSTA && data.toBool())
    {
        // The mode the link initialisation read from this drive, shown as it is: the drive is
        // in it already, so nothing is written. A drive that did not report its mode keeps the
        // combo as it was; a switch the user chose meanwhile shows its own outcome.
        if (m_driver.Data.FeedBack.RunModeKnown() && m_switchesPending == 0)
        {
            ShowMode(DriveModeIndex(m_shownIndex));
        }
        const std::shared_ptr<Motor_Parameter> vel = m_driver.Data.MotorStatus.TrajVelRow.Get();
        const bool velOk = vel && !vel->Invalid();
        m_step->txbTrajVel()->setText(velOk ? vel->Value().value_or(QString()) : QString());
        m_step->txbTrajVel()->setEnabled(velOk);
        m_step->btnSetTraj()->setEnabled(velOk);
        const std::shared_ptr<Motor_Parameter> acc = m_driver.Data.MotorStatus.TrajAccRow.Get();
        const bool accOk = acc && !acc->Invalid();
        m_step->txbTrajAcc()->setText(accOk ? acc->Value().value_or(QString()) : QString());
        m_step->txbTrajAcc()->setEnabled(accOk);
    }
    else if (mode == EVMODE::AUTO && !data.toBool())
    {
        // The timed stop has stopped the motor: a running step test ends with it.
        StepModel().set_Start(false);
    }
}

// ---- Jog ----

bool UcDevControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->cboRunMode)
    {
        // Only for the events below: asking for the list builds it, which sends child events here.
        const auto open = [this] { return ui->cboRunMode->view()->isVisible(); };
        switch (event->type())
        {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        {
            // The focus going to the open list and back leaves the choice as it was.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::PopupFocusReason)
            {
                m_comboFocusedByUser =
                    event->type() == QEvent::FocusIn &&
                    (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                     reason == Qt::BacktabFocusReason);
            }
            break;
        }
        case QEvent::Wheel:
            if (!open())
            {
                // Passed on to the parents (a scroll area scrolls), never a choice.
                event->ignore();
                return true;
            }
            break;
        case QEvent::KeyPress:
        {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (!m_comboFocusedByUser && key != Qt::Key_Tab && key != Qt::Key_Backtab && !open())
            {
                event->ignore();
                return true;
            }
            break;
        }
        default:
            break;
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress && (watched == ui->txbVel1 || watched == ui->txbVel2))
    {
        TextBoxVel_KeyDown(static_cast<QLineEdit*>(watched), static_cast<QKeyEvent*>(event)->key());
    }
    // Nothing is consumed: the boxes see their keys as usual.
    return false;
}

void UcDevControl::hideEvent(QHideEvent* event)
{
    m_jog->End();
    QWidget::hideEvent(event);
}
