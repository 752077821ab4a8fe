#include <algorithm>
#include <memory>

#include "library/media/img/decoders.h"
#include "library/media/img/limits.h"
#include "library/media/img/stb_decoders.h"

namespace tuvel_library::img {

namespace {

ImageError cut_short(ImgFormat format) {
  return ImageError::decoding(format, "the data ends before the picture is complete");
}

// The decoder reads bytes past the end of the data as zeros, and a zero count in a run-length
// scanline is a copy of no bytes: on a scanline cut short it would count zeros for ever. So the
// pixel data is first walked the way the decoder walks it, and only data it can read to the end
// of the picture is handed over. Flat pixels take 4 bytes each; a run-length scanline opens with
// 2, 2 and its width in 16 bits, then holds each of its 4 components as counts: above 128 a run
// of count - 128 copies of the next byte, else that many bytes as they stand. A scanline that
// does not open so makes the decoder read a whole picture of flat pixels from there on.
std::expected<void, ImageError> check_hdr_pixels(Bytes pixels, std::uint32_t w, std::uint32_t h) {
  const std::uint64_t flat_bytes = std::uint64_t{w} * h * 4;
  if (w < 8 || w >= 32768) {
    if (pixels.size() < flat_bytes) return std::unexpected(cut_short(ImgFormat::Hdr));
    return {};
  }
  std::size_t pos = 0;
  const auto left = [&] { return pixels.size() - pos; };
  for (std::uint32_t row = 0; row < h; ++row) {
    if (left() < 4) return std::unexpected(cut_short(ImgFormat::Hdr));
    const std::uint8_t* head = pixels.data() + pos;
    if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80) != 0) {
      if (left() < flat_bytes) return std::unexpected(cut_short(ImgFormat::Hdr));
      return {};
    }
    if ((std::uint32_t{head[2]} << 8 | head[3]) != w) {
      return std::unexpected(
          ImageError::decoding(ImgFormat::Hdr, "a scanline's length is not the picture's width"));
    }
    pos += 4;
    for (int component = 0; component < 4; ++component) {
      for (std::uint32_t x = 0; x < w;) {
        if (left() < 1) return std::unexpected(cut_short(ImgFormat::Hdr));
        std::uint32_t count = pixels[pos++];
        std::size_t bytes = count;
        if (count > 128) {
          count -= 128;
          bytes = 1;
        }
        if (count > w - x) {
          return std::unexpected(
              ImageError::decoding(ImgFormat::Hdr, "a run passes the end of its scanline"));
        }
        if (left() < bytes) return std::unexpected(cut_short(ImgFormat::Hdr));
        pos += bytes;
        x += count;
      }
    }
  }
  return {};
}

// The declared size, and for HDR whether its pixel data can be read to the end.
std::expected<void, ImageError> check_before_load(tuvel_stb_format which, ImgFormat format,
                                                  Bytes data) {
  int w = 0, h = 0;
  std::size_t header_size = 0;
  const bool read = which == TUVEL_STB_HDR
                        ? tuvel_stb_hdr_header(data.data(), data.size(), &w, &h, &header_size)
                        : tuvel_stb_info(which, data.data(), data.size(), &w, &h);
  if (!read) return std::unexpected(ImageError::decoding(format, "the header cannot be read"));
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  if (auto ok = check_declared_size(format, w, h, data.size()); !ok) return ok;
  if (which != TUVEL_STB_HDR) return {};
  if (header_size > data.size()) return std::unexpected(cut_short(format));
  return check_hdr_pixels(data.subspan(header_size), static_cast<std::uint32_t>(w),
                          static_cast<std::uint32_t>(h));
}

std::expected<Image, ImageError> load(tuvel_stb_format which, ImgFormat format, Bytes data) {
  if (auto ok = check_before_load(which, format, data); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  int w = 0, h = 0;
  int channels = 0, starved = 0;
  const char* reason = nullptr;
  std::unique_ptr<unsigned char, decltype(&tuvel_stb_free)> pixels(
      tuvel_stb_load(which, data.data(), data.size(), &w, &h, &channels, &starved, &reason),
      &tuvel_stb_free);
  if (!pixels) return std::unexpected(ImageError::decoding(format, reason ? reason : "unknown"));
  if (starved) return std::unexpected(cut_short(format));
  if (w <= 0 || h <= 0 || channels < 1 || channels > 4) {
    return std::unexpected(ImageError::decoding(format, "unexpected picture layout"));
  }
  Image image = Image::blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                             static_cast<std::uint8_t>(channels));
  std::copy_n(pixels.get(), image.pixels.size(), image.pixels.begin());
  return image;
}

}  // namespace

std::expected<Image, ImageError> decode_bmp(Bytes data) {
  return load(TUVEL_STB_BMP, ImgFormat::Bmp, data);
}
std::expected<Image, ImageError> decode_tga(Bytes data) {
  return load(TUVEL_STB_TGA, ImgFormat::Tga, data);
}
std::expected<Image, ImageError> decode_hdr(Bytes data) {
  return load(TUVEL_STB_HDR, ImgFormat::Hdr, data);
}

}  // namespace tuvel_library::img
