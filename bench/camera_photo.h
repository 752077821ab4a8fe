/*
 * Fills the picture pixel by pixel from a seeded generator and encodes it at the end; the same
 * arguments give the same pixels with the same standard library. A failed encoding returns an
 * empty vector.
 */
#pragma once

// A photo-like 4000 × 3000 picture (gradients, edges, sensor-like noise) as JPEG bytes, for the
// benchmarks that need a camera's file without shipping one.

#include <cstdint>
#include <random>
#include <vector>

#include "library/media/img/encoders.h"

namespace tuvel_bench {

inline std::vector<std::uint8_t> camera_photo(unsigned seed, float noise_sigma, int quality) {
  namespace img = tuvel_library::img;
  constexpr std::uint32_t w = 4000, h = 3000;
  img::Image image = img::Image::blank(w, h, 3);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, noise_sigma);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * w + x) * 3;
      // Cells of 173 × 131 pixels whose column and row add up to a multiple of 4 are bright, which
      // gives diagonal steps: x = 346, y = 262 is cell 2 + 2 = 4.
      const bool edge = ((x / 173) + (y / 131)) % 4 == 0;
      const float base[3] = {x * 200.0f / w + (edge ? 40.0f : 0.0f), y * 180.0f / h + 20.0f,
                             edge ? 200.0f : 90.0f + 60.0f * ((x + y) % 512) / 512.0f};
      for (int c = 0; c < 3; ++c) {
        const float v = base[c] + noise(rng);
        // Noise can push a value outside 0 to 255, and converting such a float to a byte is
        // undefined, so it is clamped first.
        p[c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  auto bytes = img::encode_jpeg(image, quality);
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

}  // namespace tuvel_bench
