#pragma once

// WebP pictures through libwebp: decoding to RGBA, measuring, and cutting a rectangle out and
// encoding it again (quality 80).

#include <cstdint>
#include <expected>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "library/error/error.h"

namespace tuvel_library::img::webp {

// 8-bit RGBA, rows following each other directly (stride = width × 4).
struct WebPImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

// The rectangle a crop keeps: left, top, width, height.
using Rect = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;

enum class CropRule {
  CentredSquare,  // util::calc_cover_dimensions
  TopRows,        // the whole width, at most 2400 rows from the top
};

Rect apply_rule(CropRule rule, std::uint32_t width, std::uint32_t height);

// libwebp's failures are WebP errors ("WebP file decoding error: " and its status code); a
// picture over the pixel cap is refused with an Image error before anything is allocated.
std::expected<WebPImage, error::Error> decode_webp(std::span<const std::uint8_t> data);
std::expected<std::vector<std::uint8_t>, error::Error> get_rgba_pixels(
    std::span<const std::uint8_t> data);
// Decodes the whole picture, so that damaged data fails here too.
std::expected<std::pair<std::uint32_t, std::uint32_t>, error::Error> dimensions(
    std::span<const std::uint8_t> data);
// An empty encoder output is the WebP error "WebP encoding error".
std::expected<std::vector<std::uint8_t>, error::Error> crop(std::span<const std::uint8_t> data,
                                                            CropRule rule);

}  // namespace tuvel_library::img::webp
