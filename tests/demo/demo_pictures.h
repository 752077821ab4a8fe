#pragma once

// The demo's pictures, for its folder and for the pins of its service's account: each index
// gives a picture of its own, so that no two files are alike (an import drops duplicates).

#include <cstdint>
#include <string_view>
#include <vector>

#include "library/media/img/image.h"

namespace tuvel_demo {

// A diagonal gradient in the index's colours with a few stripes.
tuvel_library::img::Image picture(std::uint32_t w, std::uint32_t h, int index);

// That picture as a file of the extension "jpg", "png", "gif" or "tif" (a GIF is drawn by the
// test encoder, and is alike for one size).
std::vector<std::uint8_t> picture_file(std::string_view ext, std::uint32_t w, std::uint32_t h,
                                       int index);

}  // namespace tuvel_demo
