#pragma once

// The pictures the library makes: 480-pixel thumbnails of files, downloaded thumbnails cut to
// 2400 rows, square cover crops, sizes of files, and colour palettes (palette.h). A result is
// (MIME type, bytes); the type names the source picture's format, and the bytes are PNG for PNG,
// WebP where a WebP picture was cut by libwebp, JPEG otherwise.
//
// Bytes are always decoded by their own signature: a thumbnail labelled "image/webp" that holds
// JPEG bytes (the thumbnail of a WebP file) is read as the JPEG it is, and libwebp gets only
// bytes that really are WebP.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "library/error/error.h"
#include "library/media/img/decoders.h"
#include "library/media/img/format.h"

namespace tuvel_library::img::processing {

inline constexpr std::uint32_t kMaxThumbHeight = 2400;

using Processed = std::pair<std::string, std::vector<std::uint8_t>>;

// The height at `target` width: the height itself when the picture is narrower, else
// height × target / width rounded down (in 64 bits). `target` is at least 1.
std::uint32_t calc_height(std::uint32_t width, std::uint32_t height, std::uint32_t target);
bool thumb_need_crop(std::uint32_t width, std::uint32_t height, std::uint32_t target);

// The thumbnail of a picture file, `width` wide (a narrower picture keeps its size, a very wide
// one keeps at least one row), cut to its top 2400 rows.
std::expected<Processed, error::Error> make_thumb(const std::filesystem::path& path,
                                                  std::uint32_t width);

// The same thumbnail of a picture already decoded (with `DecodeOptions::shrink_width` at most
// `width`) from a file of `format`.
std::expected<Processed, error::Error> make_thumb(const Decoded& picture, ImgFormat format,
                                                  std::uint32_t width);

std::expected<Processed, error::Error> crop_thumb(std::span<const std::uint8_t> data,
                                                  const std::string& content_type);

std::expected<Processed, error::Error> make_cover(std::span<const std::uint8_t> data,
                                                  const std::string& content_type);

std::expected<std::pair<std::uint32_t, std::uint32_t>, error::Error> image_dimensions(
    const std::filesystem::path& path, ImgFormat format);
// The same for a file whose first bytes `head` (of `file_size` in all) are at hand: the size its
// header declares where that settles it (header_size.h), found without a decode; else the whole
// decode above. The header is read only where the decoder `image_dimensions` would use is the
// one `format` names.
std::expected<std::pair<std::uint32_t, std::uint32_t>, error::Error> image_dimensions(
    const std::filesystem::path& path, ImgFormat format, std::span<const std::uint8_t> head,
    std::uint64_t file_size);

}  // namespace tuvel_library::img::processing
