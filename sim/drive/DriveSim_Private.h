// DriveSim: what its .cpp files share: the I/O thread's pauses and backlogs, and the text of a
// failed call. Private to sim/drive/DriveSim*.cpp.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>

namespace drivesim {

// After an unexpected error on the pseudo-terminal the loop pauses this long instead of spinning.
inline constexpr auto kErrorPause = std::chrono::milliseconds(10);
// Stream frames are made only while fewer than this many items wait to be written, so the
// output's pace (not the stream) sets the rate.
inline constexpr std::size_t kStreamBacklog = 2;
// Paced output that fell behind (this thread woke late on a busy machine) catches up on at most
// this much, as a real adapter hands over what it buffered meanwhile; the line itself never
// pauses for the simulator's lateness. A longer lag is lost, as an idle line.
inline constexpr auto kMaxLineCatchUp = std::chrono::milliseconds(20);

inline std::string ErrnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace drivesim
