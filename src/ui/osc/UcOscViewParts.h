#pragma once

#include <cstdint>

// What the pieces of UcOscView (UcOscView.cpp and UcOscView_*.cpp) share; no other file includes
// this header.
namespace UcOscViewParts {
// Toolbar glyph colours: white, and cyan for the active zoom mode.
inline constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kCyan = 0xFF00FFFFu;
} // namespace UcOscViewParts
