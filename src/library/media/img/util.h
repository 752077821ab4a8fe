#pragma once

// Opening picture files (by extension, else by content), the centred square of a picture, and
// encoding a picture for storage: PNG (re-compressed losslessly) for PNG, JPEG quality 75 for
// every other format.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <tuple>
#include <utility>
#include <vector>

#include "library/error/error.h"
#include "library/media/img/decoders.h"
#include "library/media/img/format.h"
#include "library/media/img/image.h"

namespace tuvel_library::img::util {

inline constexpr int kJpegQuality = 75;

// (x, y, side, side): the centred square of a width × height picture.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> calc_cover_dimensions(
    std::uint32_t width, std::uint32_t height);

// The format of the file's first 20 bytes (zero-padded); IoError when it cannot be read.
std::expected<ImgFormat, error::Error> image_format_from_content(const std::filesystem::path& path);

// Decodes with the decoder the extension names; when that fails for any reason, the content
// decides (its failure is returned).
std::expected<std::pair<Image, ImgFormat>, error::Error> open_image(
    const std::filesystem::path& path);

// As open_image, with decoding options (a JPEG may come out scaled down).
std::expected<std::pair<Decoded, ImgFormat>, error::Error> open_decoded(
    const std::filesystem::path& path, const DecodeOptions& options);

// As open_decoded, on the file's bytes already read: the name picks the decoder first, else the
// bytes' first 20 (zero-padded), as a sniff of the file reads them.
std::expected<std::pair<Decoded, ImgFormat>, error::Error> open_decoded(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
    const DecodeOptions& options);

// Decodes bytes with the format their leading bytes name.
std::expected<Image, error::Error> decode_bytes(std::span<const std::uint8_t> data);

std::expected<std::vector<std::uint8_t>, error::Error> img_to_buffer(Image image,
                                                                     ImgFormat format);

}  // namespace tuvel_library::img::util
