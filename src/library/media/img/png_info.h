#pragma once

// The header of a PNG file, for the optimiser, which must know the depth it started from.

#include <cstdint>
#include <expected>

#include "library/media/img/decoders.h"

namespace tuvel_library::img {

struct PngInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int color_type = 0;  // libpng's PNG_COLOR_TYPE_*
};

// The header; with `image`, also the picture (as `decode_png` gives it).
std::expected<PngInfo, ImageError> read_png_info(Bytes data, Image* image);

}  // namespace tuvel_library::img
