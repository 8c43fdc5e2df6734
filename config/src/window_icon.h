#pragma once

#include <cstdint>
#include <span>

namespace zorva::config {

inline constexpr std::uint32_t window_icon_size = 16;

// The default window icon: 16 x 16 pixels of 8-bit RGBA, rows top to bottom, no padding. The
// packaging icons under data/icons were scaled from this same picture.
std::span<const std::uint8_t, window_icon_size * window_icon_size * 4> window_icon_rgba();

} // namespace zorva::config
