#include "library/media/img/webp.h"

#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>

#include "library/media/img/decoders.h"
#include "library/media/img/limits.h"
#include "library/media/img/util.h"

namespace tuvel_library::img::webp {

namespace {

constexpr std::uint32_t kMaxThumbHeight = 2400;

error::Error status_error(VP8StatusCode status) {
  return error::Error::webp(fmt::format("WebP file decoding error: {}", static_cast<int>(status)));
}

struct Features {
  WebPDecoderConfig config;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Steps shared by decoding and cropping: the configuration and the bitstream's features.
std::expected<void, error::Error> read_features(std::span<const std::uint8_t> data, Features& f) {
  if (!WebPInitDecoderConfig(&f.config))
    return std::unexpected(error::Error::webp("Library version mismatch"));
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &f.config.input);
  if (status != VP8_STATUS_OK) return std::unexpected(status_error(status));
  f.width = static_cast<std::uint32_t>(f.config.input.width);
  f.height = static_cast<std::uint32_t>(f.config.input.height);
  if (auto ok = check_declared_size(ImgFormat::WebP, f.width, f.height, data.size()); !ok) {
    return std::unexpected(error::Error(std::move(ok.error())));
  }
  return {};
}

// WebPDecode into `pixels` (none: no buffer at all, so libwebp stops once the frame's headers are
// read, where it would allocate the output).
VP8StatusCode decode_into(std::span<const std::uint8_t> data, WebPDecoderConfig& config,
                          std::uint8_t* pixels, std::size_t size, std::uint32_t stride) {
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = size;
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  return status;
}

// Decodes the rectangle (the whole picture when it is the whole picture) into RGBA.
std::expected<WebPImage, error::Error> decode_rect(std::span<const std::uint8_t> data, Features& f,
                                                   const Rect& rect) {
  const auto [left, top, w, h] = rect;
  WebPDecoderConfig& config = f.config;
  if (left != 0 || top != 0 || w != f.width || h != f.height) {
    config.options.use_cropping = 1;
    config.options.crop_left = static_cast<int>(left);
    config.options.crop_top = static_cast<int>(top);
    config.options.crop_width = static_cast<int>(w);
    config.options.crop_height = static_cast<int>(h);
  }
  // The frame's own headers are read only inside WebPDecode, after the output is allocated: a
  // small file declaring a huge picture over a damaged frame header would cost the whole buffer
  // (seconds of zero-filling) before libwebp refuses it. So they are read first with no buffer,
  // which libwebp refuses as an invalid parameter once the headers have passed.
  const std::uint32_t stride = w * 4;
  if (const VP8StatusCode headers = decode_into(data, config, nullptr, 0, stride);
      headers != VP8_STATUS_INVALID_PARAM && headers != VP8_STATUS_OK) {
    return std::unexpected(status_error(headers));
  }
  WebPImage out;
  out.width = w;
  out.height = h;
  out.stride = stride;
  out.pixels.resize(std::size_t{w} * h * 4);
  const VP8StatusCode status =
      decode_into(data, config, out.pixels.data(), out.pixels.size(), out.stride);
  if (status != VP8_STATUS_OK) return std::unexpected(status_error(status));
  return out;
}

}  // namespace

Rect apply_rule(CropRule rule, std::uint32_t width, std::uint32_t height) {
  if (rule == CropRule::CentredSquare) return util::calc_cover_dimensions(width, height);
  return {0, 0, width, std::min(height, kMaxThumbHeight)};
}

std::expected<WebPImage, error::Error> decode_webp(std::span<const std::uint8_t> data) {
  Features f;
  if (auto ok = read_features(data, f); !ok) return std::unexpected(std::move(ok.error()));
  return decode_rect(data, f, Rect{0, 0, f.width, f.height});
}

std::expected<std::vector<std::uint8_t>, error::Error> get_rgba_pixels(
    std::span<const std::uint8_t> data) {
  auto image = decode_webp(data);
  if (!image) return std::unexpected(std::move(image.error()));
  return std::move(image->pixels);
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, error::Error> dimensions(
    std::span<const std::uint8_t> data) {
  auto image = decode_webp(data);
  if (!image) return std::unexpected(std::move(image.error()));
  return std::pair{image->width, image->height};
}

std::expected<std::vector<std::uint8_t>, error::Error> crop(std::span<const std::uint8_t> data,
                                                            CropRule rule) {
  Features f;
  if (auto ok = read_features(data, f); !ok) return std::unexpected(std::move(ok.error()));
  auto image = decode_rect(data, f, apply_rule(rule, f.width, f.height));
  if (!image) return std::unexpected(std::move(image.error()));
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeRGBA(image->pixels.data(), static_cast<int>(image->width),
                                          static_cast<int>(image->height),
                                          static_cast<int>(image->stride), 80, &encoded);
  std::vector<std::uint8_t> out(encoded, encoded + size);
  WebPFree(encoded);
  if (out.empty()) return std::unexpected(error::Error::webp("WebP encoding error"));
  return out;
}

}  // namespace tuvel_library::img::webp

namespace tuvel_library::img {

std::expected<Image, ImageError> decode_webp_image(Bytes data) {
  auto decoded = webp::decode_webp(data);
  if (!decoded) {
    if (const auto* limit = decoded.error().cause<ImageError>()) return std::unexpected(*limit);
    const std::string* text = decoded.error().message();
    return std::unexpected(ImageError::decoding(ImgFormat::WebP, text ? *text : "WebP error"));
  }
  Image image;
  image.width = decoded->width;
  image.height = decoded->height;
  image.channels = 4;
  image.pixels = std::move(decoded->pixels);
  return image;
}

}  // namespace tuvel_library::img
