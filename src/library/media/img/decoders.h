#pragma once

// The decoder of each format, on a picture's bytes in memory. None reads outside the bytes given;
// each checks the declared size (limits.h) before it allocates the picture, and data that ends
// before the picture does is an error, not a picture padded with grey.

#include <cstdint>
#include <expected>
#include <span>

#include "library/media/img/image.h"
#include "library/media/img/image_error.h"

namespace tuvel_library::img {

using Bytes = std::span<const std::uint8_t>;

struct DecodeOptions {
  // When set, a JPEG may be decoded straight to a smaller size (libjpeg's DCT scaling), as long
  // as that size stays at least this wide and at least as high as the picture would be at this
  // width. Other formats ignore it.
  std::uint32_t shrink_width = 0;
  // When set, the frames of an animated picture (a GIF) are counted; only the first is decoded.
  bool count_frames = false;
};

// A decoded picture with the picture's own size, which differs from the image's when the decoder
// scaled it down.
struct Decoded {
  Image image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The picture's frames when they were counted, else 1.
  std::uint32_t frames = 1;
};

std::expected<Decoded, ImageError> decode_jpeg(Bytes data, const DecodeOptions& options);
std::expected<Image, ImageError> decode_png(Bytes data);
// The first frame; with `frames`, the frames of the file are counted there (those whose data can
// be read to its end, the first among them).
std::expected<Image, ImageError> decode_gif(Bytes data, std::uint32_t* frames = nullptr);
std::expected<Image, ImageError> decode_tiff(Bytes data);
std::expected<Image, ImageError> decode_webp_image(Bytes data);
std::expected<Image, ImageError> decode_pnm(Bytes data);
std::expected<Image, ImageError> decode_ico(Bytes data);
// BMP, TGA and HDR through the single-file decoder.
std::expected<Image, ImageError> decode_bmp(Bytes data);
std::expected<Image, ImageError> decode_tga(Bytes data);
std::expected<Image, ImageError> decode_hdr(Bytes data);

// The decoder `format` names.
std::expected<Decoded, ImageError> decode(Bytes data, ImgFormat format,
                                          const DecodeOptions& options = {});

}  // namespace tuvel_library::img
