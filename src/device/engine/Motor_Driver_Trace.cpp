// Motor_Driver: the trace. The requests run on the caller's thread (the UI thread for the
// oscilloscope view); ParseUploadValue and the sample delivery run on the receive thread and
// never wait for the UI: the chart model stages each sample and draws it on its own thread.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "core/Global.h"
#include "core/NumberText.h"
#include "core/TickMs.h"
#include "device/engine/Motor_Driver.h"
#include "osc/OscPlotViewModel.h"

namespace {

using Payload = std::array<std::uint8_t, 8>;

constexpr std::size_t kTraceReplyBytes = 8;
// ParamAutoUpload puts the rate into a frame only for CONFIG_FREQ, so the channel, start and stop
// requests pass this value just to fill the argument.
constexpr int kTraceStartRate = 100;

// Low byte first, so 1000 (0x03E8) becomes E8 03. Bits above the sixteenth are dropped, and the
// caller keeps at + 1 inside the eight bytes.
void PutLE16(Payload& data, std::size_t at, int value)
{
    data[at] = static_cast<std::uint8_t>(value & 0xFF);
    data[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void PutLE32(Payload& data, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
    {
        data[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Does not check the length; ParseUploadValue has made sure of eight bytes before it reads with
// this.
int LE16(std::span<const std::uint8_t> d, std::size_t at)
{
    return d[at] | (d[at + 1] << 8);
}

QString ConfigFreqText(int err, float unit, int freqMin, int freqMax)
{
    if (err == 0)
    {
        return QStringLiteral("配置成功, 时间戳单位: ") +
               QString::fromStdString(NumberText::Format(unit, "f1")) +
               QStringLiteral("us, 可配置赔率范围: ") + QString::number(freqMin) +
               QStringLiteral(" ~ ") + QString::number(freqMax) + QStringLiteral("Hz");
    }
    if (err == 1)
    {
        return QStringLiteral("频率配置超出范");
    }
    return QString::number(err);
}

QString ConfigChannelText(int err, int seq, const std::array<DATA_TYPE, 16>& types)
{
    switch (err)
    {
    case 0:
    {
        QString text = QStringLiteral("配置成功, 通道个数: ") + QString::number(seq) +
                       QStringLiteral(", 数据类型:");
        for (DATA_TYPE type : types)
        {
            text += QLatin1Char(' ') + EnumName(type);
        }
        return text;
    }
    case 1:
        return QStringLiteral("配置失败-含有非法功能码");
    case 2:
        return QStringLiteral("配置失败-监控功能码数据过多，与输出频率不匹配");
    default:
        return QStringLiteral("配置失败-丢帧 ");
    }
}

} // namespace

// ---- Requests ----

bool Motor_Driver::ParamAutoUpload(int devid, AUTOUPLOAD cmd, int p3, int p4, int p5, int p6,
                                   int p7, std::span<const std::uint16_t> codes)
{
    // Reset before the frame goes out: ParseUploadValue sets the event on the reply, and a later
    // reset could wipe out the signal of a quick one.
    Data.Trace.Event.Reset();
    const int sub = static_cast<int>(cmd);
    int control = sub;
    Payload data{};
    switch (cmd)
    {
    case AUTOUPLOAD::CONFIG_FREQ:
        PutLE16(data, 0, p3);
        PutLE16(data, 2, p4);
        PutLE32(data, 4, static_cast<std::uint32_t>(p5));
        break;
    case AUTOUPLOAD::CONFIG_CHANNEL:
    {
        // The count (minus one) has four bits, so it tells up to 16 codes; a longer list must
        // not spill into the frame number or the sub-command.
        const int count = std::clamp(p7, 0, kTraceMaxCount);
        // Bits 0-1 hold the sub-command, bits 2-3 the frame number, bits 4-7 the count minus one.
        // Six codes in the second frame (p6 = 1) add 0x04 and 0x50 to the sub-command. A count of
        // 0 gives the same bits as a count of 1.
        control = sub | (p6 & 3) << 2 | (count > 0 ? (count - 1) << 4 : 0);
        // Four 16-bit codes fill the payload. With a shorter list the remaining slots keep the
        // zeros data was initialised with.
        for (std::size_t i = 0; i < codes.size() && i < kTraceChannelsPerFrame; ++i)
        {
            PutLE16(data, 2 * i, codes[i]);
        }
        break;
    }
    default:
        break; // start, stop and unknown sub-commands carry zero data
    }
    Motor_CanFrame frame(devid, HostID.load(), CANCOM_MODE::AUTO_UPLOAD);
    // Combine packs control and payload into the raw frame; if it yields no value, the frame keeps
    // the raw form its constructor gave it.
    frame.Raw = Motor_CanFrame::Combine(devid, HostID.load(), CANCOM_MODE::AUTO_UPLOAD,
                                        control & 0xFF, data)
                    .value_or(frame.Raw);
    return PushFrame(frame);
}

// Sends the rate, then the channel codes in groups, pausing after each channel frame, so it blocks
// the caller for that time. True does not mean that the drive agreed: its verdict arrives on the
// receive thread and is read with TraceConfigAnswer or WaitTraceConfigAnswer.
bool Motor_Driver::TraceConfig(int freq, std::span<const int> codes, int needBytes)
{
    // No earlier verdict stands for this configuration, sent or not.
    Data.Trace.FreqResult.store(-1);
    // -1 stands for no answer yet. The drive's own error field has two bits, 0 to 3, so no reply
    // can be mistaken for it.
    Data.Trace.ChannelResult.store(-1);
    Data.Trace.RepliesDue.store(2);
    // ParseUploadValue discards a sample buffer that grows past this limit, so a larger
    // configuration could not deliver its samples; it is turned down before a frame is sent.
    if (needBytes > Motor_CmdTrace::kMaxSampleBytes)
    {
        Global::LogInfo(QStringLiteral("示波器配置失败! NeedBytes: ") + QString::number(needBytes) +
                            QStringLiteral(" > ") +
                            QString::number(Motor_CmdTrace::kMaxSampleBytes),
                        QStringLiteral("TraceConfig"));
        return false;
    }
    const int dev = DevID.load();
    Motor_CmdTrace& trace = Data.Trace;
    trace.NeedBytes.store(needBytes);
    // Must be stored before the first request: ParseUploadValue drops replies that do not match
    // this device.
    m_traceDev.store(dev);
    // Unused positions stay 0, which marks an empty slot; codes beyond the last position are
    // ignored.
    std::array<std::uint16_t, kTraceMaxChannels> positions{};
    for (std::size_t i = 0; i < positions.size() && i < codes.size(); ++i)
    {
        positions[i] = static_cast<std::uint16_t>(codes[i]);
    }
    const bool channels =
        std::any_of(positions.begin(), positions.end(), [](std::uint16_t c) { return c != 0; });
    // The verdict starts over before any frame goes out, so no reply can pass for this one's.
    trace.FreqResult.store(-1);
    // Without a single code no channel frame is sent, so its result is preset to success and only
    // the rate reply is awaited. Otherwise the -1 holds the answer at Pending until a channel
    // reply comes.
    trace.ChannelResult.store(channels ? -1 : 0);
    trace.RepliesDue.store(channels ? 2 : 1);
    if (!ParamAutoUpload(dev, AUTOUPLOAD::CONFIG_FREQ, freq, kTraceFrameBytes, kTraceBaud, 0,
                         kTraceMaxChannels, {}))
    {
        return false;
    }
    int frameNumber = 0;
    for (std::size_t first = 0; first < positions.size(); first += kTraceChannelsPerFrame)
    {
        // Each group is a full frame's worth, so kTraceMaxChannels has to stay a multiple of
        // kTraceChannelsPerFrame or the last span would run past the array.
        const std::span<const std::uint16_t> group(positions.data() + first,
                                                   kTraceChannelsPerFrame);
        if (std::all_of(group.begin(), group.end(), [](std::uint16_t c) { return c == 0; }))
        {
            continue;
        }
        // frameNumber advances only for groups that are sent, while the count is the length of the
        // caller's list, zeros included.
        ParamAutoUpload(dev, AUTOUPLOAD::CONFIG_CHANNEL, kTraceStartRate, kTraceFrameBytes,
                        kTraceBaud, frameNumber++, static_cast<int>(codes.size()), group);
        SleepUnlessStopped(kTraceChannelGapMs);
    }
    return true;
}

Motor_Driver::TraceAnswer Motor_Driver::TraceConfigAnswer() const
{
    const Motor_CmdTrace& trace = Data.Trace;
    const int freq = trace.FreqResult.load();
    const int channel = trace.ChannelResult.load();
    // One refusal settles the matter, even while the other reply is still due.
    if (freq > 0 || channel > 0)
    {
        return TraceAnswer::Refused;
    }
    // After a good rate reply the count falls from 2 to 1 and channel is still -1, so the answer
    // is Pending; a good channel reply brings it to 0 and Accepted. The test is <= 0 because
    // further channel replies can take the count below zero.
    return trace.RepliesDue.load() <= 0 && freq == 0 && channel == 0 ? TraceAnswer::Accepted
                                                                     : TraceAnswer::Pending;
}

Motor_Driver::TraceAnswer Motor_Driver::WaitTraceConfigAnswer(int timeoutMs)
{
    // A negative timeout counts as 0: the answer is looked at once, without sleeping.
    const std::uint64_t end = TickMs() + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
    TraceAnswer answer = TraceConfigAnswer();
    // Running out of time, or SleepUnlessStopped returning false, leaves the answer at Pending, so
    // callers must not read Pending as a refusal.
    while (answer == TraceAnswer::Pending && TickMs() < end && SleepUnlessStopped(1))
    {
        answer = TraceConfigAnswer();
    }
    return answer;
}

bool Motor_Driver::TraceProbeChannel(int code)
{
    const int dev = DevID.load();
    Motor_CmdTrace& trace = Data.Trace;
    m_traceDev.store(dev);
    // The rate stands as configured; only the channel part is asked again.
    trace.FreqResult.store(0);
    trace.ChannelResult.store(-1);
    trace.RepliesDue.store(1);
    const std::array<std::uint16_t, kTraceChannelsPerFrame> group{static_cast<std::uint16_t>(code),
                                                                  0, 0, 0};
    return ParamAutoUpload(dev, AUTOUPLOAD::CONFIG_CHANNEL, kTraceStartRate, kTraceFrameBytes,
                           kTraceBaud, 0, 1, group);
}

// Asks about the codes one at a time, because a channel reply carries one verdict for the whole
// list and does not tell which code caused it. A code whose answer times out is not listed. It can
// block for timeoutMs per code, and it overwrites the verdict of an earlier TraceConfig; the last
// channel request the drive got is then a one-code probe.
std::vector<int> Motor_Driver::RefusedTraceCodes(std::span<const int> codes, int timeoutMs)
{
    std::vector<int> refused;
    for (const int code : codes)
    {
        if (code == 0 || !Running())
        {
            continue;
        }
        if (TraceProbeChannel(code) && WaitTraceConfigAnswer(timeoutMs) == TraceAnswer::Refused)
        {
            refused.push_back(code);
        }
    }
    return refused;
}

bool Motor_Driver::TraceStart()
{
    const int dev = DevID.load();
    m_traceDev.store(dev);
    if (!ParamAutoUpload(dev, AUTOUPLOAD::AUTO_START, kTraceStartRate, kTraceFrameBytes, kTraceBaud,
                         0, kTraceMaxChannels, {}))
    {
        return false;
    }
    // Rearms the one-time log entry for data frames that arrive while no trace is running.
    m_strayTraceLogged.store(false);
    // ParseUploadValue discards sample frames until this is set.
    set_IsTrace(true);
    return true;
}

// Only sends the request. IsTrace stays set until the stop reply clears it in ParseUploadValue, so
// samples still under way are taken.
bool Motor_Driver::TraceStop()
{
    // The drive that streams is stopped, also when the current device changed meanwhile.
    const int traced = m_traceDev.load();
    // A negative m_traceDev means no drive to name, and the current one is addressed instead.
    return ParamAutoUpload(traced >= 0 ? traced : DevID.load(), AUTOUPLOAD::AUTO_STOP,
                           kTraceStartRate, kTraceFrameBytes, kTraceBaud, 0, kTraceMaxChannels, {});
}

// ---- Replies (receive thread) ----

bool Motor_Driver::ParseUploadValue(const Motor_CanFrame& frame)
{
    if (!FromAddressed(frame, m_traceDev.load()))
    {
        return false; // another drive's stream is not ours
    }
    if (frame.Data.size() < kTraceReplyBytes)
    {
        throw std::runtime_error("回复数据长度不足: " + std::to_string(frame.Data.size()) + "/8");
    }
    const Motor_ParameterSnapshot items = ParamManager().Items();
    if (!items || items->empty())
    {
        return false;
    }
    Motor_CmdTrace& trace = Data.Trace;
    const std::span<const std::uint8_t> d = frame.Data;
    const int s = frame.Aux;
    // Aux is laid out like the request's control byte, but bits 2-3 carry an error code instead of
    // the frame number. 0x12 is sub 2, error 0, sequence 1: the second frame of a sample.
    const int sub = s & 3;
    const int err = (s >> 2) & 3;
    const int seq = (s >> 4) & 0x0F;
    QString text;
    switch (sub)
    {
    case 0:
    {
        // The fourth byte is widened to unsigned before its shift, since a set top bit would
        // otherwise land in the sign bit of an int.
        const float unit = std::bit_cast<float>(static_cast<std::uint32_t>(
            d[0] | d[1] << 8 | d[2] << 16 | static_cast<std::uint32_t>(d[3]) << 24));
        trace.Unit.store(unit);
        trace.FreqMax.store(static_cast<std::uint16_t>(LE16(d, 4)));
        trace.FreqMin.store(static_cast<std::uint16_t>(LE16(d, 6)));
        trace.LastStamp.store(0);
        text = ConfigFreqText(err, unit, trace.FreqMin.load(), trace.FreqMax.load());
        // Stored after the unit and the limits, so whoever sees the accepted result finds the
        // values that came with it.
        trace.FreqResult.store(err);
        trace.RepliesDue.fetch_sub(1);
        break;
    }
    case 1:
    {
        std::array<DATA_TYPE, Motor_CmdTrace::kChannelSlots> types{};
        if (err == 0)
        {
            std::uint64_t word = 0;
            for (std::size_t i = 0; i < 8; ++i)
            {
                word |= static_cast<std::uint64_t>(d[i]) << (8 * i);
            }
            for (std::size_t i = 0; i < types.size(); ++i)
            {
                // Four bits per slot, lowest first: a first byte of 0x21 gives slot 0 type 1 and
                // slot 1 type 2. On an error ChTypes keeps its former content.
                types[i] = static_cast<DATA_TYPE>((word >> (4 * i)) & 0x0F);
            }
            trace.ChTypes.Set(types);
        }
        text = ConfigChannelText(err, seq, types);
        trace.Time.store(0.0);
        trace.ChannelResult.store(err);
        trace.RepliesDue.fetch_sub(1);
        break;
    }
    case 2:
        if (!IsTrace())
        {
            // Frames after the stop reply (or from a stream nobody started) are not samples.
            if (!m_strayTraceLogged.exchange(true))
            {
                Global::LogInfo(QStringLiteral("示波器未启动, 数据帧已丢弃"),
                                QStringLiteral("ParseUploadValue"));
            }
            return false;
        }
        if (err != 0)
        {
            return true; // a bad frame; the next sample's first frame starts clean
        }
        // Sequence 0 opens a new sample and discards whatever an incomplete one left behind.
        if (seq == 0)
        {
            trace.SampleBuf.resize(0);
        }
        trace.SampleBuf.append(reinterpret_cast<const char*>(d.data()), kTraceReplyBytes);
        if (trace.SampleBuf.size() > Motor_CmdTrace::kMaxSampleBytes)
        {
            // No configuration needs this many frames: a lost first frame or no channel list.
            trace.SampleBuf.resize(0);
            return true;
        }
        // Frames add eight bytes each, so a sample of 20 bytes is converted once the third frame
        // brings the buffer to 24.
        if (trace.SampleBuf.size() >= trace.NeedBytes.load() &&
            trace.ConvData(m_traceCodes, m_traceValues))
        {
            // The shared pointer keeps this list alive during delivery, even if another thread
            // replaces it meanwhile.
            const std::shared_ptr<const Motor_CmdTrace::ParamList> prms = trace.Prms.Get();
            DeliverSample(prms.get(), m_traceCodes, m_traceValues);
        }
        // Samples leave here and never touch Text or Event, which report only configuration and
        // stop replies.
        return true;
    default:
        // Sub 3, the stop reply. The flag falls before the event is set, so a woken waiter already
        // sees the trace as ended.
        set_IsTrace(false);
        text = err == 0 ? QStringLiteral("成功停止") : QString::number(err);
        break;
    }
    // Text goes before the event, so a waiter that wakes reads this reply's text.
    trace.Text.Set(text);
    trace.Event.Set();
    if (LogDetail())
    {
        Global::LogInfo(EnumName(static_cast<AUTOUPLOAD>(sub)) + QLatin1Char(' ') + text,
                        QStringLiteral("ParseUploadValue"));
    }
    return true;
}

// Hands one converted sample to the chart or, while recording, to the recording model instead; the
// chart gets nothing during a recording.
void Motor_Driver::DeliverSample(const Motor_CmdTrace::ParamList* prms,
                                 const std::vector<int>& codes, const std::vector<double>& values)
{
    Motor_CmdTrace& trace = Data.Trace;
    // Time is kept in thousandths of the unit the plots use: 2500 becomes 2.5.
    double t = trace.Time.load() / 1000.0;
    if (!Data.Recording.load())
    {
        // Staged by the chart model and drawn on its own thread: this never waits for the UI.
        OscPlotViewModel* plot = Data.OscPlot.get();
        // Each sample is staged by UpdateSeries, but subscribers are called only when the update
        // count is a multiple of kTraceUpdateEvery, which spares them the full sample rate.
        if (plot != nullptr && plot->UpdateSeries(prms, t, &codes, &values) &&
            plot->UpdateCount() % kTraceUpdateEvery == 0 && OnTraceUpdate.HasSubscribers())
        {
            OnTraceUpdate.Raise(true, t, codes, values);
        }
    }
    else if (OscPlotViewModel* rec = Data.RecPlot.get(); rec != nullptr)
    {
        // An empty record marks the first sample of a recording. Both the shared time and the
        // local t are reset, since t was already computed from the old time.
        if (rec->Record.RowCount() == 0)
        {
            // Every recording starts at time 0.
            trace.Time.store(0.0);
            t = 0.0;
        }
        rec->RecordData(prms, t, &values);
    }
    // Looks at the first value alone and only logs; the sample has been delivered by then.
    if (!values.empty() && std::fabs(values[0]) > kTraceSuspectValue)
    {
        Global::LogInfo(
            QStringLiteral("示波器数据错误! Buffer: ") + QString::number(trace.SampleBuf.size()) +
                QStringLiteral("bytes, NeedBytes: ") + QString::number(trace.NeedBytes.load()) +
                QStringLiteral(", ") + QString::fromStdString(NumberText::RoundTrip(values[0])),
            QStringLiteral("ParseUploadValue"));
    }
}
