/*
 * Runs one channel strip on two tracks: the live channel, whose series state is changed at once,
 * and the stored text of slot 0, which UpdateSlot0 reads, edits and writes back as a whole. Taps
 * on labels arrive through eventFilter, clicks on buttons through signals, and the view hears of
 * the result through OnClick or OnClick2. The bindings are made at the first SetChannel and then
 * follow whatever the data context holds. Channel numbers count from 1 and slot entries from 0, so
 * number - 1 is what goes to UpdateSlot0.
 */
#include "ui/osc/UcOscChannel.h"

#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QWidgetAction>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "osc/OSC_Config.h"
#include "osc/OscChannel.h"
#include "osc/XJsonSerializer.h"
#include "ui/binding/Bind.h"
#include "ui/binding/BindingFormat.h"
#include "ui/osc/OscColorPicker.h"
#include "ui/osc/OscDataContext.h"
#include "ui/osc/OscPlainText.h"
#include "ui/osc/OscReadout.h"
#include "ui/osc/OscSelParam.h"
#include "ui/styles/GlyphMap.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui_UcOscChannel.h"

namespace {
constexpr char32_t kShowGlyph = 0xEB4F;
constexpr char32_t kClearGlyph = 0xE10A;
constexpr char32_t kAxesGlyph = 0xE1AD;
constexpr int kGlyphPx = 14;
// Slots count from 0 here and from 1 in the messages, so slot 0 is the one the log and notice
// texts call 配置1.
constexpr int kSlot = 0;
const QString kSource = QStringLiteral("UcOscChannel");
// The name a cleared channel is stored with: one blank matches no parameter, so the channel is
// unbound at the next binding.
const QString kClearedName = QStringLiteral(" ");

// Text colours go through each label's own style sheet (with its padding and background): a
// palette set on a styled widget is lost when it is polished again.
void SetTextColor(QLabel* label, const QColor& color, const QString& rest)
{
    // Setting a style sheet replaces the label's former one, so rest has to bring the padding or
    // background along at each change of colour.
    label->setStyleSheet(QStringLiteral("QLabel { color: ") + OscColorPicker::Css(color) +
                         QStringLiteral("; ") + rest + QStringLiteral(" }"));
}

const QString kGlyphStyle = QStringLiteral("padding: 1px;");
const QString kNameStyle =
    QStringLiteral("background-color: rgba(255, 255, 255, 5); padding: 4px;");

// "Consolas" where it exists, else the form's monospace substitutes.
QFont ReadoutFont()
{
    QFont font = Theme::FormFont(QStringLiteral("Cascadia Code"));
    QStringList families = font.families();
    families.prepend(QStringLiteral("Consolas"));
    font.setFamilies(families);
    return font;
}
} // namespace

UcOscChannel::UcOscChannel(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::UcOscChannel>()),
      m_context(new OscDataContext<OscChannel>(this)), m_axesFlyout(new QMenu(this)),
      m_lsbAxes(new QListWidget)
{
    ui->setupUi(this);
    const QFont glyphFont = Theme::Font(QStringLiteral("FontSegoeMDL2"), kGlyphPx);
    ui->btnShow->setFont(glyphFont);
    ui->btnShow->setText(GlyphMap::Glyph(kShowGlyph));
    SetTextColor(ui->btnShow, QColor::fromRgba(kShownColor), kGlyphStyle);
    ui->btnDl0->setFont(glyphFont);
    ui->btnDl0->setText(GlyphMap::Glyph(kClearGlyph));
    ui->btnAxes->setFont(glyphFont);
    ui->btnAxes->setText(GlyphMap::Glyph(kAxesGlyph));
    ui->btnAxes->hide();
    // The sample channel's colour until the view assigns its channel.
    OscColorPicker::ShowOn(ui->btnCh0, QColor::fromRgba(0xFF00FF00));
    SetTextColor(ui->lblName, QColor::fromRgba(0xFF00FF00), kNameStyle);
    const QFont readout = ReadoutFont();
    for (QLabel* value : ValueLabels())
    {
        value->setFont(readout);
        OscReadout::Attach(value, WidestReadouts());
    }

    m_lsbAxes->setObjectName(QStringLiteral("lsbAxes"));
    m_lsbAxes->addItems(
        {QStringLiteral("Y1"), QStringLiteral("Y2"), QStringLiteral("Y3"), QStringLiteral("Y4")});
    // Tall enough for four rows and both frame edges. The items have to be added first, since
    // sizeHintForRow(0) gives -1 for an empty list.
    m_lsbAxes->setFixedSize(60, 4 * m_lsbAxes->sizeHintForRow(0) + 2 * m_lsbAxes->frameWidth());
    auto* holder = new QWidgetAction(m_axesFlyout);
    holder->setDefaultWidget(m_lsbAxes); // the action owns the list
    m_axesFlyout->addAction(holder);
    // Connected last, so nothing the list reports while it is being filled reaches the selection
    // handler.
    SetupConnections();
}

UcOscChannel::~UcOscChannel() = default;

QStringList UcOscChannel::WidestReadouts()
{
    // A 32-bit count and its half (an average), and a value with all six decimals: the widest
    // texts the read-outs are sized for; a wider one is elided with a tooltip.
    return {BindingFormat::FormatDouble(-2147483647.5, kValueFormat),
            BindingFormat::FormatDouble(-99999.999999, kValueFormat)};
}

std::array<QLabel*, 6> UcOscChannel::ValueLabels() const
{
    return {ui->txbValue,   ui->txbMaximum,   ui->txbMinimum,
            ui->txbAverage, ui->txbAmplitude, ui->txbRms};
}

void UcOscChannel::SetupConnections()
{
    // A QLabel has no clicked signal, so taps on these widgets are picked up in eventFilter from
    // the mouse release.
    for (QWidget* tapped : {static_cast<QWidget*>(ui->btnShow), static_cast<QWidget*>(ui->btnAxes),
                            static_cast<QWidget*>(ui->lblName)})
    {
        tapped->installEventFilter(this);
    }
    connect(ui->btnCh0, &QPushButton::clicked, this, &UcOscChannel::ButtonSelColor_Click);
    connect(ui->btnDl0, &QPushButton::clicked, this, &UcOscChannel::ButtonClsPrm_Click);
    connect(ui->btnSelAxes, &QPushButton::clicked, this, &UcOscChannel::YAxes_Click);
    connect(m_lsbAxes, &QListWidget::currentRowChanged, this,
            &UcOscChannel::ListBoxSelAxes_SelectionChanged);
}

void UcOscChannel::SetupBindings()
{
    // Each path starts at the context and not at a channel, so a later m_context->Set re-targets
    // the bindings and this method needs to run only once. The helper lambdas capture hop by
    // reference and are called only in here; the callbacks that live on do not capture it.
    const auto hop = OscDataContext<OscChannel>::Hop();
    const auto color = [this, &hop] {
        return Binding::Path(m_context).Then(hop).Get(VANTRIQ_READONLY_PROPERTY(OscChannel, Color));
    };
    const auto name = [this, &hop] {
        return Binding::Path(m_context).Then(hop).Get(VANTRIQ_READONLY_PROPERTY(OscChannel, Name));
    };
    Binding::Follow<std::uint32_t>(ui->btnCh0, color(), [this](const auto& argb) {
        // An absent colour becomes 0, fully transparent, on the swatch, whereas the name below
        // falls back to opaque white so that it stays readable.
        OscColorPicker::ShowOn(ui->btnCh0, QColor::fromRgba(argb.value_or(0)));
    });
    Binding::Follow<std::uint32_t>(ui->lblName, color(), [this](const auto& argb) {
        SetTextColor(ui->lblName, QColor::fromRgba(argb.value_or(0xFFFFFFFF)), kNameStyle);
    });
    Binding::BindText(ui->lblName, name());
    Binding::Follow<QString>(ui->lblName, name(), [this](const auto& text) {
        ui->lblName->setToolTip(OscPlainText::ToolTip(text.value_or(QString())));
    });
    const auto bindValue = [this, &hop](QLabel* label, const auto& property) {
        // Relies on the constructor having attached a read-out to this label. The callback keeps
        // the pointer, and an absent value empties the text instead of showing a zero.
        OscReadout* readout = OscReadout::Of(label);
        Binding::Follow<double>(
            label, Binding::Path(m_context).Then(hop).Get(property),
            [readout](const std::optional<double>& v) {
                readout->SetText(v ? BindingFormat::FormatDouble(*v, kValueFormat) : QString());
            });
    };
    bindValue(ui->txbValue, VANTRIQ_READONLY_PROPERTY(OscChannel, Value));
    bindValue(ui->txbMaximum, VANTRIQ_READONLY_PROPERTY(OscChannel, Maximum));
    bindValue(ui->txbMinimum, VANTRIQ_READONLY_PROPERTY(OscChannel, Minimum));
    bindValue(ui->txbAverage, VANTRIQ_READONLY_PROPERTY(OscChannel, Average));
    bindValue(ui->txbAmplitude, VANTRIQ_READONLY_PROPERTY(OscChannel, Amplitude));
    bindValue(ui->txbRms, VANTRIQ_READONLY_PROPERTY(OscChannel, Rms));
}

void UcOscChannel::SetChannel(std::shared_ptr<OscChannel> channel)
{
    m_channel = std::move(channel);
    // While the strip is not following, the channel is only held and the context gets null;
    // SetFollowing(true) hands it over later. Setting the context before the first SetupBindings
    // lets the new bindings start from the real channel.
    m_context->Set(m_following ? m_channel.get() : nullptr);
    if (!m_bound)
    {
        // Bound at the first channel, so the sample channel shows until then.
        m_bound = true;
        SetupBindings();
    }
}

void UcOscChannel::SetFollowing(bool following)
{
    m_following = following;
    // Before the first channel nothing is bound, so only the flag is kept and SetChannel applies
    // it.
    if (m_bound)
    {
        m_context->Set(m_following ? m_channel.get() : nullptr);
    }
}

void UcOscChannel::SetParamStore(Motor_ParamManager* store)
{
    m_store = store;
}

void UcOscChannel::SetMeasureVisible(bool visible)
{
    ui->gridMeas->setVisible(visible);
}

int UcOscChannel::ValidNumber() const
{
    // No channel counts as number 0, so callers need one test for both cases: 3 stays 3, while 9
    // and a missing channel give 0. A non-zero result therefore also means that m_channel is set.
    const int number = m_channel ? m_channel->Number() : 0;
    return number >= 1 && number <= OSC_Config::kChannelCount ? number : 0;
}

void UcOscChannel::Refresh(bool show)
{
    if (!m_channel)
    {
        return;
    }
    // Works on a copy that is set back as a whole, and only if the visibility differs. A call with
    // the present state thus leaves the series alone but still rewrites the glyph colour and the
    // caption and raises OnClick.
    SeriesState series = m_channel->Series();
    if (series.Visible != show)
    {
        series.Visible = show;
        m_channel->SetSeries(series);
    }
    SetTextColor(ui->btnShow, QColor::fromRgba(show ? kShownColor : kHiddenColor), kGlyphStyle);
    // The axis counts from 0, so axis 2 reads Y3.
    ui->btnSelAxes->setText(QStringLiteral("Y") + QString::number(series.YAxis + 1));
    emit OnClick(this, m_channel->Number(), series.Visible, series.YAxis);
}

bool UcOscChannel::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true ends the release here. Passed on, it would travel from the label to the
    // strip, whose mouseReleaseEvent would raise another OnClick for the same tap.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    {
        if (watched == ui->btnShow)
        {
            TextBlockShow_Tapped();
            return true;
        }
        if (watched == ui->btnAxes)
        {
            TextBlockAxes_Tapped();
            return true;
        }
        if (watched == ui->lblName)
        {
            TextBoxPrm_PointerReleased();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UcOscChannel::mousePressEvent(QMouseEvent* event)
{
    // Taken here, so the release comes back to the strip rather than to the view.
    event->accept();
}

void UcOscChannel::mouseReleaseEvent(QMouseEvent* event)
{
    // Any mouse button counts here, whereas the labels react to the left one alone.
    event->accept();
    UcOscChannel_PointerReleased();
}

void UcOscChannel::UcOscChannel_PointerReleased()
{
    if (m_channel)
    {
        const SeriesState& series = m_channel->Series();
        emit OnClick(this, m_channel->Number(), series.Visible, series.YAxis);
    }
}

void UcOscChannel::TextBlockShow_Tapped()
{
    if (m_channel)
    {
        Refresh(!m_channel->Series().Visible);
    }
}

void UcOscChannel::TextBlockAxes_Tapped()
{
    if (m_channel)
    {
        // The visibility is passed unchanged, so this only refreshes the caption and raises
        // OnClick.
        Refresh(m_channel->Series().Visible);
    }
}

void UcOscChannel::YAxes_Click()
{
    if (!m_channel)
    {
        return;
    }
    // Noted now because the choice arrives later, in ListBoxSelAxes_SelectionChanged, which stores
    // the axis under this number.
    m_stripNumber = m_channel->Number();
    {
        // The list opens on the curve's axis, so choosing another is a change.
        const QSignalBlocker block(m_lsbAxes);
        // Unblocked, this row change would run the selection handler and store the axis as though
        // the user had picked it.
        m_lsbAxes->setCurrentRow(m_channel->Series().YAxis);
    }
    m_axesFlyout->popup(ui->btnSelAxes->mapToGlobal(QPoint(0, ui->btnSelAxes->height())));
}

void UcOscChannel::ListBoxSelAxes_SelectionChanged(int index)
{
    // The list reports -1 when it has no current row.
    if (!m_channel || index < 0)
    {
        return;
    }
    SeriesState series = m_channel->Series();
    series.YAxis = index;
    // Set before Refresh, which reads the axis back from the channel: choosing row 2 gives the
    // caption Y3 and an OnClick with axis 2.
    m_channel->SetSeries(series);
    Refresh(series.Visible);
    m_axesFlyout->hide();
    if (m_stripNumber >= 1 && m_stripNumber <= OSC_Config::kChannelCount)
    {
        // Storing comes last and its result is not used: the curve has already moved, whether or
        // not slot 0 takes the axis.
        UpdateSlot0(m_stripNumber - 1, [index](OSC_Channel& entry) { entry.YAxes = index; });
    }
}

void UcOscChannel::TextBoxPrm_PointerReleased()
{
    if (m_store == nullptr)
    {
        return;
    }
    // This strip is passed as the owner, and the picker drops the callback once its owner is
    // deleted, so the captured this is valid whenever the callback runs.
    OscSelParam::ShowParam(this, ui->lblName, m_store->Items(),
                           [this](QObject* tag, const Motor_ParameterPtr& parameter) {
                               SelParm_Click(tag, parameter);
                           });
}

void UcOscChannel::SelParm_Click(QObject* tag, const Motor_ParameterPtr& parameter)
{
    // Read when the parameter is chosen, not when the picker was opened, so the edit goes to the
    // channel the strip holds by then.
    const int number = ValidNumber();
    if (tag != ui->lblName || !parameter || number == 0)
    {
        return;
    }
    // The entry's Name receives the parameter's Desc, not its Name, and the parameter's own axis
    // replaces the one chosen earlier.
    const QString desc = parameter->Desc();
    const int axis = parameter->Yaxes();
    // Capturing desc by reference is sound because UpdateSlot0 runs the change before it returns
    // and does not keep it.
    if (UpdateSlot0(number - 1, [&desc, axis](OSC_Channel& entry) {
            entry.Name = desc;
            entry.YAxes = axis;
        }))
    {
        // A non-zero number implies a channel, so m_channel needs no further test. The live curve
        // is not changed here; the view does that when it reloads slot 0.
        emit OnClick2(this, number, m_channel->Series().Visible, -1);
    }
}

void UcOscChannel::ButtonSelColor_Click()
{
    const int number = ValidNumber();
    if (number == 0)
    {
        return;
    }
    // The picker stays open after this method returns, so the number is kept for
    // ColorPicker_ColorChanged, which may run when the strip already holds another channel.
    m_stripNumber = number;
    if (m_colorWindow)
    {
        m_colorWindow->close();
    }
    m_colorTarget = ui->btnCh0;
    m_colorWindow = OscColorPicker::Open(this, OscColorPicker::ShownOn(ui->btnCh0), this,
                                         [this](const QColor& c) { ColorPicker_ColorChanged(c); });
}

void UcOscChannel::ColorPicker_ColorChanged(const QColor& color)
{
    if (!m_colorWindow)
    {
        return;
    }
    if (m_colorTarget)
    {
        ShowColor(m_colorTarget, color);
    }
    const QString text = OscPlotViewBase::ColorText(color.rgba());
    // The range is tested first, so UpdateSlot0 is called here only with entries 0 to 7.
    if (m_stripNumber < 1 || m_stripNumber > OSC_Config::kChannelCount ||
        !UpdateSlot0(m_stripNumber - 1, [&text](OSC_Channel& entry) { entry.LineColor = text; }))
    {
        return; // not stored: the picker stays open
    }
    // The curve takes the colour at once (also while a trace runs, when the view keeps its
    // configuration until the next start).
    if (m_channel && m_channel->Number() == m_stripNumber)
    {
        // Reached only if the strip still holds the channel the picker was opened for; otherwise
        // the colour goes to slot 0 alone.
        SeriesState series = m_channel->Series();
        series.Stroke = color.rgba();
        m_channel->SetSeries(series);
        // Stroke colours the curve, while Color is what the swatch and the name are bound to, so
        // both are set to keep them alike.
        m_channel->SetColor(color.rgba());
    }
    // Taken once: later changes reported before the window is gone change nothing.
    std::exchange(m_colorWindow, nullptr)->close();
    emit OnClick2(this, m_stripNumber, m_channel ? m_channel->Series().Visible : true, -1);
}

void UcOscChannel::ShowColor(QPushButton* button, const QColor& color)
{
    OscColorPicker::ShowOn(button, color);
}

void UcOscChannel::ButtonClsPrm_Click()
{
    const int number = ValidNumber();
    if (number == 0)
    {
        return;
    }
    m_stripNumber = number;
    // LineColor is left out, so a cleared channel keeps its colour; it loses its name and goes
    // back to Y1.
    if (UpdateSlot0(number - 1, [](OSC_Channel& entry) {
            entry.Name = kClearedName;
            entry.YAxes = 0;
        }))
    {
        emit OnClick2(this, number, m_channel->Series().Visible, -1);
    }
}

bool UcOscChannel::UpdateSlot0(int entry, const std::function<void(OSC_Channel&)>& change)
{
    // This fresh object first supplies the section to read from. If the stored text is null, it is
    // also what gets saved, with its defaults.
    auto config = std::make_shared<OSC_Config>();
    const std::optional<QString> text = Global::ReadSettingText(
        config->Section(), QStringLiteral("Config_") + QString::number(kSlot), QString());
    // Absent and empty text both end here without a notice, so an edit does not create a slot 0
    // that was not there.
    if (!text || text->isEmpty())
    {
        return false;
    }
    // Parsed here only to tell an unreadable text and null from a real configuration; the edit
    // itself works on what Load delivers.
    const XJsonSerializer::ReadResult read = XJsonSerializer::Deserialize(*text);
    if (read.IsError())
    {
        // Left as it is: the user's stored text is not overwritten by an edit.
        Global::LogInfo(QStringLiteral("示波器配置1无法读取, 修改未保存: ") + *read.Error, kSource);
        Global::ShowNotify(this, QStringLiteral("示波器"),
                           QStringLiteral("示波器配置1无法读取, 修改未保存"),
                           NotificationType::Warning);
        return false;
    }
    if (read.Config)
    {
        int loaded = 0;
        OSC_Config::Load(kSlot, config, loaded);
        if (entry >= 0 && entry < static_cast<int>(config->CHP.size()))
        {
            change(config->CHP[static_cast<std::size_t>(entry)]);
        }
    }
    // Reached for an edited configuration and for null alike. Callers raise OnClick2 only on true,
    // so the view is not told to reload after a failed write.
    if (!OSC_Config::Save(kSlot, config.get()))
    {
        Global::LogInfo(QStringLiteral("示波器配置1保存失败"), kSource);
        return false;
    }
    return true;
}
