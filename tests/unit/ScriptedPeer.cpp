/*
 * Plays the drive on the master side of a pseudo-terminal. A reader thread polls the master,
 * collects bytes in m_buffer, and lets Consume cut them into adapter commands and frames; each
 * frame is recorded and then passed to Answer, which may reply through Send. Test threads and the
 * optional streamer also use Send, so m_writeMutex covers both writing and the closing on unplug.
 * Stopping goes in a fixed order: streamer, reader, descriptors.
 */
#include "ScriptedPeer.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "device/engine/Motor_CanFrame.h"

namespace {
// Also bounds how long an idle reader thread takes to notice a stop or unplug request.
constexpr int kPollMs = 2;
const char kATCommand[] = "AT+AT\r\n";
// Leaves out the terminating NUL, which gives 7 bytes.
constexpr size_t kATCommandBytes = sizeof(kATCommand) - 1;

QByteArray ToBytes(const std::optional<std::vector<std::uint8_t>>& raw)
{
    if (!raw)
    {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(raw->data()),
                      static_cast<qsizetype>(raw->size()));
}
} // namespace

// If openpty fails, m_master stays -1 and no thread starts, so Valid() is false. The reader is
// started last because it uses m_master at once.
ScriptedPeer::ScriptedPeer()
{
    int master = -1;
    char name[128] = {};
    if (::openpty(&master, &m_slave, name, nullptr, nullptr) != 0)
    {
        return;
    }
    // Raw mode keeps the terminal layer from echoing or translating bytes such as CR and LF, which
    // occur in binary frames.
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    m_portName = QString::fromLocal8Bit(name);
    m_master.store(master);
    m_reader = std::thread(&ScriptedPeer::ReadLoop, this);
}

ScriptedPeer::~ScriptedPeer()
{
    // The streamer goes first because it writes to the master; the descriptors are closed once
    // both threads have ended.
    StopStream();
    m_stop.store(true);
    if (m_reader.joinable())
    {
        m_reader.join();
    }
    if (m_master.load() >= 0)
    {
        ::close(m_master.load());
    }
    if (m_slave >= 0)
    {
        ::close(m_slave);
    }
}

bool ScriptedPeer::Send(const QByteArray& bytes)
{
    // Held until the last byte is written, so that a reply and a streamed frame cannot mix on the
    // line.
    std::lock_guard lock(m_writeMutex);
    const int fd = m_master.load();
    if (fd < 0)
    {
        return false;
    }
    qsizetype written = 0;
    // write may take only part of the data or, on a full buffer, none (EAGAIN); the loop continues
    // from where it got to.
    while (written < bytes.size())
    {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n > 0)
        {
            written += n;
        }
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
        {
            return false;
        }
    }
    return true;
}

void ScriptedPeer::Unplug()
{
    StopStream();
    m_unplugRequested.store(true);
    // Returns once the reader has closed the master. Without a running reader nobody would do
    // that, hence the other two conditions.
    while (m_master.load() >= 0 && m_reader.joinable() && !m_stop.load())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ScriptedPeer::StartStream(int periodMs)
{
    // Assigning to a std::thread that is still joinable ends the process, so an earlier stream
    // must be joined first.
    StopStream();
    m_streamStop.store(false);
    m_streamer = std::thread([this, periodMs] {
        // Wraps from 255 to 0.
        std::uint8_t tag = 0;
        while (!m_streamStop.load())
        {
            Send(FeedbackFrame(DeviceId.load(), tag++));
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        }
    });
}

void ScriptedPeer::StopStream()
{
    m_streamStop.store(true);
    if (m_streamer.joinable())
    {
        m_streamer.join();
    }
}

std::vector<ScriptedPeer::Frame> ScriptedPeer::Frames() const
{
    std::lock_guard lock(m_framesMutex);
    return m_frames;
}

void ScriptedPeer::ClearFrames()
{
    std::lock_guard lock(m_framesMutex);
    m_frames.clear();
}

QByteArray ScriptedPeer::IdentityReply(int host, int dev, std::uint64_t uid)
{
    std::array<std::uint8_t, 8> data{};
    for (size_t i = 0; i < data.size(); ++i)
    {
        // Lowest byte first: 0x1122334455667788 puts 0x88 in data[0] and 0x11 in data[7].
        data[i] = static_cast<std::uint8_t>(uid >> (8 * i));
    }
    // A reply carries the addressed host in bits 0-7 and the answering drive in bits 8-15.
    return ToBytes(Motor_CanFrame::Combine(host, dev, CANCOM_MODE::DEVICE_ID, 0, data));
}

QByteArray ScriptedPeer::EmptyParamInfoSummary(int host, int dev)
{
    // Kind 9 (the summary) in the status byte; every count zero.
    constexpr int kSummaryKind = 9;
    const std::array<std::uint8_t, 8> data{};
    return ToBytes(Motor_CanFrame::Combine(host, dev, CANCOM_MODE::PARAM_INFO, kSummaryKind, data));
}

QByteArray ScriptedPeer::FeedbackFrame(int dev, std::uint8_t tag)
{
    const std::array<std::uint8_t, 8> data{tag, 0x80, 0x00, 0x80, 0x00, 0x80, 0x01, 0x2C};
    return ToBytes(Motor_CanFrame::Combine(0xFD, dev, CANCOM_MODE::FEEDBACK, 0, data));
}

void ScriptedPeer::ReadLoop()
{
    while (!m_stop.load())
    {
        const int fd = m_master.load();
        if (fd < 0)
        {
            // After an unplug the thread idles here until the destructor sets m_stop.
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        if (m_unplugRequested.load())
        {
            // Waits for a Send in progress; the next one finds -1 and returns false.
            std::lock_guard lock(m_writeMutex);
            ::close(fd);
            m_master.store(-1);
            continue;
        }
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, kPollMs) <= 0 || (pfd.revents & POLLIN) == 0)
        {
            continue;
        }
        std::array<std::uint8_t, 4096> chunk{};
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0)
        {
            m_buffer.insert(m_buffer.end(), chunk.begin(), chunk.begin() + n);
            Consume();
        }
    }
}

void ScriptedPeer::Consume()
{
    for (;;)
    {
        // Must come before the frame check, as the command also starts with "AT": read as a frame,
        // its seventh byte, LF (10), would be taken for a length over 8. A command that has
        // arrived only in part waits at the size checks below.
        if (m_buffer.size() >= kATCommandBytes &&
            std::memcmp(m_buffer.data(), kATCommand, kATCommandBytes) == 0)
        {
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + kATCommandBytes);
            m_atCommands.fetch_add(1);
            continue;
        }
        if (m_buffer.size() < 2)
        {
            return;
        }
        if (m_buffer[0] != 'A' || m_buffer[1] != 'T')
        {
            // Drops a single byte, so a frame that starts at the next one is still found.
            m_buffer.erase(m_buffer.begin());
            continue;
        }
        if (m_buffer.size() < 7)
        {
            return;
        }
        const size_t len = m_buffer[6];
        if (len > 8)
        {
            m_buffer.erase(m_buffer.begin());
            continue;
        }
        // Two header bytes, four identifier bytes, the length, the data and two closing bytes: 17
        // in all for 8 data bytes.
        const size_t total = 9 + len;
        if (m_buffer.size() < total)
        {
            return;
        }
        Frame frame;
        frame.raw.assign(m_buffer.begin(), m_buffer.begin() + total);
        const std::uint32_t w = (std::uint32_t{m_buffer[2]} << 24) |
                                (std::uint32_t{m_buffer[3]} << 16) |
                                (std::uint32_t{m_buffer[4]} << 8) | m_buffer[5];
        // The 29-bit identifier fills the upper bits of the word, and the low three are dropped.
        // Bytes 00 07 EB F8 give 0x0007EBF8 >> 3 = 0xFD7F: dev 0x7F (127), host 0xFD, aux and type
        // 0.
        const std::uint32_t id = w >> 3;
        frame.dev = static_cast<int>(id & 0xFF);
        frame.host = static_cast<int>((id >> 8) & 0xFF);
        frame.aux = static_cast<int>((id >> 16) & 0xFF);
        frame.type = static_cast<int>((id >> 24) & 0x1F);
        frame.data.assign(m_buffer.begin() + 7, m_buffer.begin() + 7 + len);
        frame.at = Clock::now();
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + total);
        {
            // Recorded before answering, so a test that has received the reply also finds the
            // request in Frames().
            std::lock_guard lock(m_framesMutex);
            m_frames.push_back(frame);
        }
        Answer(frame);
    }
}

void ScriptedPeer::Answer(const Frame& frame)
{
    if (frame.dev != DeviceId.load())
    {
        return;
    }
    // With AnswerParamInfo off, such a request falls through to the type check below and gets no
    // reply.
    if (frame.type == static_cast<int>(CANCOM_MODE::PARAM_INFO) && AnswerParamInfo.load())
    {
        Send(EmptyParamInfoSummary(frame.host, frame.dev));
        return;
    }
    if (frame.type != static_cast<int>(CANCOM_MODE::DEVICE_ID))
    {
        return;
    }
    // Each host has its own switch; a request from any other host stays unanswered.
    const bool answer =
        (frame.host == 0xFE && AnswerAlt.load()) || (frame.host == 0xFD && AnswerHost.load());
    if (answer)
    {
        Send(IdentityReply(frame.host, frame.dev, Uid.load()));
    }
}
