#include <algorithm>
#include <memory>

#include "library/media/img/decoders.h"
#include "library/media/img/limits.h"
#include "library/media/img/stb_decoders.h"

namespace tuvel_library::img {

namespace {

std::expected<Image, ImageError> load(tuvel_stb_format which, ImgFormat format, Bytes data) {
  int w = 0, h = 0;
  if (!tuvel_stb_info(which, data.data(), data.size(), &w, &h)) {
    return std::unexpected(ImageError::decoding(format, "the header cannot be read"));
  }
  if (auto ok = check_declared_size(format, w < 0 ? 0 : w, h < 0 ? 0 : h, data.size()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  int channels = 0, starved = 0;
  const char* reason = nullptr;
  std::unique_ptr<unsigned char, decltype(&tuvel_stb_free)> pixels(
      tuvel_stb_load(which, data.data(), data.size(), &w, &h, &channels, &starved, &reason),
      &tuvel_stb_free);
  if (!pixels) return std::unexpected(ImageError::decoding(format, reason ? reason : "unknown"));
  if (starved) {
    return std::unexpected(
        ImageError::decoding(format, "the data ends before the picture is complete"));
  }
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
