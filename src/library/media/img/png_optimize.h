#pragma once

// The lossless re-compression pass over PNG bytes: the smallest colour type and bit depth that
// hold the same pixels (no alpha when all is opaque, grey when all is grey, a palette for at most
// 256 colours), the row filter that compresses best, and deflate at its strongest. Ancillary
// chunks are not carried over. None when the bytes are not an 8-bit PNG it can read; the result
// is never larger than the input.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tuvel_library::img {

std::optional<std::vector<std::uint8_t>> optimize_png(std::span<const std::uint8_t> png);

}  // namespace tuvel_library::img
