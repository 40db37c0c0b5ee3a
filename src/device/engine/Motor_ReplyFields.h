// Motor_ReplyFields: what the reply parsers of Motor_Driver share: the length check that makes a
// reply too short for its fields an error, and the fields every reply kind reads.
#pragma once

#include <QLatin1Char>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "device/engine/Motor_CanFrame.h"

namespace MotorReply {

inline constexpr size_t kFullReply = 8;

// A reply whose content the parser cannot file; ParseData logs its text.
class ReplyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline void NeedBytes(const Motor_CanFrame& frame, size_t count)
{
    if (frame.Data.size() < count)
    {
        throw ReplyError("回复数据长度不足: " + std::to_string(frame.Data.size()) + "/" +
                         std::to_string(count));
    }
}

inline int LE16(std::span<const std::uint8_t> bytes, size_t at)
{
    return bytes[at] | (bytes[at + 1] << 8);
}

inline QString Hex(std::uint64_t value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

} // namespace MotorReply
