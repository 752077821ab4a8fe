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

}  // namespace tuvel_library::img
