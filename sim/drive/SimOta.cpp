#include "drive/SimOta.h"

#include <algorithm>

namespace drivesim {

namespace {

std::uint32_t LE32(std::span<const std::uint8_t> data, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && at + i < data.size(); ++i)
    {
        value |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
    }
    return value;
}

constexpr std::size_t kPacketBytes = 8;

} // namespace

std::optional<SimOta::Answer> SimOta::Handle(CANCOM_MODE type, int idByte1, int aux,
                                             std::span<const std::uint8_t> data, std::uint64_t uid)
{
    if (type == CANCOM_MODE::OTA_START)
    {
        return Start(idByte1, data, uid);
    }
    if (!m_started || m_silent)
    {
        return std::nullopt;
    }
    std::optional<Answer> answer;
    switch (type)
    {
    case CANCOM_MODE::OTA_INFO:
        answer = Info(data);
        break;
    case CANCOM_MODE::OTA_DATA:
        answer = Packet(idByte1 | (aux << 8), data);
        break;
    case CANCOM_MODE::OTA_END:
        answer = End(data);
        break;
    default:
        break;
    }
    if (answer && Options.OldFirmware)
    {
        answer->Type = CANCOM_MODE::FEEDBACK;
    }
    return answer;
}

SimOta::Answer SimOta::Reply(CANCOM_MODE type, int status, std::uint32_t first,
                             std::uint32_t second) const
{
    Answer answer;
    answer.Type = type;
    answer.HostId = m_hostId;
    answer.Status = status;
    for (std::size_t i = 0; i < 4; ++i)
    {
        answer.Data[i] = static_cast<std::uint8_t>(first >> (8 * i));
        answer.Data[4 + i] = static_cast<std::uint8_t>(second >> (8 * i));
    }
    return answer;
}

std::optional<SimOta::Answer> SimOta::Start(int host, std::span<const std::uint8_t> data,
                                            std::uint64_t uid)
{
    std::uint64_t asked = 0;
    for (std::size_t i = 0; i < 8 && i < data.size(); ++i)
    {
        asked |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    }
    // A start for another drive's unique id, or one this drive refuses, goes unanswered.
    if (data.size() < 8 || asked != uid || Options.Refuse == SimOtaOptions::Refusal::Start)
    {
        return std::nullopt;
    }
    m_started = true;
    m_informed = false;
    m_silent = false;
    m_hostId = host;
    m_expected = 0;
    m_failuresSent = 0;
    m_repliesLost.clear();
    m_buffer.clear();
    ++m_counters.Starts;
    Answer answer = Reply(CANCOM_MODE::OTA_START, 0, 0);
    std::copy_n(data.begin(), 8, answer.Data.begin());
    return answer;
}

std::optional<SimOta::Answer> SimOta::Info(std::span<const std::uint8_t> data)
{
    const std::uint32_t length = LE32(data, 0);
    const std::uint32_t count = LE32(data, 4);
    const bool consistent = data.size() >= 8 && length <= kMaxImageBytes &&
                            count == (length + kPacketBytes - 1) / kPacketBytes;
    m_informed = consistent;
    m_length = consistent ? length : 0;
    m_packetCount = consistent ? count : 0;
    m_expected = 0;
    m_buffer.assign(m_length, 0);
    return Reply(CANCOM_MODE::OTA_INFO, consistent ? 0 : 1, length, count);
}

std::optional<SimOta::Answer> SimOta::Packet(int index, std::span<const std::uint8_t> data)
{
    if (Options.SilentAfterPackets >= 0 && m_expected >= Options.SilentAfterPackets)
    {
        m_silent = true;
        return std::nullopt;
    }
    const bool inOrder =
        m_informed && index == m_expected && static_cast<std::uint32_t>(index) < m_packetCount;
    const bool fail = inOrder && index == Options.FailPacket && m_failuresSent < Options.FailTimes;
    if (!inOrder || fail)
    {
        m_counters.PacketsOutOfOrder += inOrder ? 0 : 1;
        m_failuresSent += fail ? 1 : 0;
        ++m_counters.PacketsFailed;
        return Reply(CANCOM_MODE::OTA_DATA, 1, static_cast<std::uint32_t>(m_expected));
    }
    const std::size_t first = static_cast<std::size_t>(index) * kPacketBytes;
    for (std::size_t i = 0; i < kPacketBytes && i < data.size() && first + i < m_buffer.size(); ++i)
    {
        m_buffer[first + i] = data[i];
    }
    ++m_expected;
    ++m_counters.PacketsAccepted;
    if (std::ranges::find(Options.LoseFirstReplyOf, index) != Options.LoseFirstReplyOf.end() &&
        std::ranges::find(m_repliesLost, index) == m_repliesLost.end())
    {
        m_repliesLost.push_back(index);
        return std::nullopt;
    }
    return Reply(CANCOM_MODE::OTA_DATA, 0, static_cast<std::uint32_t>(index));
}

std::optional<SimOta::Answer> SimOta::End(std::span<const std::uint8_t> data)
{
    const std::uint32_t count = LE32(data, 0);
    const bool complete = m_informed && data.size() >= 8 && count == m_packetCount &&
                          static_cast<std::uint32_t>(m_expected) == m_packetCount;
    const bool accept = complete && Options.Refuse != SimOtaOptions::Refusal::End;
    if (accept)
    {
        m_image = m_buffer;
        ++m_counters.Completed;
    }
    else
    {
        ++m_counters.Refused;
    }
    // Further end frames (repeats of a lost reply) get the same answer.
    return Reply(CANCOM_MODE::OTA_END, accept ? 0 : 1, count);
}

} // namespace drivesim
