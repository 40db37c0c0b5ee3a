// DriveSim: the line in. The bytes read from the pseudo-terminal, delivered at the line's pace
// when paced, are cut into the adapter's switch command and serial frames; each frame is logged
// and answered by the drive it addresses.
#include "drive/DriveSim.h"

#include <algorithm>
#include <unistd.h>

#include "device/engine/Motor_CanFrame.h"
#include "drive/DriveReplies.h"
#include "drive/DriveSim_Private.h"
#include "drive/SimParamInfo.h"

namespace drivesim {

namespace {

constexpr std::size_t kReadChunkBytes = 4096;
constexpr std::size_t kHeaderBytes = 7; // "AT", W, n
// A whole frame with 8 data bytes: the unit in which the paced line hands requests over.
constexpr std::size_t kLineFrameBytes = 17;
constexpr std::size_t kTrailerBytes = 2;

enum class Candidate
{
    NotAFrame,
    Frame,
    Incomplete,
};

// The serial frame that would start at the front of [in] bytes (as the adapter frames it).
Candidate ExamineFrame(std::span<const std::uint8_t> bytes, std::size_t& frameBytes)
{
    const std::size_t size = bytes.size();
    if (size >= 1 && bytes[0] != 'A')
    {
        return Candidate::NotAFrame;
    }
    if (size >= 2 && bytes[1] != 'T')
    {
        return Candidate::NotAFrame;
    }
    if (size >= 6 && (bytes[5] & 0x03) != 0)
    {
        return Candidate::NotAFrame;
    }
    if (size < kHeaderBytes)
    {
        return Candidate::Incomplete;
    }
    const std::size_t n = bytes[6];
    if (n > Motor_CanFrame::kMaxDataBytes)
    {
        return Candidate::NotAFrame;
    }
    const std::size_t total = kHeaderBytes + n + kTrailerBytes;
    if (size < total)
    {
        return Candidate::Incomplete;
    }
    if (bytes[total - 2] != 0x0D || bytes[total - 1] != 0x0A)
    {
        return Candidate::NotAFrame;
    }
    frameBytes = total;
    return Candidate::Frame;
}

bool IsSwitchPrefix(std::span<const std::uint8_t> bytes)
{
    const std::string_view command = DriveSim::kAtSwitch;
    return bytes.size() < command.size() &&
           std::equal(bytes.begin(), bytes.end(), command.begin(),
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

bool StartsWithSwitch(std::span<const std::uint8_t> bytes)
{
    const std::string_view command = DriveSim::kAtSwitch;
    return bytes.size() >= command.size() &&
           std::equal(command.begin(), command.end(), bytes.begin(),
                      [](char c, std::uint8_t b) { return b == static_cast<std::uint8_t>(c); });
}

} // namespace

void DriveSim::ReadInput()
{
    std::uint8_t buffer[kReadChunkBytes];
    bool arrived = false;
    for (;;)
    {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        // Read after the read: this thread may have waited long after the poll woke it, and
        // bytes written meanwhile must not be stamped as arrived before they were sent.
        const Clock::time_point now = Clock::now();
        if (n > 0)
        {
            arrived = true;
            if (!m_options.PaceLineRate)
            {
                m_input.insert(m_input.end(), buffer, buffer + n);
                ProcessInput(now);
                continue;
            }
            // The line carries the request at 10 bits a byte: each frame's worth of bytes is
            // taken in once its last byte would have arrived, as a real adapter delivers it.
            for (ssize_t at = 0; at < n;)
            {
                const ssize_t take =
                    std::min<ssize_t>(n - at, static_cast<ssize_t>(kLineFrameBytes));
                m_inLineFreeAt =
                    std::max(m_inLineFreeAt, now) + LineTime(static_cast<std::size_t>(take));
                m_incoming.push_back({{buffer + at, buffer + at + take}, m_inLineFreeAt});
                at += take;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        {
            SetError(ErrnoText("read"));
            std::this_thread::sleep_for(kErrorPause);
        }
        break;
    }
    if (m_options.PaceLineRate && arrived)
    {
        TakeDueInput(Clock::now());
    }
}

Clock::duration DriveSim::LineTime(std::size_t bytes) const
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10 * 1000000000LL /
                                    m_options.LineBaud);
}

Clock::time_point DriveSim::TakeDueInput(Clock::time_point now)
{
    bool taken = false;
    Clock::time_point arrived{};
    while (!m_incoming.empty() && m_incoming.front().DueAt <= now)
    {
        const std::vector<std::uint8_t>& bytes = m_incoming.front().Bytes;
        m_input.insert(m_input.end(), bytes.begin(), bytes.end());
        arrived = m_incoming.front().DueAt;
        m_incoming.pop_front();
        taken = true;
    }
    if (taken)
    {
        // The drive has the request when its last byte is off the line, however late this
        // thread woke: its reply leaves from then.
        ProcessInput(arrived);
    }
    return m_incoming.empty() ? Clock::time_point::max() : m_incoming.front().DueAt;
}

void DriveSim::ProcessInput(Clock::time_point now)
{
    std::size_t pos = 0;
    std::uint64_t skipped = 0;
    while (pos < m_input.size())
    {
        const std::span<const std::uint8_t> rest(m_input.data() + pos, m_input.size() - pos);
        if (StartsWithSwitch(rest))
        {
            Received entry;
            entry.What = Received::Kind::AtSwitch;
            entry.Time = now;
            entry.Raw.assign(rest.begin(), rest.begin() + kAtSwitch.size());
            Log(std::move(entry));
            {
                std::lock_guard lock(m_mutex);
                ++m_counters.AtSwitches;
            }
            m_atMode = true;
            // The adapter answers at once, whatever its drives do.
            Enqueue({kAtAnswer.begin(), kAtAnswer.end()}, now, false);
            pos += kAtSwitch.size();
            continue;
        }
        if (IsSwitchPrefix(rest))
        {
            break; // wait for the rest of the command
        }
        std::size_t frameBytes = 0;
        const Candidate candidate =
            m_atMode ? ExamineFrame(rest, frameBytes) : Candidate::NotAFrame;
        if (candidate == Candidate::Incomplete)
        {
            break;
        }
        if (candidate == Candidate::Frame)
        {
            HandleFrame(rest.first(frameBytes), now);
            pos += frameBytes;
            continue;
        }
        ++skipped;
        ++pos;
    }
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(pos));
    if (skipped != 0)
    {
        std::lock_guard lock(m_mutex);
        m_counters.BytesSkipped += skipped;
    }
}

void DriveSim::HandleFrame(std::span<const std::uint8_t> raw, Clock::time_point now)
{
    // Decoded as the addressed drive sees it: its own id in bits 0-7.
    Motor_CanFrame frame;
    frame.Swapped = false;
    if (!frame.Parse(raw))
    {
        std::lock_guard lock(m_mutex);
        m_counters.BytesSkipped += raw.size();
        return;
    }
    Received entry;
    entry.What = Received::Kind::Frame;
    entry.Time = now;
    entry.Raw.assign(raw.begin(), raw.end());
    entry.DeviceId = frame.DevID;
    entry.HostId = frame.HostID;
    entry.Aux = frame.Aux;
    entry.Type = frame.Type;
    entry.Data = frame.Data;
    Log(std::move(entry));

    std::vector<Reply> replies;
    Clock::duration replyStep = Clock::duration::zero();
    {
        std::lock_guard lock(m_mutex);
        ++m_counters.FramesReceived;
        if (m_silent)
        {
            return;
        }
        const auto motor = std::find_if(m_motors.begin(), m_motors.end(), [&](const SimMotor& m) {
            return m.DeviceId == frame.DevID;
        });
        if (motor == m_motors.end())
        {
            ++m_counters.FramesUnaddressed;
            return;
        }
        if (motor->Silent)
        {
            return;
        }
        const auto type = static_cast<CANCOM_MODE>(frame.Type);
        const RequestHandler handler = FindHandler(type);
        if (handler == nullptr && type != CANCOM_MODE::AUTO_UPLOAD &&
            type != CANCOM_MODE::PARAM_INFO)
        {
            ++m_counters.FramesUnanswered;
            return;
        }
        const Request request{frame.DevID, frame.HostID, frame.Aux, type, frame.Data};
        // The motor has moved on since the last request: every answer reports it as it is now.
        motor->Advance(now);
        // The trace and the parameter-information upload keep per-drive state of their own.
        if (type == CANCOM_MODE::AUTO_UPLOAD)
        {
            replies = m_traces[motor->DeviceId].Handle(*motor, request, now);
        }
        else if (type == CANCOM_MODE::PARAM_INFO)
        {
            if (!m_options.ParamInfoUpload)
            {
                ++m_counters.FramesUnanswered;
                return;
            }
            replies = AnswerParamInfo(*motor, request, m_options.ParamInfoDropFrame);
        }
        else
        {
            replies = handler(*motor, request);
        }
        if (type == CANCOM_MODE::ENCODER_CAL)
        {
            replyStep = m_options.CalStepTime;
        }
        m_counters.RepliesQueued += replies.size();
    }
    Clock::time_point readyAt = now + m_options.ReplyDelay;
    for (Reply& reply : replies)
    {
        Enqueue(std::move(reply), readyAt, true);
        readyAt += replyStep;
    }
}

} // namespace drivesim
