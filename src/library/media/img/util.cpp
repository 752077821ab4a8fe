/*
 * Turns a path or bytes into a decoded picture paired with the format that really decoded it, and
 * turns a picture back into bytes for storage. The path and named-bytes routes try the extension's
 * format first and fall back to sniffing the leading bytes, so the returned format may differ from
 * the extension. Failures from the system, the sniffing and the decoders all leave as
 * `error::Error`. No state is kept between calls.
 */
#include "library/media/img/util.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "library/media/img/encoders.h"
#include "library/media/img/image_error.h"
#include "library/media/img/png_optimize.h"
#include "library/util/files.h"

// g++ 12 at -O2 takes the pixels of a decoded picture moved out of an expected for a stack object
// and warns on their release; the vector owns heap memory as always.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

namespace tuvel_library::img::util {

std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> calc_cover_dimensions(
    std::uint32_t width, std::uint32_t height) {
  // The shorter side is the square's side, and the surplus of the longer one is halved, rounding
  // down: 1920 × 1080 gives (420, 0, 1080, 1080), and 101 × 100 gives x = 0. Each subtraction runs
  // only when its result is not negative, since the values are unsigned.
  const std::uint32_t side = std::min(width, height);
  const std::uint32_t x = width >= height ? (width - height) / 2 : 0;
  const std::uint32_t y = height > width ? (height - width) / 2 : 0;
  return {x, y, side, side};
}

std::expected<ImgFormat, error::Error> image_format_from_content(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error::Error(std::error_code(errno, std::generic_category())));
  // One read, as many bytes as it gives: a shorter file leaves zeros.
  std::array<std::uint8_t, 20> head{};
  const ssize_t n = ::read(fd, head.data(), head.size());
  // Saved before close, which may overwrite errno.
  const int read_errno = errno;
  ::close(fd);
  if (n < 0) {
    return std::unexpected(error::Error(std::error_code(read_errno, std::generic_category())));
  }
  // The whole array is passed whatever `n` was, so an empty file is judged as 20 zero bytes.
  return guess_format(head);
}

// A failed first read is not returned at once: the sniff opens the file again and, if that fails
// too, its error is the one reported.
std::expected<std::pair<Decoded, ImgFormat>, error::Error> open_decoded(
    const std::filesystem::path& path, const DecodeOptions& options) {
  auto bytes = tuvel_library::util::read_fast(path);
  if (bytes) {
    if (auto format = format_from_extension(path)) {
      if (auto decoded = decode(*bytes, *format, options)) {
        return std::pair{std::move(*decoded), *format};
      }
    }
  }
  // The first failure is dropped: the content decides.
  auto sniffed = image_format_from_content(path);
  if (!sniffed) return std::unexpected(std::move(sniffed.error()));
  // Reached without bytes only when the first read failed and the sniff then succeeded, so the
  // read is tried once more. Bytes that were read but did not decode are reused.
  if (!bytes) {
    bytes = tuvel_library::util::read_fast(path);
    if (!bytes) return std::unexpected(error::Error(ImageError::io(error::Error(bytes.error()).text())));
  }
  // When the sniffed format equals the extension's, the same decoder runs a second time, and this
  // run supplies the error to return.
  auto decoded = decode(*bytes, *sniffed, options);
  if (!decoded) return std::unexpected(error::Error(std::move(decoded.error())));
  return std::pair{std::move(*decoded), *sniffed};
}

std::expected<std::pair<Decoded, ImgFormat>, error::Error> open_decoded(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
    const DecodeOptions& options) {
  if (auto format = format_from_extension(path)) {
    if (auto decoded = decode(bytes, *format, options))
      return std::pair{std::move(*decoded), *format};
  }
  std::array<std::uint8_t, 20> head{};
  // The smaller of the two lengths is copied, so short or empty input leaves the rest of `head`
  // zero.
  std::copy_n(bytes.begin(), std::min(bytes.size(), head.size()), head.begin());
  auto sniffed = guess_format(head);
  if (!sniffed) return std::unexpected(std::move(sniffed.error()));
  auto decoded = decode(bytes, *sniffed, options);
  if (!decoded) return std::unexpected(error::Error(std::move(decoded.error())));
  return std::pair{std::move(*decoded), *sniffed};
}

std::expected<std::pair<Image, ImgFormat>, error::Error> open_image(
    const std::filesystem::path& path) {
  auto opened = open_decoded(path, {});
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::pair{std::move(opened->first.image), opened->second};
}

std::expected<Image, error::Error> decode_bytes(std::span<const std::uint8_t> data) {
  // The full span goes to the sniffer here, without the 20-byte cut and zero padding used above.
  auto format = guess_format(data);
  if (!format) return std::unexpected(std::move(format.error()));
  auto decoded = decode(data, *format);
  if (!decoded) return std::unexpected(error::Error(std::move(decoded.error())));
  return std::move(decoded->image);
}

std::expected<std::vector<std::uint8_t>, error::Error> img_to_buffer(Image image,
                                                                     ImgFormat format) {
  if (format == ImgFormat::Png) {
    auto png = encode_png(image);
    if (!png) return std::unexpected(error::Error(std::move(png.error())));
    // The re-compression pass may fail; the plain PNG stands then.
    if (auto smaller = optimize_png(*png)) return std::move(*smaller);
    return std::move(*png);
  }
  // Reached for every format but PNG, so the bytes are JPEG even when `format` names something
  // else, such as BMP.
  auto jpeg = encode_jpeg(image, kJpegQuality);
  if (!jpeg) return std::unexpected(error::Error(std::move(jpeg.error())));
  return std::move(*jpeg);
}

}  // namespace tuvel_library::img::util
