/*
 * Operates a drive from a page with one tab per run mode: the input boxes are parsed here and
 * their values handed to m_motion, which takes the commands. Feedback and the timed-stop countdown
 * travel the other way, from the driver into the page's fields through two ShownRefresh objects. A
 * Run click is answered later through OnEnableDone, which undoes the wait state. The fault clear
 * runs on a one-thread pool that the destructor waits for. Showing the page starts the feedback
 * watch; hiding it ends the watch and the jog.
 */
#include "ui/motioncontrol/MotionControlEth.h"

#include <QAbstractItemView>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

#include "core/Global.h"
#include "core/Handover.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/EthMotion.h"
#include "ui/binding/BindingFormat.h"
#include "ui/binding/ShownRefresh.h"
#include "ui_MotionControlEth.h"

namespace {
constexpr char32_t kGlyphClear = 0xE149;
constexpr char32_t kGlyphRun = 0xF5B0;
constexpr char32_t kGlyphStop = 0xE002;
constexpr QRgb kClearYellow = 0xFFFFFF00u;
constexpr QRgb kRunGreen = 0xFFADFF2Fu;
constexpr QRgb kStopRed = 0xFFFF4040u;
constexpr int kCountdownScale = 1000;
const QString kBadBoxStyle = QStringLiteral("background: rgba(255, 0, 0, 96);");

// A box's number; text that does not read (or is no finite number) gives 0, as every command
// value does.
double Value(const QLineEdit* box)
{
    const std::optional<double> value = BindingFormat::ParseDouble(box->text());
    return value && std::isfinite(*value) ? *value : 0.0;
}

// The run modes of the combo, in its order: the tab each shows and the RunMode it sets.
struct ModeRow
{
    // Mode names the combo entry, while RunMode is the number passed to Enable; the two are kept
    // apart because RunMode does not follow the combo order.
    TRYRUN_MODE_ETH Mode;
    const char* Tab;
    int RunMode;
};
// The combo index is used directly as the row index, so reordering rows reorders the combo with
// them. Index 3, for example, shows tab tbiTropue and sets run mode 5. Each tab name must match an
// object name in the form, or the lookup finds no tab.
constexpr ModeRow kModes[] = {
    {TRYRUN_MODE_ETH::速度模式, "tbiVel", 2}, {TRYRUN_MODE_ETH::位置模式, "tbiPos", 1},
    {TRYRUN_MODE_ETH::正弦模式, "tbiSin", 4}, {TRYRUN_MODE_ETH::转矩模式, "tbiTropue", 5},
    {TRYRUN_MODE_ETH::MIT控制, "tbiMIT", 0},  {TRYRUN_MODE_ETH::JOG测试, "tbiJot", 7},
};
} // namespace

MotionControlEth::MotionControlEth(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MotionControlEth>()), m_driver(driver),
      m_motion(driver.EthMotionControl())
{
    ui->setupUi(this);
    // One thread makes queued fault clears run one after another, so two quick clicks never have
    // two of them on the link at the same time.
    m_worker.setMaxThreadCount(1);
    SetupControls();
    SetupConnections();
    // The guard needs the form's buttons, so it is built after setupUi. Its first callback starts
    // a jog in the given direction; its second passes 0, which is how this page ends one.
    m_jog = std::make_unique<JogGuard>(
        this, ui->btnJogP, ui->btnJogN, ui->btnRst,
        [this](int direction) { m_motion.Jog(direction); }, [this] { m_motion.Jog(0); });
    ui->txbVel1->installEventFilter(this);
    ui->txbVel2->installEventFilter(this);
    // The wheel does not pick a mode (nor give the focus that arrow keys would then use).
    ui->cboRunMode->setFocusPolicy(Qt::StrongFocus);
    ui->cboRunMode->installEventFilter(this);
    // The notice kind arrives as a plain int and is cast, so its numbers must agree with those of
    // NotificationType.
    m_motion.OnNotice.Add(this, [this](const QString& title, const QString& message, int kind) {
        Global::ShowNotify(this, title, message, static_cast<NotificationType>(kind));
    });
    // This is the counterpart of ButtonRun_Click. The button and the cursor are restored whether
    // or not enabling succeeded, so a failed attempt can be repeated.
    m_motion.OnEnableDone.Add(this, [this](bool ok) {
        ui->btnRun->setEnabled(true);
        unsetCursor();
        emit EnableDone(ok);
    });
    // Starting comes after both subscriptions, so a notice or result raised from here on finds its
    // handler in place.
    m_motion.Start();
}

MotionControlEth::~MotionControlEth()
{
    // The jog and the watch are ended while the form and m_motion can still be used. The wait
    // comes last, so that no fault clear is still running when the page's members are destroyed.
    m_jog->End();
    SetWatching(false);
    WaitForPool(m_worker);
}

void MotionControlEth::SetupControls()
{
    const std::pair<SymbolButton*, std::pair<char32_t, QRgb>> buttons[] = {
        {ui->btnRst, {kGlyphClear, kClearYellow}},
        {ui->btnRun, {kGlyphRun, kRunGreen}},
        {ui->btnStop, {kGlyphStop, kStopRed}},
    };
    for (const auto& [button, look] : buttons)
    {
        button->SetSymbol(look.first);
        button->SetForeground(QColor::fromRgba(look.second));
    }
    for (const ModeRow& row : kModes)
    {
        ui->cboRunMode->addItem(EnumName(row.Mode), static_cast<int>(row.Mode));
    }
    // The selection handler is connected only later, in SetupConnections, so filling and
    // presetting the combo here changes neither m_runMode nor the driver's record.
    ui->cboRunMode->setCurrentIndex(0);
    ui->tabRunMode->setCurrentWidget(ui->tbiVel);
    ui->optCnt->setChecked(true);

    m_feedback = new ShownRefresh(ui->dtgData, [this] { ShowFeedback(); });
    m_feedback->Watch(&m_driver.Data.FeedBack);
    m_countdown = new ShownRefresh(ui->prbAutoStop, [this] { ShowCountdown(); });
    m_countdown->Watch(&m_driver);
    // Both displays are filled once by hand, so the fields do not have to wait for a first change
    // in the watched data.
    ShowFeedback();
    ShowCountdown();
}

void MotionControlEth::SetupConnections()
{
    connect(ui->btnRun, &QAbstractButton::clicked, this, &MotionControlEth::ButtonRun_Click);
    connect(ui->btnStop, &QAbstractButton::clicked, this, &MotionControlEth::ButtonStop_Click);
    connect(ui->btnRst, &QAbstractButton::clicked, this, &MotionControlEth::ButtonRst_Click);
    connect(ui->chkAutoStop, &QAbstractButton::clicked, this,
            &MotionControlEth::CheckBoxAutoStop_Click);
    // textEdited comes from the user's typing and not from setText, so the red mark goes away as
    // soon as the user starts to correct the value. The loop below does the same for the boxes
    // that Refuse can mark.
    connect(ui->txbAutoStop, &QLineEdit::textEdited, this, [this] { MarkAutoStop(false); });
    for (QLineEdit* box : {ui->txbPos1, ui->txbMitPos, ui->txbSinq1, ui->optNum})
    {
        connect(box, &QLineEdit::textEdited, box, [box] { box->setStyleSheet(QString()); });
    }
    connect(ui->cboRunMode, &QComboBox::currentIndexChanged, this,
            &MotionControlEth::ComboBoxRunMode_SelectionChanged);
    for (QPushButton* button : {ui->btnSetVel1, ui->btnSetVel2})
    {
        connect(button, &QPushButton::clicked, this,
                [this, button] { ButtonSetVel_Click(button); });
    }
    for (QPushButton* button : {ui->btnSetTro1, ui->btnSetTro2, ui->btnSetCur3})
    {
        connect(button, &QPushButton::clicked, this,
                [this, button] { ButtonSetTro_Click(button); });
    }
    connect(ui->btnMitC, &QPushButton::clicked, this, &MotionControlEth::ButtonMit_Click);
    connect(ui->btnMitS, &QPushButton::clicked, this, &MotionControlEth::ButtonMit_Click);
    connect(ui->btnSetPos1, &QPushButton::clicked, this, &MotionControlEth::ButtonSetPos1_Click);
    connect(ui->btnSetPos2, &QPushButton::clicked, this, &MotionControlEth::ButtonSetPos2_Click);
    connect(ui->btnGo, &QPushButton::clicked, this, &MotionControlEth::ButtonGo_Click);
}

// ---- Feedback ----

void MotionControlEth::SetWatching(bool on)
{
    // Only a real change reaches m_motion. A hide followed by the destructor therefore sends
    // Watch(false) once, and each Watch(true) is matched by one Watch(false).
    if (m_watching != on)
    {
        m_watching = on;
        m_motion.Watch(on);
    }
}

void MotionControlEth::ShowFeedback()
{
    // A value that was not read (NaN) shows empty.
    const auto shown = [](double value, const QString& format) {
        return std::isfinite(value) ? BindingFormat::Format(value, format) : QString();
    };
    const Motor_CmdFeedBack& fb = m_driver.Data.FeedBack;
    ui->txbFbMode->setText(BindingFormat::Format(fb.RunMode()));
    ui->txbFbState->setText(BindingFormat::Format(fb.DevMode()));
    ui->txbFbPos->setText(shown(fb.Position(), QStringLiteral("0.000")));
    ui->txbFbVel->setText(shown(fb.Velocity(), QStringLiteral("0.000")));
    ui->txbFbTor->setText(shown(fb.Torque(), QStringLiteral("0.000")));
    ui->txbFbTemp->setText(shown(fb.Temp(), QStringLiteral("0.#")));
}

void MotionControlEth::ShowCountdown()
{
    // The countdown is treated as a fraction and limited to 0 through 1 before scaling: 0.25 sets
    // the bar to 250, and 1.7 would set it to 1000.
    const double left = std::clamp(m_driver.CountdownTime(), 0.0, 1.0);
    ui->prbAutoStop->setValue(static_cast<int>(std::lround(left * kCountdownScale)));
}

void MotionControlEth::showEvent(QShowEvent* event)
{
    SetWatching(true);
    QWidget::showEvent(event);
}

void MotionControlEth::hideEvent(QHideEvent* event)
{
    // A page hidden while a jog button is held may not get the release, so the jog is ended here
    // explicitly.
    m_jog->End();
    SetWatching(false);
    QWidget::hideEvent(event);
}

// ---- Run, stop, clear, timed stop ----

void MotionControlEth::ButtonRun_Click()
{
    // The button stays disabled until OnEnableDone reports back, which keeps a second click from
    // starting another enable meanwhile.
    ui->btnRun->setEnabled(false);
    setCursor(Qt::WaitCursor);
    m_motion.Enable(m_runMode);
}

void MotionControlEth::ButtonStop_Click()
{
    m_motion.StopDrive();
}

void MotionControlEth::ButtonRst_Click()
{
    // The fault clear acts on the CAN link and waits between its frames: off the UI thread.
    Motor_Driver* driver = &m_driver;
    // The task captures the driver pointer instead of this, so it cannot touch widgets from the
    // worker thread.
    StartOnPool(m_worker, [driver] { driver->ResetHandle(); });
}

void MotionControlEth::CheckBoxAutoStop_Click()
{
    // The box has already toggled when clicked arrives, so unchecked means that the user has just
    // switched the timed stop off. The limit can then be edited again.
    if (!ui->chkAutoStop->isChecked())
    {
        ui->txbAutoStop->setEnabled(true);
        m_driver.DisarmTimedStop();
        return;
    }
    const std::optional<double> seconds = BindingFormat::ParseDouble(ui->txbAutoStop->text());
    // The driver is asked only when the text is a number, and it can still decline the value.
    // Unchecking the box in the failure branch emits no clicked signal, so this handler is not
    // entered again.
    if (!seconds || !m_driver.ArmTimedStop(*seconds))
    {
        // A limit that does not read arms nothing: the box says so instead of looking armed.
        ui->chkAutoStop->setChecked(false);
        MarkAutoStop(true);
        return;
    }
    MarkAutoStop(false);
    // The limit is locked while armed, so the number shown stays the one that was given to the
    // driver.
    ui->txbAutoStop->setEnabled(false);
}

void MotionControlEth::MarkAutoStop(bool bad)
{
    ui->txbAutoStop->setStyleSheet(bad ? kBadBoxStyle : QString());
}

// ---- Run mode ----

void MotionControlEth::ComboBoxRunMode_SelectionChanged(int index)
{
    // Loaded: the panel's window is shown.
    if (!window()->isVisible() || index < 0 || index >= static_cast<int>(std::size(kModes)))
    {
        return;
    }
    const ModeRow& row = kModes[index];
    ui->tabRunMode->setCurrentWidget(ui->tabRunMode->findChild<QWidget*>(row.Tab));
    // The choice takes effect at the next Run click, which passes m_runMode to Enable. A change
    // made before the window is visible returned above and leaves tab and mode as they were.
    m_runMode = row.RunMode;
    m_driver.Data.FeedBack.set_RunMode(static_cast<TRYRUN_MODE>(row.RunMode));
}

// ---- Command tabs ----

void MotionControlEth::ButtonSetVel_Click(QObject* sender)
{
    // The sending button selects the input box by pointer comparison. An unknown sender gives
    // null, and no command goes out.
    const QLineEdit* box = sender == ui->btnSetVel1   ? ui->txbVel1
                           : sender == ui->btnSetVel2 ? ui->txbVel2
                                                      : nullptr;
    if (box != nullptr)
    {
        // Value turns unreadable text into 0, so such a box commands zero velocity instead of
        // being refused.
        m_motion.SetVelocity(Value(box));
    }
}

void MotionControlEth::ButtonSetTro_Click(QObject* sender)
{
    // The Id row's button has no command.
    const QLineEdit* box = sender == ui->btnSetTro1   ? ui->txbCurTro1
                           : sender == ui->btnSetTro2 ? ui->txbCurTro2
                                                      : nullptr;
    if (box != nullptr)
    {
        m_motion.SetTorque(Value(box));
    }
}

void MotionControlEth::ButtonMit_Click()
{
    // Only the angle can block the command. The other four boxes go through Value, so an empty or
    // unreadable one is sent as 0.
    const std::optional<double> angle =
        Checked(ui->txbMitPos, ui->lblMitPos->text(), -kAngleLimitRad, kAngleLimitRad);
    if (angle)
    {
        m_motion.SetMit(Value(ui->txbMitTor), *angle, Value(ui->txbMitVel), Value(ui->txbMitKp),
                        Value(ui->txbMitKd));
    }
}

void MotionControlEth::ButtonSetPos1_Click()
{
    // This button ends the ramp that ButtonSetPos2_Click starts; it reads no input box.
    m_motion.StopRamp();
}

void MotionControlEth::ButtonSetPos2_Click()
{
    const std::optional<double> angle =
        Checked(ui->txbPos1, ui->lblPos1->text(), -kAngleLimitRad, kAngleLimitRad);
    if (angle)
    {
        m_motion.StartRamp(*angle, Value(ui->txbPos2));
    }
}

void MotionControlEth::ButtonGo_Click()
{
    // The last argument excludes the lower bound, so an amplitude of 0 is refused while
    // kAmplitudeLimitRad itself is accepted.
    const std::optional<double> amplitude =
        Checked(ui->txbSinq1, ui->lblSinq1->text(), 0.0, kAmplitudeLimitRad, true);
    if (!amplitude)
    {
        return;
    }
    // The value -1 is kept when optRep is checked, and the count box is then not read at all.
    // Otherwise the count is doubled: 3 gives 6, and 0 gives 0. kCountLimit has to stay small
    // enough for the doubled count to fit an int.
    int cycles = -1;
    if (!ui->optRep->isChecked())
    {
        const std::optional<std::int64_t> count = CheckedCount(ui->optNum, ui->optCnt->text());
        if (!count)
        {
            return;
        }
        cycles = static_cast<int>(*count * 2);
    }
    m_motion.StartBackForth(*amplitude, Value(ui->txbSinSpeed), cycles);
}

// Unlike Value, this refuses bad input instead of replacing it with 0. Both bounds are allowed
// unless aboveMin is set, which excludes min. An empty result means that the user has been told
// and the caller must not send the command.
std::optional<double> MotionControlEth::Checked(QLineEdit* box, const QString& what, double min,
                                                double max, bool aboveMin)
{
    const QString label = what.trimmed();
    const std::optional<double> value = BindingFormat::ParseDouble(box->text().trimmed());
    if (!value || !std::isfinite(*value))
    {
        // Passing both texts to one arg call fills them in a single pass, so a percent sign and
        // digit typed by the user is not taken for a placeholder.
        Refuse(box,
               QStringLiteral("%1：\"%2\" 不是有效的数值，未发送指令。").arg(label, box->text()));
        return std::nullopt;
    }
    if (*value > max || *value < min || (aboveMin && *value <= min))
    {
        const QString range =
            aboveMin ? QStringLiteral("大于 %1 且不超过 %2") : QStringLiteral("%1 到 %2 之间");
        Refuse(box, QStringLiteral("%1：%2 超出范围，请输入%3的数值，未发送指令。")
                        .arg(label, box->text(), range.arg(min).arg(max)));
        return std::nullopt;
    }
    // A valid value also removes the mark left by an earlier refusal.
    box->setStyleSheet(QString());
    return value;
}

std::optional<std::int64_t> MotionControlEth::CheckedCount(QLineEdit* box, const QString& what)
{
    const std::optional<std::int64_t> count = BindingFormat::ParseInteger(box->text().trimmed());
    // The range is tested on the 64-bit value, before ButtonGo_Click doubles and narrows it.
    if (!count || *count < 0 || *count > kCountLimit)
    {
        Refuse(box, QStringLiteral("%1：\"%2\" 不是 0 到 %3 之间的整数，未发送指令。")
                        .arg(what.trimmed(), box->text())
                        .arg(kCountLimit));
        return std::nullopt;
    }
    box->setStyleSheet(QString());
    return count;
}

void MotionControlEth::Refuse(QLineEdit* box, const QString& message)
{
    box->setStyleSheet(kBadBoxStyle);
    Global::LogInfo(message, QStringLiteral("MotionControlEth"));
    Global::ShowNotify(this, kBadValueTitle, message, NotificationType::Warning);
}

void MotionControlEth::TextBoxVel_KeyDown(QLineEdit* box, int key)
{
    if (key != Qt::Key_Up && key != Qt::Key_Down)
    {
        return;
    }
    const QVariant tag = box->property("Tag");
    // The step size is stored as a string in the box's Tag property. A box without one has no
    // stepping, and the arrow keys leave its text alone.
    if (tag.typeId() != QMetaType::QString)
    {
        return;
    }
    const std::optional<double> step = BindingFormat::ParseDouble(tag.toString());
    const std::optional<double> value = BindingFormat::ParseDouble(box->text());
    if (!step || !value || !std::isfinite(*step) || !std::isfinite(*value))
    {
        return;
    }
    // With 1.5 in the box and a step of 0.5, Up gives 2 and Down gives 1. Only the text changes;
    // the drive gets the value when the set button is clicked.
    const double next = *value + (key == Qt::Key_Down ? -*step : *step);
    box->setText(QString::fromStdString(NumberText::Format(next, "0.####")));
}

bool MotionControlEth::eventFilter(QObject* watched, QEvent* event)
{
    // Over the closed combo the wheel is swallowed: a mode is picked in the open list or by
    // keys once the user went to the box.
    if (watched == ui->cboRunMode && event->type() == QEvent::Wheel)
    {
        return !ui->cboRunMode->view()->isVisible();
    }
    // The combo shares this filter, so the cast to QLineEdit is valid only after watched has been
    // compared with the two velocity boxes.
    if (event->type() == QEvent::KeyPress && (watched == ui->txbVel1 || watched == ui->txbVel2))
    {
        TextBoxVel_KeyDown(static_cast<QLineEdit*>(watched), static_cast<QKeyEvent*>(event)->key());
    }
    // Nothing is consumed: the boxes see their keys as usual.
    return false;
}
