#pragma once

// Colour palettes by median-cut quantisation. A palette value holds red, green and blue from the
// highest byte down and, in the lowest byte, the colour's share of the picture in whole percent
// (shares in 32-bit floats, truncated). Values come largest share first.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "library/error/error.h"

namespace tuvel_library::img::mcq {

// One colour of the histogram, or one averaged palette colour.
struct ColorNode {
  std::uint32_t rgb = 0;  // red + 256 × green + 65536 × blue
  std::uint8_t red = 0;
  std::uint8_t grn = 0;
  std::uint8_t blu = 0;
  std::uint64_t cnt = 0;
};

// A run of the node list, `lower` to `upper` inclusive.
struct ColorBox {
  std::size_t lower = 0;
  std::size_t upper = 0;
  std::int64_t level = 0;
  std::uint64_t count = 0;
  std::uint32_t rmin = 255, rmax = 0, gmin = 255, gmax = 0, bmin = 255, bmax = 0;
};

enum class ColorDimension { Red, Green, Blue };

// The palette values of RGBA pixels (alpha ignored); at most `max_colors` values when it is 1 or
// more. No pixels give no values.
std::vector<std::uint32_t> quantize(std::span<const std::uint8_t> rgba, std::uint32_t max_colors);

}  // namespace tuvel_library::img::mcq

namespace tuvel_library::img::processing {

// Bytes that are WebP and labelled "image/webp" are decoded by libwebp, others by their
// signature.
std::expected<std::vector<std::uint32_t>, error::Error> make_color_palette(
    std::span<const std::uint8_t> data, const std::string& content_type,
    std::uint32_t max_colors);

// The stored form: the values in decimal joined by ",".
std::string palette_text(const std::vector<std::uint32_t>& values);

}  // namespace tuvel_library::img::processing
