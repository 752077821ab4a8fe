#pragma once

// A decoded picture: 8 bits per sample, rows one after the other with no padding. One, two, three
// or four samples per pixel: grey, grey and alpha, RGB, RGBA. Every decoder hands its picture over
// in one of these forms (16-bit sources are scaled to 8 bits).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tuvel_library::img {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;
  std::vector<std::uint8_t> pixels;

  // A zero-filled picture; the caller has checked the size against the decoding limits.
  static Image blank(std::uint32_t width, std::uint32_t height, std::uint8_t channels);

  std::size_t row_bytes() const { return std::size_t{width} * channels; }
  bool has_alpha() const { return channels == 2 || channels == 4; }
};

// The same picture with four samples per pixel; grey is spread over red, green and blue, a missing
// alpha is 255.
Image to_rgba(Image image);

// The rectangle of `image` at (x, y) of size w × h; the caller keeps it inside the picture.
Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

}  // namespace tuvel_library::img
