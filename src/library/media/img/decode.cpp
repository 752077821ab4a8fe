/*
 * Sends a picture's bytes to the decoder of the format the caller names, without first checking
 * the bytes against it, and returns each result as a Decoded. Only decode_jpeg gets the options
 * whole and reports the picture's own size itself; the others pass through `whole`, which takes
 * the size from the image.
 */
#include "library/media/img/decoders.h"

namespace tuvel_library::img {

namespace {

std::expected<Decoded, ImageError> whole(std::expected<Image, ImageError> image) {
  if (!image) return std::unexpected(std::move(image.error()));
  // Read before the image is moved into the result.
  const std::uint32_t w = image->width;
  const std::uint32_t h = image->height;
  return Decoded{std::move(*image), w, h};
}

}  // namespace

std::expected<Decoded, ImageError> decode(Bytes data, ImgFormat format,
                                          const DecodeOptions& options) {
  switch (format) {
    case ImgFormat::Jpeg:
      return decode_jpeg(data, options);
    case ImgFormat::Png:
      return whole(decode_png(data));
    case ImgFormat::Gif: {
      std::uint32_t frames = 1;
      // A null pointer asks for no counting, and `frames` then stays 1.
      auto decoded = whole(decode_gif(data, options.count_frames ? &frames : nullptr));
      if (decoded) decoded->frames = frames;
      return decoded;
    }
    case ImgFormat::WebP:
      return whole(decode_webp_image(data));
    case ImgFormat::Pnm:
      return whole(decode_pnm(data));
    case ImgFormat::Tiff:
      return whole(decode_tiff(data));
    case ImgFormat::Tga:
      return whole(decode_tga(data));
    case ImgFormat::Bmp:
      return whole(decode_bmp(data));
    case ImgFormat::Ico:
      return whole(decode_ico(data));
    case ImgFormat::Hdr:
      return whole(decode_hdr(data));
  }
  return std::unexpected(ImageError::unsupported(std::string(format_name(format))));
}

}  // namespace tuvel_library::img
