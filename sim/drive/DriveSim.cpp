// DriveSim: the simulator's life (Start, Stop, Unplug), its state for callers (drives, log,
// counters, waits) and the I/O thread's loop. The line in and the requests' answers are in
// DriveSim_Input.cpp, the line out in DriveSim_Output.cpp, the stream and trace frames in
// DriveSim_Stream.cpp.
#include "drive/DriveSim.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "drive/DriveSim_Private.h"

namespace drivesim {

namespace {

// The I/O thread looks at its stop flags at least this often even without any wake-up.
constexpr auto kIdlePoll = std::chrono::milliseconds(100);
// On a paced line, a moment closer than this is watched rather than slept towards: a wake-up
// comes tens of microseconds late on a virtual machine, which would be charged as line time.
constexpr auto kPaceWatchBelow = std::chrono::microseconds(60);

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
