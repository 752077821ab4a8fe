/*
 * Makes thumbnails, cover crops and size readings from picture bytes or files. crop_thumb and
 * make_cover split by content: real WebP goes to libwebp through webp_cut, anything else is
 * decoded, then cropped and encoded again, or copied when no cut is needed. make_thumb scales with
 * box_resize instead. The functions share no state, and an error from a lower step is handed to
 * the caller.
 */
#include "library/media/img/processing.h"

#include <algorithm>

#include "library/media/img/header_size.h"
#include "library/media/img/image.h"
#include "library/media/img/resize.h"
#include "library/media/img/util.h"
#include "library/media/img/webp.h"
#include "library/util/files.h"

namespace tuvel_library::img::processing {

namespace {

constexpr std::string_view kWebPType = "image/webp";

// libwebp takes the bytes only when they are labelled WebP and are WebP.
bool webp_path(std::span<const std::uint8_t> data, const std::string& content_type) {
  if (content_type != kWebPType) return false;
  // Both tests must hold: a WebP label on JPEG bytes sends them to the ordinary decoder, and so do
  // unrecognised bytes.
  auto format = util::guess_format(data);
  return format && *format == ImgFormat::WebP;
}

// The label goes back as it came; here it only chooses the format to encode in.
std::expected<Processed, error::Error> encoded(const Image& image, const std::string& type) {
  auto bytes = util::img_to_buffer(image, util::content_type_to_format(type));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Processed{type, std::move(*bytes)};
}

std::expected<Processed, error::Error> webp_cut(std::span<const std::uint8_t> data,
                                                webp::CropRule rule) {
  auto bytes = webp::crop(data, rule);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Processed{std::string(kWebPType), std::move(*bytes)};
}

// Copies because the span belongs to the caller.
Processed copy_of(std::span<const std::uint8_t> data, const std::string& type) {
  return Processed{type, std::vector<std::uint8_t>(data.begin(), data.end())};
}

}  // namespace

std::uint32_t calc_height(std::uint32_t width, std::uint32_t height, std::uint32_t target) {
  if (width < target) return height;
  return static_cast<std::uint32_t>(std::uint64_t{height} * target / width);
}

// 1000 × 7000 at 480 gives 3360 rows and needs the cut; exactly 2400 doesn't.
bool thumb_need_crop(std::uint32_t width, std::uint32_t height, std::uint32_t target) {
  return calc_height(width, height, target) > kMaxThumbHeight;
}

std::expected<Processed, error::Error> make_thumb(const std::filesystem::path& path,
                                                  std::uint32_t width) {
  auto opened = util::open_decoded(path, DecodeOptions{.shrink_width = width});
  if (!opened) return std::unexpected(std::move(opened.error()));
  return make_thumb(opened->first, opened->second, width);
}

std::expected<Processed, error::Error> make_thumb(const Decoded& picture, ImgFormat format,
                                                  std::uint32_t width) {
  // The target is worked out from picture.width and picture.height, not from the size of
  // picture.image, which box_resize reads for itself.
  std::uint32_t new_w = picture.width;
  std::uint32_t new_h = picture.height;
  if (picture.width >= width) {
    new_w = width;
    // A picture far wider than high keeps one row rather than none.
    new_h = std::max<std::uint32_t>(1, calc_height(picture.width, picture.height, width));
  }
  // Rows past the cut are never made.
  const Image thumb = box_resize(picture.image, new_w, new_h, kMaxThumbHeight);
  auto bytes = util::img_to_buffer(thumb, format);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Processed{std::string(util::format_to_content_type(format)), std::move(*bytes)};
}

std::expected<Processed, error::Error> crop_thumb(std::span<const std::uint8_t> data,
                                                  const std::string& content_type) {
  if (webp_path(data, content_type)) return webp_cut(data, webp::CropRule::TopRows);
  auto image = util::decode_bytes(data);
  if (!image) return std::unexpected(std::move(image.error()));
  // A picture short enough goes back byte for byte, so it loses nothing to another encoding.
  if (image->height <= kMaxThumbHeight) return copy_of(data, content_type);
  return encoded(crop(*image, 0, 0, image->width, kMaxThumbHeight), content_type);
}

std::expected<Processed, error::Error> make_cover(std::span<const std::uint8_t> data,
                                                  const std::string& content_type) {
  if (webp_path(data, content_type)) return webp_cut(data, webp::CropRule::CentredSquare);
  auto image = util::decode_bytes(data);
  if (!image) return std::unexpected(std::move(image.error()));
  // A picture that is square already has nothing to cut and skips the encoder.
  if (image->width == image->height) return copy_of(data, content_type);
  const auto [x, y, w, h] = util::calc_cover_dimensions(image->width, image->height);
  return encoded(crop(*image, x, y, w, h), content_type);
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, error::Error> image_dimensions(
    const std::filesystem::path& path, ImgFormat format) {
  if (format == ImgFormat::WebP) {
    // Spelled in full because util alone means img::util here.
    auto bytes = tuvel_library::util::read_fast(path);
    if (!bytes) return std::unexpected(error::Error(bytes.error()));
    return webp::dimensions(*bytes);
  }
  auto opened = util::open_image(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::pair{opened->first.width, opened->first.height};
}

// Asks the header first and falls back to the overload above when header_size can't settle the
// size; only then is the file at path opened.
std::expected<std::pair<std::uint32_t, std::uint32_t>, error::Error> image_dimensions(
    const std::filesystem::path& path, ImgFormat format, std::span<const std::uint8_t> head,
    std::uint64_t file_size) {
  // WebP is measured by libwebp whatever the name; any other file by the decoder its name picks
  // first, or by its content when the name picks none.
  const auto named = util::format_from_extension(path);
  if (format == ImgFormat::WebP || !named || *named == format) {
    if (auto size = header_size(head, file_size, format)) return *size;
  }
  return image_dimensions(path, format);
}

}  // namespace tuvel_library::img::processing
