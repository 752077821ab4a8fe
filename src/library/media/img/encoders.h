#pragma once

// The encoders: JPEG at a quality (alpha is laid over white, as JPEG has none) and PNG with the
// codec's default settings, keeping the picture's samples.

#include <cstdint>
#include <expected>
#include <vector>

#include "library/media/img/image.h"
#include "library/media/img/image_error.h"

namespace tuvel_library::img {

std::expected<std::vector<std::uint8_t>, ImageError> encode_jpeg(const Image& image, int quality);
std::expected<std::vector<std::uint8_t>, ImageError> encode_png(const Image& image);

}  // namespace tuvel_library::img
