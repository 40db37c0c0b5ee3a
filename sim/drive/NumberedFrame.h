#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device/engine/Motor_CanFrame.h"

namespace drivesim {

// Frames that carry a running number, for soak runs of the receive path: type 20 (a type the
// engine accepts and files nowhere), data bytes 0-3 the number and 4-7 a check word derived from
// it (both little-endian), so any altered byte shows.
constexpr CANCOM_MODE kNumberedFrameType = static_cast<CANCOM_MODE>(20);

// The serial frame with [in] number from drive [in] deviceId to [in] hostId.
std::vector<std::uint8_t> MakeNumberedFrame(std::uint32_t number, int deviceId, int hostId);

// The number of [in] frame when it is exactly what MakeNumberedFrame builds for that number
// (same ids, same check word); std::nullopt for a frame that was altered on its way.
std::optional<std::uint32_t> ReadNumberedFrame(std::span<const std::uint8_t> frame, int deviceId,
                                               int hostId);

} // namespace drivesim
