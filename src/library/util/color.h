#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "library/error/error.h"

namespace tuvel_library::util {

using Rgb = std::array<std::uint8_t, 3>;

// The four bytes in reverse order (RGBA <-> ABGR).
std::uint32_t rgba(std::uint32_t color);

// "#rrggbb" from the three high bytes; the low byte is ignored.
std::string rgb_hex(std::uint32_t color);

// "rrggbb" with each channel moved to the middle of its bucket of 31 (the last bucket to 240).
std::string normalized_rgb_hex(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Red, green and blue from "#rrggbb" or "rrggbb" (either letter case, text after the sixth digit
// ignored), or InvalidColor.
std::expected<Rgb, error::Error> hex_to_rgb(std::string_view text);

}  // namespace tuvel_library::util
