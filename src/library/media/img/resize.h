#pragma once

// The thumbnail resampler: box sampling, in which each source pixel counts towards exactly one
// target pixel (target column t takes the source columns from t × sw / tw up to, not including,
// (t + 1) × sw / tw, rounded down; rows alike) and every target pixel is the rounded mean of its
// pixels. No smoothing filter. A target larger than the source along an axis repeats source
// pixels instead.

#include <cstdint>

#include "library/media/img/image.h"

namespace tuvel_library::img {

// The picture resized to width × height; only the first `max_rows` rows of the result are made
// (the same rows a full resize gives), so a thumbnail that is cut afterwards costs no more.
Image box_resize(const Image& source, std::uint32_t width, std::uint32_t height,
                 std::uint32_t max_rows = UINT32_MAX);

// The box sampling of a picture of full_width × full_height pixels, made from `scaled`, that
// picture decoded at libjpeg's scale M/8 (M = `eighths`, 1 to 7), where scaled pixel x stands for
// the picture's columns from 8x / M up to 8(x + 1) / M (rows alike): each target pixel is the
// mean of the scaled pixels under its box of the picture (the same box as box_resize of the whole
// picture takes), each weighted by the part of the box it covers. The target is no larger than
// the picture along either axis.
Image box_resize_scaled(const Image& scaled, std::uint32_t eighths, std::uint32_t full_width,
                        std::uint32_t full_height, std::uint32_t width, std::uint32_t height,
                        std::uint32_t max_rows = UINT32_MAX);

}  // namespace tuvel_library::img
