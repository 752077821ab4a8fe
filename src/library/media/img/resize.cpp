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

// The scaled indices of each target index along an axis and the weight of each, in units of
// 1/M of a picture pixel: scaled index i covers [8i, 8i + 8) of these units, the target's box
// [first × M, last × M), both cut at the picture's end. A weight is at most 8.
struct Spans {
  std::vector<std::uint32_t> first;   // per target: its first scaled index
  std::vector<std::uint32_t> offset;  // per target, and one past the last: its first weight
  std::vector<std::uint32_t> weights;
  std::vector<std::uint64_t> total;   // per target: the sum of its weights
};

Spans spans(std::uint32_t full, std::uint32_t scaled, std::uint32_t eighths,
            std::uint32_t target) {
  const auto edges = bounds(full, target);
  const std::uint64_t end = std::uint64_t{full} * eighths;
  Spans out;
  out.first.resize(target);
  out.total.resize(target);
  out.offset.push_back(0);
  for (std::uint32_t t = 0; t < target; ++t) {
    const std::uint64_t lo = std::uint64_t{edges[t]} * eighths;
    const std::uint64_t hi = std::min(end, std::uint64_t{edges[t + 1]} * eighths);
    out.first[t] = static_cast<std::uint32_t>(std::min<std::uint64_t>(lo / 8, scaled - 1));
    for (std::uint64_t i = out.first[t]; i < scaled && 8 * i < hi; ++i) {
      const std::uint64_t a = std::max(lo, 8 * i);
      const std::uint64_t b = std::min(hi, 8 * i + 8);
      out.weights.push_back(static_cast<std::uint32_t>(b > a ? b - a : 0));
      out.total[t] += out.weights.back();
    }
    out.offset.push_back(static_cast<std::uint32_t>(out.weights.size()));
  }
  return out;
}

// The weighted sums of one scaled row for every target column, `ch` samples each.
void row_sums(const std::uint8_t* row, const Spans& xs, int ch, std::uint32_t* out) {
  const std::size_t targets = xs.first.size();
  const std::uint32_t* first = xs.first.data();
  const std::uint32_t* offset = xs.offset.data();
  const std::uint32_t* weights = xs.weights.data();
  if (ch == 3) {
    for (std::size_t t = 0; t < targets; ++t, out += 3) {
      const std::uint8_t* p = row + std::size_t{first[t]} * 3;
      std::uint32_t r = 0, g = 0, b = 0;
      for (const std::uint32_t* w = weights + offset[t]; w != weights + offset[t + 1]; ++w) {
        r += *w * p[0];
        g += *w * p[1];
        b += *w * p[2];
        p += 3;
      }
      out[0] = r;
      out[1] = g;
      out[2] = b;
    }
    return;
  }
  for (std::size_t t = 0; t < targets; ++t, out += ch) {
    const std::uint8_t* p = row + std::size_t{first[t]} * ch;
    for (int c = 0; c < ch; ++c) out[c] = 0;
    for (std::uint32_t k = offset[t]; k < offset[t + 1]; ++k, p += ch) {
      for (int c = 0; c < ch; ++c) out[c] += weights[k] * p[c];
    }
  }
}

template <class Acc>
void resample_scaled(const Image& scaled, Image& out, const Spans& xs, const Spans& ys) {
  const int ch = scaled.channels;
  const std::size_t samples = std::size_t{out.width} * ch;
  // The row sums of the scaled row last summed: a row that two boxes share is summed once.
  std::vector<std::uint32_t> sums(samples);
  std::uint32_t summed = UINT32_MAX;
  std::vector<Acc> acc(samples);
  for (std::uint32_t ty = 0; ty < out.height; ++ty) {
    std::fill(acc.begin(), acc.end(), Acc{0});
    for (std::uint32_t k = ys.offset[ty]; k < ys.offset[ty + 1]; ++k) {
      const Acc wy = ys.weights[k];
      const std::uint32_t y = ys.first[ty] + (k - ys.offset[ty]);
      if (wy == 0) continue;
      if (y != summed) {
        const std::uint8_t* row = scaled.pixels.data() + std::size_t{y} * scaled.row_bytes();
        row_sums(row, xs, ch, sums.data());
        summed = y;
      }
      Acc* a = acc.data();
      const std::uint32_t* r = sums.data();
      for (std::size_t i = 0; i < samples; ++i) a[i] += wy * r[i];
    }
    std::uint8_t* dst = out.pixels.data() + std::size_t{ty} * out.row_bytes();
    for (std::uint32_t tx = 0; tx < out.width; ++tx) {
      const Acc n = static_cast<Acc>(xs.total[tx] * ys.total[ty]);
      for (int c = 0; c < ch; ++c) {
        const std::size_t i = std::size_t{tx} * ch + c;
        dst[i] = static_cast<std::uint8_t>(n == 0 ? 0 : (acc[i] + n / 2) / n);
      }
    }
  }
}

}  // namespace

Image box_resize_scaled(const Image& scaled, std::uint32_t eighths, std::uint32_t full_width,
                        std::uint32_t full_height, std::uint32_t width, std::uint32_t height,
                        std::uint32_t max_rows) {
  Image out = Image::blank(width, std::min(height, max_rows), scaled.channels);
  if (out.width == 0 || out.height == 0 || scaled.width == 0 || scaled.height == 0) return out;
  const Spans xs = spans(full_width, scaled.width, eighths, width);
  const Spans ys = spans(full_height, scaled.height, eighths, height);
  // A row sum is at most 255 × 8 × the box's scaled columns (within 32 bits for any picture a
  // decoder takes); a box's sum is 255 × its weight total, within 32 bits for all but huge boxes.
  const std::uint64_t box = *std::max_element(xs.total.begin(), xs.total.end()) *
                            *std::max_element(ys.total.begin(), ys.total.end());
  if (box * 255 < (std::uint64_t{1} << 32)) {
    resample_scaled<std::uint32_t>(scaled, out, xs, ys);
  } else {
    resample_scaled<std::uint64_t>(scaled, out, xs, ys);
  }
  return out;
}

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
