// DriveSim: the line out. Replies, the adapter's answer, garbage and raw bytes wait in m_out
// until due; WriteDue writes them split and paced as the options say, Enqueue adds the garbage
// and garbles on the way in.
#include "drive/DriveSim.h"

#include <algorithm>
#include <unistd.h>

#include "drive/DriveSim_Private.h"

namespace drivesim {

namespace {

// Unpaced, unsplit output goes out in writes of at most this size.
constexpr std::size_t kMaxWriteBytes = 4096;

} // namespace

void DriveSim::SendRaw(std::vector<std::uint8_t> bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_rawInbox.push_back(std::move(bytes));
        m_outputEmpty = false;
    }
    Wake();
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

} // namespace drivesim
