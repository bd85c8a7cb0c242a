#pragma once

#include <cstdint>
#include <span>

namespace mx::icons {

// The main window's icon: kWindowIconSize x kWindowIconSize pixels, rows top to bottom,
// four bytes per pixel in the order R, G, B, A (straight alpha).
std::span<const std::uint8_t> window_icon_rgba();

constexpr unsigned kWindowIconSize = 32;

} // namespace mx::icons
