#pragma once

// The sizes a decoder accepts before it allocates anything: at least one pixel, at most
// kMaxPixels, no more than the format's densest coding could pack into the bytes given, and no
// more than the memory a decode may take. Sizes are multiplied in 64 bits, so no declared size
// can wrap.

#include <cstddef>
#include <cstdint>
#include <expected>

#include "library/media/img/format.h"
#include "library/media/img/image_error.h"

namespace tuvel_library::img {

inline constexpr std::uint64_t kMaxPixels = 200'000'000;
// The most bytes the pixel buffers of one decode may take together: the picture it gives and
// the whole-picture buffers its decoder holds beside it. A picture at kMaxPixels fits as 8-bit
// RGBA; a JPEG decoded at a smaller scale counts at that scale.
inline constexpr std::uint64_t kMaxDecodeBytes = std::uint64_t{1} << 30;

// The refusal of a size that `data_size` bytes cannot hold.
ImageError more_than_data_holds(std::uint64_t width, std::uint64_t height, std::size_t data_size);

// The memory is checked here for every format but JPEG, whose decoder checks it at the scale it
// decodes at.
std::expected<void, ImageError> check_declared_size(ImgFormat format, std::uint64_t width,
                                                    std::uint64_t height, std::size_t data_size);

// The refusal of a decode whose buffers, `bytes_per_pixel` for each of width × height pixels,
// would pass kMaxDecodeBytes.
std::expected<void, ImageError> check_decode_memory(std::uint64_t width, std::uint64_t height,
                                                    std::uint64_t bytes_per_pixel);

}  // namespace tuvel_library::img
