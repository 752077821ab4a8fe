/*
 * Computes a picture from its index with integer arithmetic, so the same index and size give the
 * same pixels on every run, and has the test encoders turn it into a file.
 */
#include "demo/demo_pictures.h"

#include "library/media/picture_files.h"

namespace tuvel_demo {

namespace img = tuvel_library::img;

img::Image picture(std::uint32_t w, std::uint32_t h, int index) {
  img::Image image = img::Image::blank(w, h, 3);
  const int r0 = (index * 53) % 256, g0 = (index * 97) % 256, b0 = (index * 29) % 256;
  const std::uint32_t stripe = 16 + static_cast<std::uint32_t>(index % 7) * 9;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * w + x) * 3;
      // t grows along the diagonal and stays below 255: the last pixel of a 4 by 4 picture has 6 *
      // 255 / 8 = 191.
      const int t = static_cast<int>((x + y) * 255 / (w + h));
      // One stripe in five is a band: with index 0, x from 0 to 15 in the top row, then again from
      // 80.
      const bool band = ((x + 2 * y) / stripe) % 5 == 0;
      p[0] = static_cast<std::uint8_t>(band ? 255 - r0 : (r0 + t) % 256);
      p[1] = static_cast<std::uint8_t>(band ? 255 - g0 : (g0 + t / 2) % 256);
      p[2] = static_cast<std::uint8_t>(band ? 255 - b0 : (b0 + 255 - t) % 256);
    }
  }
  return image;
}

std::vector<std::uint8_t> picture_file(std::string_view ext, std::uint32_t w, std::uint32_t h,
                                       int index) {
  namespace media = tuvel_test::media;
  if (ext == "gif") return media::gif_bytes(w, h);
  const img::Image image = picture(w, h, index);
  if (ext == "jpg") return media::jpeg_bytes(image, 85);
  if (ext == "png") return media::png_bytes(image);
  return media::tiff_bytes(image);
}

}  // namespace tuvel_demo
