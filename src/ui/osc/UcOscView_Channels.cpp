// UcOscView: the shown configuration and its channels: loading a slot, binding its channels to
// the drive's parameters or a chart file's texts, the value axes, the configuration dialog and
// the eight channel strips.

#include <algorithm>

#include "device/engine/Motor_Driver.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "ui/osc/UcOscChannel.h"
#include "ui/osc/UcOscConfig.h"
#include "ui/osc/UcOscView.h"
#include "ui/template/WinTemplate.h"
#include "ui_UcOscView.h"

namespace {
constexpr std::uint32_t kAxisDefaultPaint = 0xFF808080u;

const QString kAtNextStartText = QStringLiteral("示波器运行中, 通道更改在下次开始时生效");
} // namespace

// ---- Configuration and channels ----

void UcOscView::Init(int number, bool hideStart)
{
    if (hideStart)
    {
        ui->btnStart->hide();
        ShowState();
        return;
    }
    if (m_driver.IsTrace() || ReplyPending())
    {
        // The drive streams the channels it was configured with until it stops: re-binding the
        // shown channels now would label and decode its samples by a list it does not send.
        // The slot is loaded by the next start.
        m_pendingSlot = number;
        ShowInfo(kAtNextStartText);
        return;
    }
    m_pendingSlot.reset();
    if (m_firstLoad)
    {
        m_firstLoad = false;
        m_plotModel->NewLine(false, kMaxPoints);
    }
    auto config = std::make_shared<OSC_Config>();
    int loaded = 0;
    OSC_Config::Load(number, config, loaded);
    m_slotNumber = number;
    m_oscConfig = config;
    UpdateChannelDesc(false);
    m_driver.Data.OscConfig = m_oscConfig;
    ShowState();
}

void UcOscView::UpdateChannelDesc(bool fromFile)
{
    // The trace record's sample layout is left alone: only a start configures it, with the
    // layout it sends to the drive.
    const Motor_ParameterSnapshot rows = m_driver.ParamManager().Items();
    m_oscConfig->GetParam(rows.get());

    const auto& channels = m_plotModel->Channels();
    const OSC_Config::ParamList& prms = *m_oscConfig->Prms;
    for (int i = 0; i < kChannelCount; ++i)
    {
        const auto index = static_cast<std::size_t>(i);
        std::shared_ptr<OscChannel> channel =
            index < channels.size() ? channels[index] : std::make_shared<OscChannel>();
        if (index < channels.size())
        {
            m_strips[index]->SetChannel(channel);
        }
        std::uint32_t color = OscPlotViewBase::PaletteColor(i);
        const OSC_Channel* configured =
            index < m_oscConfig->CHP.size() ? &m_oscConfig->CHP[index] : nullptr;
        if (configured != nullptr && configured->LineColor)
        {
            color = OscPlotViewBase::ParseColorText(*configured->LineColor).value_or(color);
        }
        SeriesState series = channel->Series();
        const auto bind = [&](const QString& name, int axis) {
            channel->SetName(name);
            series.Name = name;
            series.YAxis = std::clamp(axis, 0, OscPlotViewModel::kValueAxisCount - 1);
            series.Visible = true;
            series.Stroke = color;
            series.StrokeWidth = 1;
            channel->SetSeries(series);
            channel->SetColor(color);
            RefreshStrip(i, true);
        };
        if (fromFile)
        {
            bind(configured != nullptr ? configured->Name : QString(),
                 configured != nullptr ? configured->YAxes : 0);
        }
        else if (index >= prms.size() || !prms[index])
        {
            // Unbound: no name, a hidden line on Y1 (it still counts there in ResetAxes).
            channel->SetName(QString());
            series.Name = QString();
            series.YAxis = 0;
            series.Visible = false;
            channel->SetSeries(series);
        }
        else
        {
            bind(prms[index]->Desc(), prms[index]->Yaxes());
        }
    }
    ResetAxes();
}

void UcOscView::ResetAxes()
{
    constexpr int kAxes = OscPlotViewModel::kValueAxisCount;
    std::array<int, kAxes> count{};
    std::array<QString, kAxes> title{};
    std::array<std::uint32_t, kAxes> color{};
    color.fill(kAxisDefaultPaint);
    for (const auto& channel : m_plotModel->Channels())
    {
        const int j = channel->Series().YAxis;
        if (j < 0 || j >= kAxes)
        {
            continue;
        }
        const auto k = static_cast<std::size_t>(j);
        ++count[k];
        title[k] += channel->Name() + QLatin1Char(' ');
        if (count[k] == 1)
        {
            color[k] = channel->Color();
        }
    }
    for (int j = 0; j < kAxes; ++j)
    {
        const auto k = static_cast<std::size_t>(j);
        AxisState axis = m_plotModel->YAxes()[k];
        axis.Visible = count[k] > 0;
        axis.LabelPaint = color[k];
        axis.Name = title[k];
        m_plotModel->SetYAxis(j, axis);
    }
}

// ---- Configuration dialog ----

void UcOscView::ButtonConfig_Click()
{
    QWidget* owner = window();
    if (owner == nullptr || owner == this)
    {
        return;
    }
    auto* panel = new UcOscConfig(m_oscConfig, &m_driver.ParamManager(), m_trace);
    auto* dialog = new WinTemplate(panel, QStringLiteral("示波器参数配置"), kConfigWidthPx,
                                   kConfigHeightPx, owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(kConfigWidthPx);
    dialog->move(owner->pos() + QPoint(20, 150));
    // Modal, without a nested event loop: the result arrives with finished.
    connect(dialog, &QDialog::finished, this, [this](int result) {
        if (result > 0)
        {
            Init(result - 1);
        }
    });
    dialog->open();
}

// ---- Channel strips ----

void UcOscView::RefreshStrip(int index, bool show)
{
    // The strip shows or hides its curve and answers with OnClick.
    if (index >= 0 && index < kChannelCount)
    {
        m_strips[static_cast<std::size_t>(index)]->Refresh(show);
    }
}

void UcOscView::ShowStripMeasurements(bool show)
{
    for (UcOscChannel* strip : m_strips)
    {
        strip->SetMeasureVisible(show);
    }
}

void UcOscView::UcChannel_OnClick(int number, bool show, int axis)
{
    if (number >= 1 && number <= kChannelCount &&
        static_cast<std::size_t>(number) <= m_oscConfig->CHP.size())
    {
        OSC_Channel& channel = m_oscConfig->CHP[static_cast<std::size_t>(number - 1)];
        channel.Show = show;
        channel.YAxes = axis;
    }
    ResetAxes();
    Refresh();
}

void UcOscView::UcChannel_OnClick2()
{
    Init(0);
}
