#include "drive/DriveSim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "device/engine/Motor_CanFrame.h"
#include "drive/DriveReplies.h"
#include "drive/NumberedFrame.h"
#include "drive/SimParamInfo.h"

namespace drivesim {

namespace {

constexpr std::size_t kReadChunkBytes = 4096;
// Unpaced, unsplit output goes out in writes of at most this size.
constexpr std::size_t kMaxWriteBytes = 4096;
// The I/O thread looks at its stop flags at least this often even without any wake-up.
constexpr auto kIdlePoll = std::chrono::milliseconds(100);
// After an unexpected error on the pseudo-terminal the loop pauses this long instead of spinning.
constexpr auto kErrorPause = std::chrono::milliseconds(10);
// On a paced line, a moment closer than this is watched rather than slept towards: a wake-up
// comes tens of microseconds late on a virtual machine, which would be charged as line time.
constexpr auto kPaceWatchBelow = std::chrono::microseconds(60);
// Stream frames are made only while fewer than this many items wait to be written, so the
// output's pace (not the stream) sets the rate.
constexpr std::size_t kStreamBacklog = 2;
// Paced output that fell behind (this thread woke late on a busy machine) catches up on at most
// this much, as a real adapter hands over what it buffered meanwhile; the line itself never
// pauses for the simulator's lateness. A longer lag is lost, as an idle line.
constexpr auto kMaxLineCatchUp = std::chrono::milliseconds(20);
constexpr std::size_t kHeaderBytes = 7; // "AT", W, n
// A whole frame with 8 data bytes: the unit in which the paced line hands requests over.
constexpr std::size_t kLineFrameBytes = 17;
constexpr std::size_t kTrailerBytes = 2;

std::string ErrnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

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

timespec ToTimespec(Clock::duration d)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
    {
        ::close(fd);
        fd = -1;
    }
}

std::vector<SimMotor> MakeMotors(const Options& options, const std::optional<SimParamTable>& table)
{
    std::vector<SimMotor> motors;
    for (const DriveSpec& drive : options.Drives)
    {
        SimMotor motor;
        motor.DeviceId = drive.DeviceId;
        motor.Uid = drive.Uid != 0 ? drive.Uid : DefaultUid(drive.DeviceId);
        motor.Silent = drive.Silent;
        motor.RefuseWrites = drive.RefuseWrites;
        motor.WarnWord = options.WarnWord;
        motor.FaultWord = options.FaultWord;
        if (table)
        {
            motor.Params = *table;
        }
        motors.push_back(motor);
    }
    return motors;
}

std::optional<SimParamTable> LoadTable(const Options& options, std::string& error)
{
    return SimParamTable::Load(
        options.ParamSource.empty() ? DefaultParamSource() : options.ParamSource, error);
}

} // namespace

std::string DefaultParamSource()
{
    return VANTRIQ_DRIVESIM_PARAMS;
}

DriveSim::DriveSim(Options options)
    : m_options(std::move(options)), m_table(LoadTable(m_options, m_tableError)),
      m_random(m_options.Seed), m_silent(m_options.Silent),
      m_motors(MakeMotors(m_options, m_table)), m_stream(m_options.Stream)
{}

DriveSim::~DriveSim()
{
    Stop();
}

std::string DriveSim::Start()
{
    Stop();
    m_input.clear();
    m_incoming.clear();
    m_inLineFreeAt = {};
    m_out.clear();
    m_headOffset = 0;
    m_chunkBytes = 0;
    m_lineFreeAt = {};
    m_random.seed(m_options.Seed);
    m_atMode = !m_options.RequireAtSwitch;
    m_nextStreamAt = {};
    m_streamSeen = 0;
    m_stop = false;
    m_unplug = false;
    {
        std::lock_guard lock(m_mutex);
        m_motors = MakeMotors(m_options, m_table);
        m_traces.clear();
        m_outputEmpty = true;
        m_slavePath.clear();
        m_lastError.clear();
    }
    if (!m_table)
    {
        SetError("cannot load the parameter table: " + m_tableError);
        return {};
    }

    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
    {
        SetError(ErrnoText("posix_openpt"));
        return {};
    }
    char name[256] = {};
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0)
    {
        SetError(ErrnoText("cannot unlock the pseudo-terminal"));
        CloseDevice();
        return {};
    }
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_master, F_SETFL, O_NONBLOCK);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0)
    {
        SetError(ErrnoText("cannot open the pseudo-terminal's slave"));
        CloseDevice();
        return {};
    }
    // Raw from the start: with the default echo, everything the simulator writes before the
    // client has opened the port would come straight back to it.
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B921600);
    int wake[2] = {-1, -1};
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0 || ::pipe(wake) != 0)
    {
        SetError(ErrnoText("cannot set up the pseudo-terminal"));
        CloseDevice();
        return {};
    }
    for (int end : wake)
    {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
    {
        std::lock_guard lock(m_mutex);
        m_wakeRead = wake[0];
        m_wakeWrite = wake[1];
        m_slavePath = name;
    }
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return name;
}

void DriveSim::Stop()
{
    m_stop = true;
    Wake();
    if (m_thread.joinable())
    {
        m_thread.join();
    }
    CloseDevice();
    std::lock_guard lock(m_mutex);
    CloseFd(m_wakeRead);
    CloseFd(m_wakeWrite);
    m_running = false;
    m_changed.notify_all();
}

void DriveSim::Unplug()
{
    m_unplug = true;
    Wake();
    std::unique_lock lock(m_mutex);
    // The I/O thread closes the device on its next pass; wake-ups come within kIdlePoll anyway.
    m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return !m_running; });
}

bool DriveSim::IsRunning() const
{
    return m_running;
}

std::string DriveSim::SlavePath() const
{
    std::lock_guard lock(m_mutex);
    return m_slavePath;
}

std::string DriveSim::LastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

void DriveSim::SetSilent(bool silent)
{
    m_silent = silent;
}

bool DriveSim::SetFaults(int deviceId, std::uint8_t faultFlags)
{
    std::lock_guard lock(m_mutex);
    for (SimMotor& motor : m_motors)
    {
        if (motor.DeviceId == deviceId)
        {
            motor.FaultFlags = faultFlags;
            return true;
        }
    }
    return false;
}

std::optional<SimMotor> DriveSim::Motor(int deviceId) const
{
    std::lock_guard lock(m_mutex);
    for (const SimMotor& motor : m_motors)
    {
        if (motor.DeviceId == deviceId)
        {
            return motor;
        }
    }
    return std::nullopt;
}

bool DriveSim::UpdateMotor(int deviceId, const std::function<void(SimMotor&)>& change)
{
    std::lock_guard lock(m_mutex);
    for (SimMotor& motor : m_motors)
    {
        if (motor.DeviceId == deviceId)
        {
            change(motor);
            return true;
        }
    }
    return false;
}

// ---- Firmware-update receiver ----

std::optional<std::vector<std::uint8_t>> DriveSim::OtaImage(int deviceId) const
{
    std::lock_guard lock(m_mutex);
    for (const SimMotor& motor : m_motors)
    {
        if (motor.DeviceId == deviceId)
        {
            return motor.Ota.Image();
        }
    }
    return std::nullopt;
}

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

void DriveSim::SendRaw(std::vector<std::uint8_t> bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_rawInbox.push_back(std::move(bytes));
        m_outputEmpty = false;
    }
    Wake();
}

std::uint64_t DriveSim::StopStream()
{
    std::lock_guard lock(m_mutex);
    m_stream.Kind = StreamKind::None;
    return m_streamMade;
}

bool DriveSim::WaitOutputDrained(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_outputEmpty; });
}

bool DriveSim::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
}

std::vector<Received> DriveSim::ReceivedLog() const
{
    std::lock_guard lock(m_mutex);
    return {m_received.begin(), m_received.end()};
}

void DriveSim::ClearReceived()
{
    std::lock_guard lock(m_mutex);
    m_received.clear();
}

Counters DriveSim::GetCounters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

void DriveSim::Run()
{
#if defined(__linux__)
    // The paced line's moments are a fraction of a millisecond apart: the waits end when the
    // line time is over, not up to the default 50 microseconds of timer slack later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    while (!m_stop)
    {
        if (m_unplug)
        {
            CloseDevice();
            break;
        }
        const Clock::time_point now = Clock::now();
        const Clock::time_point inputDue = TakeDueInput(now);
        TakeRawInbox(now);
        MakeStreamFrame(now);
        MakeTraceFrames(now);
        bool blocked = false;
        Clock::time_point due = std::min(WriteDue(now, blocked), inputDue);
        if (const std::optional<Clock::time_point> traceDue = NextTraceDue())
        {
            due = std::min(due, *traceDue);
        }
        bool streaming = false;
        {
            std::lock_guard lock(m_mutex);
            streaming = m_stream.Kind != StreamKind::None;
        }
        if (streaming && m_atMode && m_out.size() < kStreamBacklog)
        {
            due = std::min(due, m_nextStreamAt);
        }
        const Clock::time_point after = Clock::now();
        const Clock::duration wait =
            std::clamp<Clock::duration>(due == Clock::time_point::max() ? kIdlePoll : due - after,
                                        Clock::duration::zero(), kIdlePoll);
        const Clock::duration sleep =
            m_options.PaceLineRate && wait <= kPaceWatchBelow ? Clock::duration::zero() : wait;
        pollfd fds[2] = {
            {m_master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0},
            {m_wakeRead, POLLIN, 0},
        };
        const timespec ts = ToTimespec(sleep);
        if (::ppoll(fds, 2, &ts, nullptr) < 0 && errno != EINTR)
        {
            SetError(ErrnoText("ppoll"));
            std::this_thread::sleep_for(kErrorPause);
            continue;
        }
        if (fds[1].revents != 0)
        {
            char drain[64];
            while (::read(m_wakeRead, drain, sizeof drain) > 0)
            {}
        }
        if ((fds[0].revents & POLLIN) != 0)
        {
            ReadInput();
        }
        else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        {
            // The simulator holds the slave open, so this should not happen; never spin on it.
            SetError("the pseudo-terminal reports a hang-up");
            std::this_thread::sleep_for(kErrorPause);
        }
    }
    m_running = false;
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
}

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

void DriveSim::TakeRawInbox(Clock::time_point now)
{
    std::vector<std::vector<std::uint8_t>> raw;
    {
        std::lock_guard lock(m_mutex);
        raw.swap(m_rawInbox);
    }
    for (std::vector<std::uint8_t>& bytes : raw)
    {
        m_out.push_back(Outgoing{std::move(bytes), now, false});
    }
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

std::size_t DriveSim::NextChunkBytes()
{
    if (m_chunkBytes == 0)
    {
        m_chunkBytes = std::uniform_int_distribution<std::size_t>(1, kMaxSplitWriteBytes)(m_random);
    }
    return m_chunkBytes;
}

Clock::time_point DriveSim::WriteDue(Clock::time_point now, bool& blocked)
{
    while (!m_out.empty())
    {
        const Outgoing& head = m_out.front();
        if (head.ReadyAt > now)
        {
            return head.ReadyAt;
        }
        const std::size_t want = m_options.SplitWrites    ? NextChunkBytes()
                                 : m_options.PaceLineRate ? head.Bytes.size() - m_headOffset
                                                          : kMaxWriteBytes;
        std::vector<std::uint8_t> chunk;
        chunk.reserve(want);
        std::size_t offset = m_headOffset;
        for (auto it = m_out.begin();
             it != m_out.end() && chunk.size() < want && it->ReadyAt <= now; ++it, offset = 0)
        {
            const std::size_t take = std::min(want - chunk.size(), it->Bytes.size() - offset);
            const auto first = it->Bytes.begin() + static_cast<std::ptrdiff_t>(offset);
            chunk.insert(chunk.end(), first, first + static_cast<std::ptrdiff_t>(take));
        }
        Clock::time_point lineDone{};
        if (m_options.PaceLineRate)
        {
            // The bytes reach the client once the line has carried them: 10 bits a byte.
            const Clock::time_point start =
                std::max({m_lineFreeAt, head.ReadyAt, now - kMaxLineCatchUp});
            lineDone = start + std::chrono::nanoseconds(static_cast<std::int64_t>(chunk.size()) *
                                                        10 * 1000000000LL / m_options.LineBaud);
            if (lineDone > now)
            {
                return lineDone;
            }
        }
        const ssize_t n = ::write(m_master, chunk.data(), chunk.size());
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                blocked = true;
                return Clock::time_point::max();
            }
            SetError(ErrnoText("write"));
            return now + kErrorPause;
        }
        const auto written = static_cast<std::size_t>(n);
        if (m_options.PaceLineRate)
        {
            m_lineFreeAt = std::max({m_lineFreeAt, head.ReadyAt, now - kMaxLineCatchUp}) +
                           std::chrono::nanoseconds(static_cast<std::int64_t>(written) * 10 *
                                                    1000000000LL / m_options.LineBaud);
        }
        // Take the written bytes off the queue.
        std::uint64_t framesDone = 0;
        std::size_t left = written;
        while (left > 0)
        {
            Outgoing& item = m_out.front();
            const std::size_t take = std::min(left, item.Bytes.size() - m_headOffset);
            m_headOffset += take;
            left -= take;
            if (m_headOffset == item.Bytes.size())
            {
                framesDone += item.IsFrame ? 1 : 0;
                m_out.pop_front();
                m_headOffset = 0;
            }
        }
        m_chunkBytes = m_options.SplitWrites && written < chunk.size() ? chunk.size() - written : 0;
        {
            std::lock_guard lock(m_mutex);
            ++m_counters.Writes;
            m_counters.BytesWritten += written;
            m_counters.FramesWritten += framesDone;
            if (m_headOffset != 0 && m_out.front().IsFrame)
            {
                ++m_counters.CutWrites;
            }
        }
        if (written < chunk.size())
        {
            blocked = true;
            return Clock::time_point::max();
        }
    }
    std::lock_guard lock(m_mutex);
    if (!m_outputEmpty && m_rawInbox.empty())
    {
        m_outputEmpty = true;
        m_changed.notify_all();
    }
    return Clock::time_point::max();
}

void DriveSim::Enqueue(std::vector<std::uint8_t> bytes, Clock::time_point readyAt, bool isFrame)
{
    std::uint64_t garbageBytes = 0;
    bool garbled = false;
    if (isFrame && m_options.GarbageRate > 0.0)
    {
        // Bursts before frames, as often as gives the asked share of garbage in the output.
        const double share = std::min(m_options.GarbageRate, 0.5);
        const double meanBurst = (1.0 + static_cast<double>(kMaxGarbageBurstBytes)) / 2.0;
        const double chance =
            std::min(1.0, share / (1.0 - share) * static_cast<double>(bytes.size()) / meanBurst);
        if (std::bernoulli_distribution(chance)(m_random))
        {
            std::vector<std::uint8_t> garbage(
                std::uniform_int_distribution<std::size_t>(1, kMaxGarbageBurstBytes)(m_random));
            std::uniform_int_distribution<int> byte(0, 255);
            for (std::uint8_t& b : garbage)
            {
                b = static_cast<std::uint8_t>(byte(m_random));
            }
            garbageBytes = garbage.size();
            m_out.push_back(Outgoing{std::move(garbage), readyAt, false});
        }
    }
    if (isFrame && !bytes.empty() && m_options.GarbleRate > 0.0 &&
        std::bernoulli_distribution(std::min(m_options.GarbleRate, 1.0))(m_random))
    {
        const std::size_t at =
            std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(m_random);
        bytes[at] ^=
            static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(m_random));
        garbled = true;
    }
    m_out.push_back(Outgoing{std::move(bytes), readyAt, isFrame});
    std::lock_guard lock(m_mutex);
    m_outputEmpty = false;
    if (garbageBytes != 0)
    {
        ++m_counters.GarbageBursts;
        m_counters.GarbageBytes += garbageBytes;
    }
    if (garbled)
    {
        ++m_counters.FramesGarbled;
    }
}

void DriveSim::Log(Received entry)
{
    std::lock_guard lock(m_mutex);
    m_received.push_back(std::move(entry));
    if (m_received.size() > kMaxReceivedLog)
    {
        m_received.pop_front();
        ++m_counters.ReceivedDropped;
    }
    m_changed.notify_all();
}

void DriveSim::Wake()
{
    std::lock_guard lock(m_mutex);
    if (m_wakeWrite >= 0)
    {
        // A full pipe is already a pending wake-up, so a failed write loses nothing.
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(m_wakeWrite, &byte, 1);
    }
}

void DriveSim::CloseDevice()
{
    CloseFd(m_slave);
    CloseFd(m_master);
}

void DriveSim::SetError(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_lastError = text;
}

} // namespace drivesim
