/*
 * Allocates pictures and copies samples between them, with `blank` sizing the target buffer for
 * both conversion and cropping. `to_rgba` walks the source by its own channel count and the target
 * by four. `crop` copies row by row, since the two pictures have different row lengths. Neither
 * function checks its input's dimensions against the buffer.
 */
#include "library/media/img/image.h"

#include <algorithm>
#include <cstring>

namespace tuvel_library::img {

Image Image::blank(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
  Image out;
  out.width = width;
  out.height = height;
  out.channels = channels;
  // The first factor is widened so that the whole product is computed in `std::size_t`, not in 32
  // bits.
  out.pixels.resize(std::size_t{width} * height * channels);
  return out;
}

Image to_rgba(Image image) {
  // Four channels need no conversion, so the buffer is handed on.
  if (image.channels == 4) return image;
  Image out = Image::blank(image.width, image.height, 4);
  const std::size_t n = std::size_t{image.width} * image.height;
  const std::uint8_t* s = image.pixels.data();
  std::uint8_t* d = out.pixels.data();
  for (std::size_t i = 0; i < n; ++i, d += 4) {
    switch (image.channels) {
      case 1:
        d[0] = d[1] = d[2] = s[0];
        d[3] = 255;
        s += 1;
        break;
      case 2:
        d[0] = d[1] = d[2] = s[0];
        d[3] = s[1];
        s += 2;
        break;
      default:
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
        s += 3;
        break;
    }
  }
  return out;
}

Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w,
           std::uint32_t h) {
  Image out = Image::blank(w, h, image.channels);
  const std::size_t row = out.row_bytes();
  for (std::uint32_t r = 0; r < h; ++r) {
    const std::uint8_t* from =
        image.pixels.data() + (std::size_t{y} + r) * image.row_bytes() + std::size_t{x} * image.channels;
    std::memcpy(out.pixels.data() + r * row, from, row);
  }
  return out;
}

}  // namespace tuvel_library::img
