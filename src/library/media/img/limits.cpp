#include "library/media/img/limits.h"

#include <fmt/format.h>

namespace tuvel_library::img {

namespace {

// The most pixels one byte of each format's data can stand for, from the densest coding the
// format has (0: no such bound, the pixel cap alone applies):
// - JPEG: every block of every component costs at least one bit in its first scan, and a
//   component is at most 16 times subsampled: 64 × 16 × 8 pixels per byte;
// - PNG: deflate packs at most 1032 bytes into one, and a 1-bit row holds 8 pixels per byte;
// - GIF: a 12-bit LZW code stands for at most 4096 pixels (canvas included);
// - BMP and PNM: 1 bit per pixel at the least; TGA run-length: 128 pixels per two bytes;
//   HDR run-length: 127 samples per two bytes, four samples per pixel;
// - ICO: its pictures are PNG or BMP;
// - WebP and TIFF code flat pictures in next to no bits, so only the pixel cap bounds them
//   (an uncompressed TIFF is checked against its rows by its decoder).
std::uint64_t max_pixels_per_byte(ImgFormat format) {
  switch (format) {
    case ImgFormat::Jpeg:
      return 8192;
    case ImgFormat::Png:
    case ImgFormat::Ico:
      return 8 * 1032;
    case ImgFormat::Gif:
      return 4096;
    case ImgFormat::Bmp:
    case ImgFormat::Pnm:
      return 8;
    case ImgFormat::Tga:
      return 64;
    case ImgFormat::Hdr:
      return 16;
    case ImgFormat::WebP:
    case ImgFormat::Tiff:
      return 0;
  }
  return 0;
}

// The bytes per pixel that a whole decode of each format holds at its peak (0: the decoder
// checks its own):
// - JPEG: decoded at a scale, checked by its decoder at that scale;
// - PNG, GIF, WebP, PNM, ICO: the picture, at most 4 channels of 8 bits;
// - TIFF: libtiff's 32-bit RGBA raster and the picture made from it;
// - BMP and TGA: the single-file decoder's picture and its copy;
// - HDR: the single-file decoder's 3 floats a pixel and the 8-bit picture it makes of them.
std::uint64_t peak_bytes_per_pixel(ImgFormat format) {
  switch (format) {
    case ImgFormat::Jpeg:
      return 0;
    case ImgFormat::Png:
    case ImgFormat::Gif:
    case ImgFormat::WebP:
    case ImgFormat::Pnm:
    case ImgFormat::Ico:
      return 4;
    case ImgFormat::Tiff:
    case ImgFormat::Bmp:
    case ImgFormat::Tga:
      return 8;
    case ImgFormat::Hdr:
      return 12 + 3;
  }
  return 4;
}

}  // namespace

ImageError more_than_data_holds(std::uint64_t width, std::uint64_t height, std::size_t data_size) {
  return ImageError::limits(fmt::format(
      "its declared size {}x{} is more than its {} bytes of data can hold", width, height,
      data_size));
}

std::expected<void, ImageError> check_declared_size(ImgFormat format, std::uint64_t width,
                                                    std::uint64_t height, std::size_t data_size) {
  if (width == 0 || height == 0) {
    return std::unexpected(
        ImageError::decoding(format, fmt::format("the picture is {}x{}: it has no pixels", width,
                                                 height)));
  }
  // Each side fits in 32 bits, so the product cannot wrap.
  if (width > UINT32_MAX || height > UINT32_MAX || width * height > kMaxPixels) {
    return std::unexpected(ImageError::limits(
        fmt::format("{}x{} is more than {} pixels", width, height, kMaxPixels)));
  }
  const std::uint64_t density = max_pixels_per_byte(format);
  if (density != 0 && width * height > density * data_size) {
    return std::unexpected(more_than_data_holds(width, height, data_size));
  }
  if (const std::uint64_t peak = peak_bytes_per_pixel(format); peak != 0) {
    return check_decode_memory(width, height, peak);
  }
  return {};
}

std::expected<void, ImageError> check_decode_memory(std::uint64_t width, std::uint64_t height,
                                                    std::uint64_t bytes_per_pixel) {
  // Each side fits in 32 bits, so the pixel count cannot wrap; it is compared with a quotient.
  if (width > UINT32_MAX || height > UINT32_MAX ||
      (bytes_per_pixel != 0 && width * height > kMaxDecodeBytes / bytes_per_pixel)) {
    return std::unexpected(ImageError::limits(
        fmt::format("{}x{} needs more than {} bytes to decode", width, height, kMaxDecodeBytes)));
  }
  return {};
}

}  // namespace tuvel_library::img
