// DriveSim: the frames the simulator sends on its own once the adapter is switched: the stream
// (feedback or numbered frames) and every drive's trace samples.
#include "drive/DriveSim.h"

#include <algorithm>

#include "drive/DriveReplies.h"
#include "drive/DriveSim_Private.h"
#include "drive/NumberedFrame.h"

namespace drivesim {

void DriveSim::StartStream(const StreamOptions& stream)
{
    {
        std::lock_guard lock(m_mutex);
        m_stream = stream;
        m_streamNumber = 0;
        m_streamMade = 0;
        ++m_streamGeneration;
    }
    Wake();
}

std::uint64_t DriveSim::StopStream()
{
    std::lock_guard lock(m_mutex);
    m_stream.Kind = StreamKind::None;
    return m_streamMade;
}

void DriveSim::MakeStreamFrame(Clock::time_point now)
{
    if (!m_atMode || m_out.size() >= kStreamBacklog || now < m_nextStreamAt)
    {
        return;
    }
    std::vector<std::uint8_t> bytes;
    std::chrono::microseconds interval{0};
    {
        std::lock_guard lock(m_mutex);
        if (m_stream.Kind == StreamKind::None || m_motors.empty())
        {
            return;
        }
        auto motor = std::find_if(m_motors.begin(), m_motors.end(), [&](const SimMotor& m) {
            return m.DeviceId == m_stream.DeviceId;
        });
        if (motor == m_motors.end())
        {
            motor = m_motors.begin();
        }
        if (m_streamGeneration != m_streamSeen)
        {
            // A new stream starts now, not at some earlier time that pacing would catch up on.
            m_streamSeen = m_streamGeneration;
            m_nextStreamAt = now;
        }
        if (m_stream.Kind != StreamKind::Numbered)
        {
            // A streamed feedback frame reports the motor as it is at the frame's time.
            motor->Advance(m_nextStreamAt);
        }
        bytes = m_stream.Kind == StreamKind::Numbered
                    ? MakeNumberedFrame(m_streamNumber++, motor->DeviceId, m_stream.HostId)
                    : FeedbackFrame(*motor, m_stream.HostId);
        interval = m_stream.Interval;
        ++m_streamMade;
        ++m_counters.StreamFramesQueued;
        // In the same hold as the decision to make the frame: whoever stops the stream and then
        // waits for the output to drain waits for this frame too, not only for those before it.
        m_outputEmpty = false;
    }
    // A stream frame is due at its scheduled time, not when this thread got round to making it,
    // so a late pass is caught up instead of stretching the stream.
    const Clock::time_point readyAt = m_nextStreamAt;
    Enqueue(std::move(bytes), readyAt, true);
    m_nextStreamAt = std::max(readyAt + interval, now - kMaxLineCatchUp);
}

// ---- Trace ----

namespace {

// Trace samples are made only while fewer than this many items wait to be written; the rest stay
// due and are made (with their own times) once the output has drained.
constexpr std::size_t kTraceBacklog = 4096;
constexpr std::size_t kTraceSamplesPerPass = 64;

} // namespace

void DriveSim::MakeTraceFrames(Clock::time_point now)
{
    if (!m_atMode || m_out.size() >= kTraceBacklog)
    {
        return;
    }
    std::vector<std::pair<Reply, Clock::time_point>> frames;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, trace] : m_traces)
        {
            // The binding is captured through a copy: clang 14, which the sanitizer build uses,
            // cannot capture a structured binding itself.
            const auto motor =
                std::find_if(m_motors.begin(), m_motors.end(),
                             [id = id](const SimMotor& m) { return m.DeviceId == id; });
            if (motor == m_motors.end() || m_silent)
            {
                continue;
            }
            const std::uint64_t before = trace.SamplesMade();
            trace.MakeDue(*motor, now, kTraceSamplesPerPass, frames);
            m_counters.TraceSamples += trace.SamplesMade() - before;
        }
    }
    for (auto& [bytes, due] : frames)
    {
        Enqueue(std::move(bytes), due, true);
    }
}

std::optional<Clock::time_point> DriveSim::NextTraceDue() const
{
    std::lock_guard lock(m_mutex);
    std::optional<Clock::time_point> next;
    for (const auto& [id, trace] : m_traces)
    {
        const std::optional<Clock::time_point> due = trace.NextDue();
        if (due && (!next || *due < *next))
        {
            next = due;
        }
    }
    return next;
}

} // namespace drivesim
