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

template <class Acc>
void resample(const Image& src, Image& dst, const std::vector<std::uint32_t>& xs,
              const std::vector<std::uint32_t>& ys) {
  const int ch = src.channels;
  const std::uint32_t tw = dst.width;
  // Target column of every source column, and the first column of every target.
  std::vector<std::uint32_t> column_of(src.width);
  for (std::uint32_t t = 0; t < tw; ++t) {
    for (std::uint32_t x = xs[t]; x < xs[t + 1]; ++x) column_of[x] = t;
  }
  std::vector<Acc> acc(std::size_t{tw} * ch);
  for (std::uint32_t ty = 0; ty < dst.height; ++ty) {
    std::uint32_t y0 = ys[ty];
    std::uint32_t y1 = ys[ty + 1];
    if (y1 == y0) y1 = y0 + 1;  // enlarging: repeat the row
    std::fill(acc.begin(), acc.end(), Acc{0});
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = src.pixels.data() + std::size_t{y} * src.row_bytes();
      if (ch == 3) {
        for (std::uint32_t x = 0; x < src.width; ++x, row += 3) {
          Acc* a = acc.data() + std::size_t{column_of[x]} * 3;
          a[0] += row[0];
          a[1] += row[1];
          a[2] += row[2];
        }
      } else {
        for (std::uint32_t x = 0; x < src.width; ++x, row += ch) {
          Acc* a = acc.data() + std::size_t{column_of[x]} * ch;
          for (int c = 0; c < ch; ++c) a[c] += row[c];
        }
      }
    }
    std::uint8_t* out = dst.pixels.data() + std::size_t{ty} * dst.row_bytes();
    for (std::uint32_t tx = 0; tx < tw; ++tx) {
      const std::uint32_t x0 = xs[tx];
      const std::uint32_t cols = xs[tx + 1] - x0;
      if (cols == 0) {
        // Enlarging: take the source column this target lies over.
        const std::uint8_t* p = src.pixels.data() + std::size_t{y0} * src.row_bytes() +
                                std::size_t{std::min(x0, src.width - 1)} * ch;
        for (int c = 0; c < ch; ++c) out[std::size_t{tx} * ch + c] = p[c];
        continue;
      }
      const Acc n = Acc{cols} * (y1 - y0);
      const Acc* a = acc.data() + std::size_t{tx} * ch;
      for (int c = 0; c < ch; ++c) {
        out[std::size_t{tx} * ch + c] = static_cast<std::uint8_t>((a[c] + n / 2) / n);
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
  const std::uint64_t box = (std::uint64_t{source.width} / width + 1) *
                            (std::uint64_t{source.height} / height + 1);
  if (box * 255 < (std::uint64_t{1} << 32)) {
    resample<std::uint32_t>(source, out, xs, ys);
  } else {
    resample<std::uint64_t>(source, out, xs, ys);
  }
  return out;
}

}  // namespace tuvel_library::img
