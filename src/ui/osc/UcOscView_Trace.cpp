// UcOscView: the trace: start and stop, the drive's reply to the configuration (awaited by the
// reply timer), a refused configuration and the probe of its channels, the live updates while
// samples arrive, and the output rate.

#include <QTimer>

#include "core/Global.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "osc/XJsonSerializer.h"
#include "ui/osc/OscTraceControl.h"
#include "ui/osc/UcOscView.h"
#include "ui_UcOscView.h"

namespace {
const QString kOscSection = QStringLiteral("OSC");
const QString kSlot0Name = QStringLiteral("Config_0");

// Texts of this view's own for outcomes the toolbar reports.
const QString kNoReplyText = QStringLiteral("示波器配置无应答");
const QString kStartNotSentText = QStringLiteral("示波器启动失败: 串口未打开");
const QString kFreqRangeText = QStringLiteral("输出频率应为 1 ~ 65535 的整数");
const QString kSlot0ErrorText = QStringLiteral("配置1读取失败, 未保存: ");
const QString kRefusedTitle = QStringLiteral("示波器配置失败, 未启动");
// The drive's channel result for a code it cannot trace.
constexpr int kIllegalCodeResult = 1;
} // namespace

// ---- Trace ----

void UcOscView::MON_OnTraceUpdate(bool fast, double /*ms*/, const std::vector<int>& codes,
                                  const std::vector<double>& values)
{
    if (!fast || codes.size() != values.size())
    {
        return;
    }
    if (m_plotModel->Record.Armed() && !m_recordTimer->isActive())
    {
        m_recordTimer->start();
    }
    if (!isVisible())
    {
        // Closed or hidden: no drawing, no measuring; both once when shown again.
        m_redrawDue = true;
        m_measureDue = true;
        return;
    }
    const std::uint64_t interval = RedrawInterval();
    if (Now() - m_lastRedrawTick >= interval)
    {
        Refresh();
        m_lastRedrawTick = Now();
    }
    if (Now() - m_lastMeasureTick >= 2 * interval)
    {
        Measure();
    }
}

void UcOscView::ButtonStart_Click()
{
    if (ReplyPending())
    {
        return;
    }
    if (m_driver.IsTrace())
    {
        m_trace->Stop();
        return;
    }
    if (m_chartOpened)
    {
        // The file's points go, its configuration stays, bound to the drive's parameters so that
        // live samples are matched and decoded through it.
        m_plotModel->NewLine(false, kMaxPoints);
        UpdateChannelDesc(false);
        m_driver.Data.OscConfig = m_oscConfig;
    }
    else
    {
        m_firstLoad = true;
        // A slot changed during the last trace (a strip edit) is the one to start with.
        Init(m_pendingSlot.value_or(m_slotNumber));
    }
    if (m_plotModel->Record.FilePath().isEmpty())
    {
        ShowInfo(QString());
    }
    m_chartOpened = false;
    m_openedPath.clear();

    const Motor_ParameterSnapshot rows = m_driver.ParamManager().Items();
    m_oscConfig->GetParam(rows.get());
    // The bound rows go to the sample decoder with the configuration.
    m_trace->Configure(*m_oscConfig);
    WaitTraceReply([this](bool answered) { FinishStart(answered); });
}

void UcOscView::FinishStart(bool answered)
{
    if (answered && m_trace->Refused())
    {
        RefuseStart();
        return;
    }
    ShowInfo(answered ? m_driver.Data.Trace.Text.Get() : kNoReplyText);
    // IsTrace only for a start that was sent: a trace flag without a trace would refuse every
    // parameter read and write until a stop reply that never comes.
    if (m_trace->Start())
    {
        m_driver.set_IsTrace(true);
        m_plotModel->ZoomReset();
    }
    else
    {
        ShowInfo(kStartNotSentText);
    }
    ShowState();
}

void UcOscView::RefuseStart()
{
    // Kept: the probes below bring their own reply texts.
    m_refusalText = m_driver.Data.Trace.Text.Get();
    ShowInfo(m_refusalText);
    std::vector<std::size_t> bound;
    const std::shared_ptr<const OSC_Config::ParamList> prms = m_oscConfig->Prms;
    for (std::size_t i = 0; prms && i < prms->size(); ++i)
    {
        if ((*prms)[i])
        {
            bound.push_back(i);
        }
    }
    if (m_trace->ChannelResult() == kIllegalCodeResult && bound.size() > 1)
    {
        // The drive says a code is illegal but not which: each channel is asked on its own.
        ProbeChannels(std::move(bound), {});
        return;
    }
    QStringList channels;
    if (m_trace->ChannelResult() == kIllegalCodeResult)
    {
        for (const std::size_t i : bound)
        {
            channels << ChannelLabel(i);
        }
    }
    NotifyRefused(channels);
}

void UcOscView::ProbeChannels(std::vector<std::size_t> left, QStringList refused)
{
    if (left.empty())
    {
        NotifyRefused(refused);
        return;
    }
    const std::size_t index = left.front();
    left.erase(left.begin());
    const std::shared_ptr<const OSC_Config::ParamList> prms = m_oscConfig->Prms;
    if (!prms || index >= prms->size() || !(*prms)[index])
    {
        ProbeChannels(std::move(left), std::move(refused));
        return;
    }
    m_trace->ProbeChannel((*prms)[index]->Code());
    WaitTraceReply(
        [this, index, left = std::move(left), refused = std::move(refused)](bool answered) mutable {
            if (answered && m_trace->Refused())
            {
                refused << ChannelLabel(index);
            }
            ProbeChannels(std::move(left), std::move(refused));
        });
}

void UcOscView::NotifyRefused(const QStringList& channels)
{
    QString message = m_refusalText;
    if (!channels.isEmpty())
    {
        message += QStringLiteral(": ") + channels.join(QStringLiteral(", "));
    }
    ShowInfo(message);
    Global::ShowNotify(this, kRefusedTitle, message, NotificationType::Error);
    ShowState();
}

QString UcOscView::ChannelLabel(std::size_t index) const
{
    const std::shared_ptr<const OSC_Config::ParamList> prms = m_oscConfig->Prms;
    if (!prms || index >= prms->size() || !(*prms)[index])
    {
        return QStringLiteral("通道") + QString::number(index + 1);
    }
    const Motor_Parameter& row = *(*prms)[index];
    return QStringLiteral("通道") + QString::number(index + 1) + QLatin1Char(' ') + row.Desc() +
           QStringLiteral(" (0x") +
           QStringLiteral("%1").arg(row.Code(), 4, 16, QLatin1Char('0')).toUpper() +
           QLatin1Char(')');
}

void UcOscView::WaitTraceReply(std::function<void(bool)> then)
{
    m_replyThen = std::move(then);
    m_replyElapsed.start();
    m_replyTimer->start();
    ShowState();
    ReplyTimer_Tick();
}

void UcOscView::ReplyTimer_Tick()
{
    if (!m_replyThen)
    {
        m_replyTimer->stop();
        return;
    }
    const bool answered = m_trace->TakeReply();
    if (!answered && m_replyElapsed.elapsed() < kReplyWaitMs)
    {
        return;
    }
    m_replyTimer->stop();
    const std::function<void(bool)> then = std::move(m_replyThen);
    m_replyThen = nullptr;
    then(answered);
}

void UcOscView::OnDriverPropertyChanged(const QString& name)
{
    if (name != QStringLiteral("IsTrace"))
    {
        return;
    }
    ShowState();
    OnIsTraceChanged().Raise(this, m_driver.IsTrace());
}

void UcOscView::StopTraceOnClose()
{
    // A start still waiting for its reply is dropped: the window is gone.
    if (m_replyThen)
    {
        m_replyTimer->stop();
        m_replyThen = nullptr;
        ShowState();
    }
    if (m_driver.IsTrace())
    {
        m_trace->Stop();
    }
}

// ---- Rate ----

void UcOscView::ButtonFreq_Click()
{
    if (ReplyPending())
    {
        return;
    }
    const auto rate =
        NumberText::ParseInt64(ui->txbFreq->text().toStdString(), NumberText::Style::Integer);
    if (!rate || *rate < kMinFreqHz || *rate > kMaxFreqHz)
    {
        ShowInfo(kFreqRangeText);
        return;
    }
    m_oscConfig->SetFreq(static_cast<int>(*rate));
    const Motor_ParameterSnapshot rows = m_driver.ParamManager().Items();
    m_oscConfig->GetParam(rows.get());
    // The bound rows go to the sample decoder with the configuration.
    m_trace->Configure(*m_oscConfig);
    WaitTraceReply([this](bool answered) { FinishFreq(answered); });
}

void UcOscView::FinishFreq(bool answered)
{
    if (answered)
    {
        ui->txbFreqRange->setText(QString::number(m_trace->FreqMin()) + QStringLiteral(" ~ ") +
                                  QString::number(m_trace->FreqMax()) + QStringLiteral("Hz"));
    }
    else
    {
        ShowInfo(kNoReplyText);
    }
    StoreFreqInSlot0();
    ShowState();
}

void UcOscView::StoreFreqInSlot0()
{
    auto fresh = std::make_shared<OSC_Config>();
    const std::optional<QString> text =
        Global::ReadSettingText(fresh->Section(), kSlot0Name, QString());
    if (!text || text->isEmpty())
    {
        return;
    }
    const XJsonSerializer::ReadResult read = XJsonSerializer::Deserialize(*text);
    if (read.IsError())
    {
        // Slot 0 stays as it is: overwriting it would lose the user's stored channels.
        ShowInfo(kSlot0ErrorText + *read.Error);
        return;
    }
    if (read.Config)
    {
        int loaded = 0;
        OSC_Config::Load(0, fresh, loaded);
        fresh->SetFreq(m_oscConfig->Freq());
    }
    OSC_Config::Save(0, fresh.get());
    Init(0);
}
