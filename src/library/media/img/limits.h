#pragma once

// The sizes a decoder accepts before it allocates anything: at least one pixel, at most
// kMaxPixels, and no more than the format's densest coding could pack into the bytes given.
// Sizes are multiplied in 64 bits, so no declared size can wrap.

#include <cstddef>
#include <cstdint>
#include <expected>

#include "library/media/img/format.h"
#include "library/media/img/image_error.h"

namespace tuvel_library::img {

inline constexpr std::uint64_t kMaxPixels = 100'000'000;

// The refusal of a size that `data_size` bytes cannot hold.
ImageError more_than_data_holds(std::uint64_t width, std::uint64_t height, std::size_t data_size);

std::expected<void, ImageError> check_declared_size(ImgFormat format, std::uint64_t width,
                                                    std::uint64_t height, std::size_t data_size);

}  // namespace tuvel_library::img
