#include "library/media/img/resize.h"

#include <algorithm>
#include <vector>

namespace tuvel_library::img {

namespace {

// The source range [first, last) of each target index along one axis.
std::vector<std::uint32_t> bounds(std::uint32_t source, std::uint32_t target) {
  std::vector<std::uint32_t> out(std::size_t{target} + 1);
  for (std::uint32_t t = 0; t <= target; ++t) {
    out[t] = static_cast<std::uint32_t>(std::uint64_t{t} * source / target);
  }
  return out;
}

// Rounded division of box sums by box sizes. A hardware division per sample cost more than all
// the additions together; a box size of at most `kMaxTabled` pixels is divided instead by
// multiplying with ceil(2^64 / n) and keeping the high 64 bits of the 128-bit product, which is
// exact for every 32-bit sum (Lemire, Kaser and Kurz, "Faster remainder by direct computation").
constexpr std::uint64_t kMaxTabled = 4096;

class Rounded32 {
 public:
  explicit Rounded32(std::uint64_t largest) : magic_(largest + 1) {
    for (std::uint64_t n = 2; n <= largest; ++n) magic_[n] = UINT64_MAX / n + 1;
  }
  std::uint32_t operator()(std::uint32_t sum, std::uint32_t n) const {
    const std::uint32_t x = sum + n / 2;
    if (n == 1) return x;
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(magic_[n]) * x) >> 64);
  }

 private:
  std::vector<std::uint64_t> magic_;
};

template <class Acc>
struct Plain {
  Acc operator()(Acc sum, Acc n) const { return (sum + n / 2) / n; }
};

// sum[i] += row[i] for i < n, in runs of a fixed length that the compiler turns into vector
// code.
template <class Acc>
void add_row(const std::uint8_t* __restrict row, Acc* __restrict sum, std::size_t n) {
  constexpr std::size_t kRun = 32;
  std::size_t i = 0;
  for (; i + kRun <= n; i += kRun) {
    for (std::size_t k = 0; k < kRun; ++k) sum[i + k] += row[i + k];
  }
  for (; i < n; ++i) sum[i] += row[i];
}

// Each target row first sums its source rows sample by sample (contiguous, so the compiler
// keeps it in vector registers), then sums each target column's run of those sums. The sums are
// exact, so the order of the additions does not change a pixel.
template <class Acc, class Divide>
void resample(const Image& src, Image& dst, const std::vector<std::uint32_t>& xs,
              const std::vector<std::uint32_t>& ys, const Divide& divide) {
  const int ch = src.channels;
  const std::uint32_t tw = dst.width;
  const std::size_t row_samples = src.row_bytes();
  std::vector<Acc> rows(row_samples);
  for (std::uint32_t ty = 0; ty < dst.height; ++ty) {
    std::uint32_t y0 = ys[ty];
    std::uint32_t y1 = ys[ty + 1];
    if (y1 == y0) y1 = y0 + 1;  // enlarging: repeat the row
    Acc* sum = rows.data();
    std::fill(rows.begin(), rows.end(), Acc{0});
    for (std::uint32_t y = y0; y < y1; ++y)
      add_row(src.pixels.data() + std::size_t{y} * row_samples, sum, row_samples);
    std::uint8_t* out = dst.pixels.data() + std::size_t{ty} * dst.row_bytes();
    for (std::uint32_t tx = 0; tx < tw; ++tx, out += ch) {
      const std::uint32_t x0 = xs[tx];
      const std::uint32_t cols = xs[tx + 1] - x0;
      if (cols == 0) {
        // Enlarging: take the source column this target lies over.
        const std::uint8_t* p = src.pixels.data() + std::size_t{y0} * row_samples +
                                std::size_t{std::min(x0, src.width - 1)} * ch;
        for (int c = 0; c < ch; ++c) out[c] = p[c];
        continue;
      }
      const Acc n = Acc{cols} * (y1 - y0);
      const Acc* s = sum + std::size_t{x0} * ch;
      if (ch == 3) {
        Acc r = 0, g = 0, b = 0;
        for (std::uint32_t x = 0; x < cols; ++x, s += 3) {
          r += s[0];
          g += s[1];
          b += s[2];
        }
        out[0] = static_cast<std::uint8_t>(divide(r, n));
        out[1] = static_cast<std::uint8_t>(divide(g, n));
        out[2] = static_cast<std::uint8_t>(divide(b, n));
        continue;
      }
      for (int c = 0; c < ch; ++c) {
        Acc a = 0;
        for (std::uint32_t x = 0; x < cols; ++x) a += s[std::size_t{x} * ch + c];
        out[c] = static_cast<std::uint8_t>(divide(a, n));
      }
    }
  }
}

}  // namespace

Image box_resize(const Image& source, std::uint32_t width, std::uint32_t height,
                 std::uint32_t max_rows) {
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0) {
    return Image::blank(width, std::min(height, max_rows), source.channels);
  }
  Image out = Image::blank(width, std::min(height, max_rows), source.channels);
  if (width == source.width && height == source.height) {
    std::copy_n(source.pixels.begin(), out.pixels.size(), out.pixels.begin());
    return out;
  }
  const auto xs = bounds(source.width, width);
  const auto ys = bounds(source.height, height);
  // A box's sum stays within 32 bits unless the box is larger than 2^32 / 255 pixels.
  const std::uint64_t box =
      (std::uint64_t{source.width} / width + 1) * (std::uint64_t{source.height} / height + 1);
  if (box <= kMaxTabled) {
    resample<std::uint32_t>(source, out, xs, ys, Rounded32(box));
  } else if (box * 255 < (std::uint64_t{1} << 32)) {
    resample<std::uint32_t>(source, out, xs, ys, Plain<std::uint32_t>{});
  } else {
    resample<std::uint64_t>(source, out, xs, ys, Plain<std::uint64_t>{});
  }
  return out;
}

}  // namespace tuvel_library::img
