#include "drive/FrameAssembler.h"

#include <algorithm>

#include "device/engine/Motor_CanFrame.h"

namespace drivesim {

std::vector<std::vector<std::uint8_t>> FrameAssembler::Feed(std::span<const std::uint8_t> bytes)
{
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    std::vector<std::vector<std::uint8_t>> frames = Motor_CanFrame::UnPackAT(m_buffer);
    // UnPackAT scans left to right and takes the first frame it finds, so each frame is the
    // first match of its bytes after the previous one; what lies between is garbage.
    std::size_t pos = 0;
    for (const std::vector<std::uint8_t>& frame : frames)
    {
        const auto from = m_buffer.begin() + static_cast<std::ptrdiff_t>(pos);
        const auto at = std::search(from, m_buffer.end(), frame.begin(), frame.end());
        const auto start = static_cast<std::size_t>(at - m_buffer.begin());
        if (start > pos || m_burstOpen)
        {
            ++m_garbageBursts;
            m_garbageBytes += start - pos;
            m_burstOpen = false;
        }
        pos = start + frame.size();
    }
    // Everything after the last frame is read again with the next bytes: a cut-off frame, or
    // garbage that the next read shows to be garbage.
    if (m_buffer.size() - pos > kMaxCarryBytes)
    {
        const std::size_t drop = m_buffer.size() - pos - kMaxCarryBytes;
        m_garbageBytes += drop;
        m_burstOpen = true;
        pos += drop;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(pos));
    return frames;
}

} // namespace drivesim
