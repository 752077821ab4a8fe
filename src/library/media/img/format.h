#pragma once

// The picture formats the library knows, their MIME types and file extensions, and telling a
// format from a file's leading bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "library/error/error.h"

namespace tuvel_library::img {

enum class ImgFormat { Png, Jpeg, Gif, WebP, Pnm, Tiff, Tga, Bmp, Ico, Hdr };

// "PNG", "JPEG", "GIF", "WebP", "PNM", "TIFF", "TGA", "BMP", "ICO", "HDR".
std::string_view format_name(ImgFormat format);

}  // namespace tuvel_library::img

namespace tuvel_library::img::util {

// The format of the first matching signature; data shorter than 16 bytes, an unknown signature and
// a RIFF file that is not WebP give the unsupported-format error "Unknown Image Type".
std::expected<ImgFormat, error::Error> guess_format(std::span<const std::uint8_t> data);

std::string_view format_to_content_type(ImgFormat format);
// Exactly one of the ten MIME types gives its format; any other text gives JPEG.
ImgFormat content_type_to_format(std::string_view content_type);

// The format a file name's extension names (compared in ASCII lower case), if any.
std::optional<ImgFormat> format_from_extension(const std::filesystem::path& path);

}  // namespace tuvel_library::img::util
