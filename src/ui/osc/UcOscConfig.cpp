/*
 * Edits one stored oscilloscope configuration at a time. The name, colour and axis widgets of the
 * rows are the working copy: InitChannel fills them from the configuration and SaveConfig writes
 * them back, while the description and the frequency are bound through the data context. Choosing
 * another slot saves the old one before the new one is loaded, and confirming saves and closes the
 * host window with the slot as its result. The frequency button sends the configuration to the
 * drive, after which a timer polls for the answer up to a time limit.
 */
#include "ui/osc/UcOscConfig.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "osc/OSC_Config.h"
#include "ui/binding/Bind.h"
#include "ui/osc/OscColorPicker.h"
#include "ui/osc/OscDataContext.h"
#include "ui/osc/OscSelParam.h"
#include "ui/osc/OscTraceControl.h"
#include "ui/styles/GlyphMap.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui_UcOscConfig.h"

namespace {
constexpr char32_t kClearGlyph = 0xE10A;
constexpr int kGlyphPx = 14;
constexpr int kRangePollMs = 10;
constexpr int kColorColumnPx = 30;
constexpr int kGapColumnPx = 5;
const QString kSource = QStringLiteral("UcOscConfig");
const QString kNotifyTitle = QStringLiteral("示波器参数配置");

QString SlotText(int slot)
{
    // Slots count from 0 in the code and from 1 for the user, so slot 0 reads 配置1.
    return QStringLiteral("配置") + QString::number(slot + 1);
}

// Through the box's own style sheet: a palette set on a styled widget is lost when it is
// polished again (the picker's highlight does that).
void SetNameColor(QLineEdit* box, std::uint32_t argb)
{
    box->setStyleSheet(QStringLiteral("QLineEdit { color: ") +
                       OscColorPicker::Css(QColor::fromRgba(argb)) + QStringLiteral("; }"));
}

// Desc as the text box shows it; an absent description stays absent until something is typed.
const Binding::Property<OSC_Config, QString> kDesc{
    QStringLiteral("Desc"),
    [](const OSC_Config& config) { return config.Desc().value_or(QString()); },
    [](OSC_Config& config, const QString& text) {
        // Emptying a description that exists stores an empty one; only absent together with empty
        // is passed over, so merely showing or saving the form does not create one.
        if (config.Desc() || !text.isEmpty())
        {
            config.SetDesc(text);
        }
    }};
const Binding::Property<OSC_Config, int> kFreq{
    QStringLiteral("Freq"), [](const OSC_Config& config) { return config.Freq(); },
    [](OSC_Config& config, const int& freq) { config.SetFreq(freq); }};
} // namespace

UcOscConfig::UcOscConfig(std::shared_ptr<OSC_Config> config, Motor_ParamManager* store,
                         std::shared_ptr<OscTraceControl> trace, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::UcOscConfig>()),
      m_oscConfig(std::make_shared<OSC_Config>()), m_context(new OscDataContext<OSC_Config>(this)),
      m_trace(std::move(trace))
{
    ui->setupUi(this);
    // The order is fixed: SetupRows looks up the widgets setupUi has created, SetupConnections
    // uses the pointers found there, and Init fills the widgets.
    SetupRows();
    SetupConnections();
    // Without a configuration or a store Init returns at once, and the default configuration from
    // the initialiser list stays in use.
    Init(std::move(config), store);
}

UcOscConfig::~UcOscConfig() = default;

void UcOscConfig::SetupRows()
{
    const QFont glyphFont = Theme::Font(QStringLiteral("FontSegoeMDL2"), kGlyphPx);
    for (int i = 0; i < kRowCount; ++i)
    {
        const QString n = QString::number(i);
        // The widgets are found by a prefix and the row number, such as btnCh0, txbCh0, cboYx0 and
        // btnDl0. The form has to provide one of each for every row, as the pointers are used
        // without a test.
        m_colorButtons[i] = findChild<QPushButton*>(QStringLiteral("btnCh") + n);
        m_nameBoxes[i] = findChild<QLineEdit*>(QStringLiteral("txbCh") + n);
        m_axisBoxes[i] = findChild<QComboBox*>(QStringLiteral("cboYx") + n);
        m_clearButtons[i] = findChild<QPushButton*>(QStringLiteral("btnDl") + n);
        m_clearButtons[i]->setFont(glyphFont);
        m_clearButtons[i]->setText(GlyphMap::Glyph(kClearGlyph));
        // A QLineEdit has no clicked signal, so the click that opens the parameter picker is taken
        // from its mouse release.
        m_nameBoxes[i]->installEventFilter(this);
    }
    ui->gridChx->setColumnMinimumWidth(0, kColorColumnPx);
    ui->gridChx->setColumnMinimumWidth(1, kGapColumnPx);
    ui->gridChx->setColumnMinimumWidth(3, kGapColumnPx);
    ui->gridChx->setColumnStretch(2, 1);
    m_rangeTimer.setInterval(kRangePollMs);
}

void UcOscConfig::SetupConnections()
{
    // The activated signal reports only choices made by the user, so the setCurrentIndex calls in
    // this class do not start a slot change.
    connect(ui->cboCfg, &QComboBox::activated, this, &UcOscConfig::ComboBoxCfg_Activated);
    connect(ui->btnFreq, &QAbstractButton::clicked, this, &UcOscConfig::ButtonFreq_Click);
    connect(ui->btnOK, &QAbstractButton::clicked, this, &UcOscConfig::ButtonOK_Click);
    connect(&m_rangeTimer, &QTimer::timeout, this, &UcOscConfig::FreqRange_Tick);
    for (int i = 0; i < kRowCount; ++i)
    {
        connect(m_colorButtons[i], &QPushButton::clicked, this,
                [this, i] { ButtonSelColor_Click(i); });
        QPushButton* clear = m_clearButtons[i];
        connect(clear, &QPushButton::clicked, this, [this, clear] { ButtonClsPrm_Click(clear); });
    }
    // Bound once, to the context and not to a configuration; InitChannel re-targets both boxes by
    // setting another configuration there.
    const auto hop = OscDataContext<OSC_Config>::Hop();
    Binding::BindText(ui->txbDesc, Binding::Path(m_context).Then(hop).Get(kDesc),
                      {.UpdateOn = Binding::Trigger::FocusLoss});
    Binding::BindText(ui->txbFreq, Binding::Path(m_context).Then(hop).Get(kFreq));
}

void UcOscConfig::Init(std::shared_ptr<OSC_Config> config, Motor_ParamManager* store)
{
    if (!config || store == nullptr)
    {
        return;
    }
    m_store = store;
    m_keyName = config->Section();
    m_oscConfig = config;
    const QSignalBlocker blockCfg(ui->cboCfg);
    ui->cboCfg->clear();
    for (int slot = 0; slot < kSlotCount; ++slot)
    {
        ui->cboCfg->addItem(SlotText(slot));
    }
    for (QComboBox* axis : m_axisBoxes)
    {
        const QSignalBlocker blockAxis(axis);
        axis->clear();
        axis->addItems({QStringLiteral("Y1"), QStringLiteral("Y2"), QStringLiteral("Y3"),
                        QStringLiteral("Y4")});
        // Y1 is the starting value, which stays for a row the configuration has no channel for;
        // InitChannel sets the others.
        axis->setCurrentIndex(0);
    }
    // Kept as given, even beyond the five slots: a later slot change first stores the rows under
    // this number unless it is negative.
    m_slotNumber = config->Number();
    // A slot beyond the five selects none; "确定" then waits for a choice.
    ui->cboCfg->setCurrentIndex(m_slotNumber >= 0 && m_slotNumber < kSlotCount ? m_slotNumber : -1);
    InitChannel(config);
}

void UcOscConfig::InitChannel(const std::shared_ptr<OSC_Config>& config)
{
    if (!config)
    {
        return;
    }
    for (int i = 0; i < kRowCount; ++i)
    {
        const bool exists = i < static_cast<int>(config->CHP.size());
        // The colour falls back in steps: the stored text if there is one and it parses, else the
        // palette colour of the row.
        std::uint32_t color = OscPlotViewBase::PaletteColor(i);
        if (exists && config->CHP[i].LineColor)
        {
            color = OscPlotViewBase::ParseColorText(*config->CHP[i].LineColor).value_or(color);
        }
        OscColorPicker::ShowOn(m_colorButtons[i], QColor::fromRgba(color));
        if (exists)
        {
            const OSC_Channel& channel = config->CHP[i];
            m_nameBoxes[i]->setText(channel.Name);
            SetNameColor(m_nameBoxes[i], channel.Valid ? kValidColor : kInvalidColor);
            const QSignalBlocker block(m_axisBoxes[i]);
            // An axis beyond Y1 to Y4 selects none, and saving then keeps it.
            m_axisBoxes[i]->setCurrentIndex(channel.YAxes >= 0 && channel.YAxes < 4 ? channel.YAxes
                                                                                    : -1);
        }
    }
    m_oscConfig = config;
    // The context is given a bare pointer; m_oscConfig, set just above, is what keeps the
    // configuration alive for the bindings.
    m_context->Set(config.get());
}

bool UcOscConfig::SaveConfig(int slot)
{
    if (!m_oscConfig)
    {
        return false;
    }
    // A description still being typed (its box commits on losing the focus, which a slot chosen
    // by the mouse wheel does not take) is stored with the rest.
    kDesc.Set(*m_oscConfig, ui->txbDesc->text());
    // Bounded by the rows and by the channels present, so a shorter CHP is neither overrun nor
    // extended.
    for (int i = 0; i < kRowCount && i < static_cast<int>(m_oscConfig->CHP.size()); ++i)
    {
        OSC_Channel& channel = m_oscConfig->CHP[i];
        channel.Name = m_nameBoxes[i]->text();
        const QColor color = OscColorPicker::ShownOn(m_colorButtons[i]);
        if (color.isValid())
        {
            channel.LineColor = OscPlotViewBase::ColorText(color.rgba());
        }
        // A box without a choice leaves the stored axis alone: an axis of 6 is shown as no
        // selection and written back as 6.
        if (m_axisBoxes[i]->currentIndex() >= 0)
        {
            channel.YAxes = m_axisBoxes[i]->currentIndex();
        }
    }
    // The rows are already copied into m_oscConfig at this point, so after a failed write the
    // object holds the edits while the slot does not.
    if (!OSC_Config::Save(slot, m_oscConfig.get()))
    {
        Global::LogInfo(SlotText(slot) + QStringLiteral(" 保存失败"), kSource);
        Global::ShowNotify(this, kNotifyTitle, SlotText(slot) + QStringLiteral(" 保存失败"),
                           NotificationType::Error);
        return false;
    }
    return true;
}

Motor_ParameterSnapshot UcOscConfig::Rows() const
{
    // Without a store the snapshot is empty. Callers that pass rows.get() on hold the snapshot in
    // a local, so that the rows outlive the call.
    return m_store != nullptr ? m_store->Items() : Motor_ParameterSnapshot();
}

WinTemplate* UcOscConfig::HostWindow() const
{
    return qobject_cast<WinTemplate*>(window());
}

bool UcOscConfig::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    {
        for (int i = 0; i < kRowCount; ++i)
        {
            if (watched == m_nameBoxes[i])
            {
                // The release is not swallowed: after the picker has been opened, the event still
                // goes on to the text box.
                TextBoxPrm_PointerReleased(i);
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UcOscConfig::TextBoxPrm_PointerReleased(int row)
{
    if (m_store == nullptr)
    {
        return;
    }
    OscSelParam::ShowParam(
        this, m_nameBoxes[row], Rows(), [this](QObject* tag, const Motor_ParameterPtr& parameter) {
            // The box is taken from the tag and accepted only if it is one of this form's name
            // boxes.
            auto* box = qobject_cast<QLineEdit*>(tag);
            if (box == nullptr || !parameter ||
                std::find(m_nameBoxes.begin(), m_nameBoxes.end(), box) == m_nameBoxes.end())
            {
                return;
            }
            // Only the widget changes here; the name reaches the configuration in SaveConfig. The
            // axis box is left as it was.
            box->setText(parameter->Desc());
            SetNameColor(box, kValidColor);
        });
}

void UcOscConfig::ButtonClsPrm_Click(QPushButton* button)
{
    const QString name = button->objectName();
    // The row is the last digit of the object name: btnDl3 gives 3. A name ending in something
    // else gives -1, which the range test below rejects. One digit is enough for at most ten rows.
    const int row = name.isEmpty() ? -1 : name.back().digitValue();
    const int count =
        m_oscConfig && m_oscConfig->Chs ? static_cast<int>(m_oscConfig->Chs->size()) : 0;
    if (row >= 0 && row < count && row < kRowCount)
    {
        // Colour and axis stay, and nothing is stored until SaveConfig.
        m_nameBoxes[row]->clear();
    }
}

void UcOscConfig::ButtonSelColor_Click(int row)
{
    if (m_colorWindow)
    {
        // Closed before the target changes, since m_colorTarget remembers a single button.
        m_colorWindow->close();
    }
    m_colorTarget = m_colorButtons[row];
    m_colorWindow = OscColorPicker::Open(this, OscColorPicker::ShownOn(m_colorButtons[row]), this,
                                         [this](const QColor& c) { ColorPicker_ColorChanged(c); });
}

void UcOscConfig::ColorPicker_ColorChanged(const QColor& color)
{
    if (!m_colorWindow)
    {
        return;
    }
    if (m_colorTarget)
    {
        // The swatch itself holds the new colour until SaveConfig reads it back with ShownOn.
        OscColorPicker::ShowOn(m_colorTarget, color);
    }
    // Taken once: later changes reported before the window is gone change nothing.
    std::exchange(m_colorWindow, nullptr)->close();
}

void UcOscConfig::ComboBoxCfg_Activated(int index)
{
    // Choosing the present slot again is no change; without this test its rows would be saved and
    // loaded anew.
    if (index == m_slotNumber || index < 0)
    {
        return;
    }
    // The box already shows the new choice when this handler runs, so a refused change has to put
    // it back to the slot whose rows are still displayed.
    const auto stay = [this] {
        const QSignalBlocker block(ui->cboCfg);
        ui->cboCfg->setCurrentIndex(m_slotNumber >= 0 && m_slotNumber < kSlotCount ? m_slotNumber
                                                                                   : -1);
    };
    // QComboBox closes its popup before the index changes, so the rows are stored and the new
    // slot loaded here, in that order, in one handler.
    if (m_slotNumber >= 0 && !SaveConfig(m_slotNumber))
    {
        stay(); // the edits are still in the rows
        return;
    }
    auto next = std::make_shared<OSC_Config>();
    // Carried over before Load, so the new slot belongs to the same section as the configuration
    // the form was opened with.
    next->KeyName = m_keyName;
    int loaded = 0;
    if (!OSC_Config::Load(index, next, loaded))
    {
        stay();
        Global::LogInfo(SlotText(index) + QStringLiteral(" 无法读取"), kSource);
        Global::ShowNotify(this, kNotifyTitle, SlotText(index) + QStringLiteral(" 无法读取"),
                           NotificationType::Warning);
        return;
    }
    // The form leaves the old slot only after the new one has loaded, so a failed load keeps the
    // old rows and number together.
    m_slotNumber = index;
    next->SetNumber(index);
    const Motor_ParameterSnapshot rows = Rows();
    // Binding to the store's rows comes before InitChannel, which colours each name by its
    // channel's Valid.
    next->GetParam(rows.get());
    InitChannel(next);
}

void UcOscConfig::ButtonFreq_Click()
{
    if (!m_oscConfig || m_store == nullptr || !m_trace)
    {
        return;
    }
    if (m_trace->IsTrace())
    {
        // A running trace decodes its samples by the bound rows: they are not replaced under it.
        Global::ShowNotify(this, kNotifyTitle, QStringLiteral("示波器运行中, 请先停止"),
                           NotificationType::Warning);
        return;
    }
    const Motor_ParameterSnapshot rows = Rows();
    // Bound before Configure, which hands the resulting rows to the sample decoder.
    m_oscConfig->GetParam(rows.get());
    // Emptied before asking, so a range in this box belongs to the latest request.
    ui->txbFreqRange->clear();
    m_trace->Configure(*m_oscConfig);
    // Pressing the button again while an answer is awaited restarts both the clock and the timer,
    // giving the new request the full time.
    m_rangeWait.start();
    m_rangeTimer.start();
}

void UcOscConfig::FreqRange_Tick()
{
    // Tested before the time limit, so an answer that is in by the last tick still counts. A
    // refusal also counts as a reply and ends the wait.
    if (m_trace && m_trace->TakeReply())
    {
        m_rangeTimer.stop();
        // A minimum of 1 and a maximum of 8000 read 1 ~ 8000Hz.
        ui->txbFreqRange->setText(QString::number(m_trace->FreqMin()) + QStringLiteral(" ~ ") +
                                  QString::number(m_trace->FreqMax()) + QStringLiteral("Hz"));
        return;
    }
    if (m_rangeWait.elapsed() >= kRangeWaitMs)
    {
        // No answer: an older range would pass for this one's, so none is shown.
        m_rangeTimer.stop();
        Global::LogInfo(QStringLiteral("设置输出频率: 设备无应答"), kSource);
    }
}

void UcOscConfig::ButtonOK_Click()
{
    WinTemplate* host = HostWindow();
    const int index = ui->cboCfg->currentIndex();
    // Without a host there is no window to close, and without a choice no slot to store in;
    // nothing is saved in either case.
    if (host == nullptr || index < 0)
    {
        return;
    }
    if (!SaveConfig(index))
    {
        return; // reported; the window stays, with the edits
    }
    // The result counts slots from 1: slot 0 closes the window with 1 and slot 4 with 5, so 0 does
    // not stand for a slot.
    host->done(index + 1);
}
