/*
 * Turns encoded picture bytes into a short ranked list of packed colours. The bytes are decoded to
 * RGBA, the pixels become sorted 24-bit keys, and runs of equal keys become a histogram of nodes.
 * If there are more nodes than colours allowed, boxes over that one node array are split
 * repeatedly and each is averaged. Boxes hold only index ranges, so a sort may reorder nodes
 * inside its own box but never across boxes. The result is ranked by pixel count and packed with
 * its share.
 */
#include "library/media/img/palette.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "library/media/img/image.h"
#include "library/media/img/util.h"
#include "library/media/img/webp.h"

namespace tuvel_library::img::mcq {

namespace {

// The 24-bit keys in ascending order: two counting passes of 12 bits each, both counted in one
// read of the keys.
std::vector<std::uint32_t> sorted_keys(std::span<const std::uint8_t> rgba) {
  constexpr int kDigit = 12;
  constexpr std::uint32_t kBuckets = 1u << kDigit;
  const std::size_t n = rgba.size() / 4;
  std::vector<std::uint32_t> keys(n), spare(n);
  std::vector<std::uint32_t> low(kBuckets + 1), high(kBuckets + 1);
  // Counts are stored one slot up, so that after the running sum slot d holds the first output
  // position for digit d.
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    const std::uint32_t k = p[0] + 256u * p[1] + 65536u * p[2];
    keys[i] = k;
    ++low[(k & (kBuckets - 1)) + 1];
    ++high[(k >> kDigit) + 1];
  }
  for (std::uint32_t b = 0; b < kBuckets; ++b) {
    low[b + 1] += low[b];
    high[b + 1] += high[b];
  }
  for (std::uint32_t k : keys) spare[low[k & (kBuckets - 1)]++] = k;
  // The second pass reads `spare` in order, so keys with equal high digits keep the low-digit
  // order of the first pass; the sort depends on that.
  for (std::uint32_t k : spare) keys[high[k >> kDigit]++] = k;
  return keys;
}

// Needs `lower` and `upper` set. The minima start at 255 and the maxima at 0 so that the first
// node replaces them.
void compute_stats(ColorBox& box, const std::vector<ColorNode>& nodes) {
  box.count = 0;
  box.rmin = box.gmin = box.bmin = 255;
  box.rmax = box.gmax = box.bmax = 0;
  for (std::size_t i = box.lower; i <= box.upper; ++i) {
    const ColorNode& n = nodes[i];
    box.count += n.cnt;
    box.rmin = std::min<std::uint32_t>(box.rmin, n.red);
    box.rmax = std::max<std::uint32_t>(box.rmax, n.red);
    box.gmin = std::min<std::uint32_t>(box.gmin, n.grn);
    box.gmax = std::max<std::uint32_t>(box.gmax, n.grn);
    box.bmin = std::min<std::uint32_t>(box.bmin, n.blu);
    box.bmax = std::max<std::uint32_t>(box.bmax, n.blu);
  }
}

ColorBox make_box(std::size_t lower, std::size_t upper, std::int64_t level,
                  const std::vector<ColorNode>& nodes) {
  ColorBox box;
  box.lower = lower;
  box.upper = upper;
  box.level = level;
  compute_stats(box, nodes);
  return box;
}

// Ties go to blue, then green: spans of 10, 10 and 5 for red, green and blue give green. The
// choice decides the sort order and so where a box is cut.
ColorDimension longest_dimension(const ColorBox& box) {
  const std::uint32_t r = box.rmax - box.rmin;
  const std::uint32_t g = box.gmax - box.gmin;
  const std::uint32_t b = box.bmax - box.bmin;
  if (b >= r && b >= g) return ColorDimension::Blue;
  if (g >= r && g >= b) return ColorDimension::Green;
  return ColorDimension::Red;
}

std::uint8_t ColorNode::*channel(ColorDimension d) {
  switch (d) {
    case ColorDimension::Red:
      return &ColorNode::red;
    case ColorDimension::Green:
      return &ColorNode::grn;
    case ColorDimension::Blue:
      return &ColorNode::blu;
  }
  return &ColorNode::red;
}

// Orders nodes[lower..upper] by one channel, keeping the order of nodes of equal value: one
// counting pass over the 256 values of the channel, through `spare` (at least as long as the
// run).
void sort_by_channel(std::vector<ColorNode>& nodes, std::size_t lower, std::size_t upper,
                     ColorDimension dim, std::vector<ColorNode>& spare) {
  const auto member = channel(dim);
  std::array<std::size_t, 257> start{};
  for (std::size_t i = lower; i <= upper; ++i) ++start[std::size_t{nodes[i].*member} + 1];
  for (std::size_t v = 0; v < 256; ++v) start[v + 1] += start[v];
  // `spare` is filled from index 0 whatever `lower` is, which is why the copy back adds the
  // offset.
  for (std::size_t i = lower; i <= upper; ++i) spare[start[nodes[i].*member]++] = nodes[i];
  std::copy_n(spare.begin(), upper - lower + 1, nodes.begin() + static_cast<std::ptrdiff_t>(lower));
}

// Needs at least one node, since `nodes.size() - 1` would wrap. It may give fewer than
// `max_colors`, because boxes of two nodes are not cut: four nodes of count 1 with a limit of 3
// split into 2 and 2, and the loop stops at two colours.
std::vector<ColorNode> median_cut(std::vector<ColorNode>& nodes, std::uint32_t max_colors) {
  std::vector<ColorBox> boxes{make_box(0, nodes.size() - 1, 0, nodes)};
  std::vector<ColorNode> spare(nodes.size());
  if (max_colors > 1) {
    std::uint32_t k = 1;
    while (k < max_colors) {
      // The least-cut box of three nodes or more, the first of equals.
      ColorBox* chosen = nullptr;
      for (ColorBox& b : boxes) {
        if (b.upper - b.lower >= 2 && (!chosen || b.level < chosen->level)) chosen = &b;
      }
      if (!chosen) break;
      const ColorDimension dim = longest_dimension(*chosen);
      sort_by_channel(nodes, chosen->lower, chosen->upper, dim, spare);
      const std::uint64_t half = chosen->count / 2;
      std::size_t median = chosen->lower;
      std::uint64_t total = 0;
      // Stopping before `upper` leaves at least one node for the upper box. If half is not
      // reached, the cut stays after the first node: counts 1, 1, 10 have half 6, the total gets
      // only to 2, and the box splits into one node and two.
      for (std::size_t i = chosen->lower; i < chosen->upper; ++i) {
        total += nodes[i].cnt;
        if (total >= half) {
          median = i;
          break;
        }
      }
      const std::int64_t level = chosen->level + 1;
      // Built before `*chosen` is overwritten, because it still needs the old upper bound.
      ColorBox upper = make_box(median + 1, chosen->upper, level, nodes);
      *chosen = make_box(chosen->lower, median, level, nodes);
      boxes.push_back(upper);  // `chosen` is not used past this point
      ++k;
    }
  }
  std::vector<ColorNode> colours;
  colours.reserve(boxes.size());
  for (const ColorBox& b : boxes) {
    std::uint64_t sum_r = 0, sum_g = 0, sum_b = 0, sum = 0;
    for (std::size_t i = b.lower; i <= b.upper; ++i) {
      const ColorNode& n = nodes[i];
      sum_r += n.cnt * n.red;
      sum_g += n.cnt * n.grn;
      sum_b += n.cnt * n.blu;
      sum += n.cnt;
    }
    // Rounds to nearest with halves up: one pixel of 10 and one of 13 average 11.5 and give 12.
    // `sum` is not zero, as each box has a node and each node at least one pixel.
    const auto mean = [sum](std::uint64_t s) {
      return static_cast<std::uint8_t>(
          std::floor(static_cast<double>(s) / static_cast<double>(sum) + 0.5));
    };
    ColorNode c;
    c.red = mean(sum_r);
    c.grn = mean(sum_g);
    c.blu = mean(sum_b);
    c.rgb = c.red + 256u * c.grn + 65536u * c.blu;
    c.cnt = sum;
    colours.push_back(c);
  }
  return colours;
}

// Float to an integer share: truncated towards zero and held to 0..255.
std::uint32_t share_of(float value) {
  // Written as a negation so that NaN also gives 0 and doesn't reach the integer cast.
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Sorting the keys puts equal colours side by side, so one walk over the runs builds the
// histogram. A limit of 0 still gives one colour, the average of the whole picture.
std::vector<std::uint32_t> quantize(std::span<const std::uint8_t> rgba, std::uint32_t max_colors) {
  const std::vector<std::uint32_t> keys = sorted_keys(rgba);
  if (keys.empty()) return {};
  std::size_t distinct = 1;
  for (std::size_t i = 1; i < keys.size(); ++i) distinct += keys[i] != keys[i - 1];
  std::vector<ColorNode> nodes;
  nodes.reserve(distinct);
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    const std::uint32_t k = keys[i];
    nodes.push_back(ColorNode{k, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                              static_cast<std::uint8_t>(k >> 16), j - i});
    i = j;
  }
  // With few enough distinct colours they are kept exactly, without averaging.
  std::vector<ColorNode> colours =
      nodes.size() <= max_colors ? std::move(nodes) : median_cut(nodes, max_colors);
  std::stable_sort(colours.begin(), colours.end(),
                   [](const ColorNode& a, const ColorNode& b) { return a.cnt > b.cnt; });
  float total = 0.0f;
  {
    std::uint64_t sum = 0;
    for (const ColorNode& c : colours) sum += c.cnt;
    total = static_cast<float>(sum);
  }
  std::vector<std::uint32_t> values;
  values.reserve(colours.size());
  for (const ColorNode& c : colours) {
    // Truncation means shares need not add up to 100: three colours of equal count get 33 each,
    // and a colour under one percent gets 0.
    const float share = static_cast<float>(c.cnt) / total * 100.0f;
    values.push_back((std::uint32_t{c.red} << 24) | (std::uint32_t{c.grn} << 16) |
                     (std::uint32_t{c.blu} << 8) | share_of(share));
  }
  // Stability keeps the count order among equal whole percents, such as 33.4 and 33.1, which both
  // became 33.
  std::stable_sort(values.begin(), values.end(),
                   [](std::uint32_t a, std::uint32_t b) { return (a & 0xff) > (b & 0xff); });
  return values;
}

}  // namespace tuvel_library::img::mcq

namespace tuvel_library::img::processing {

std::expected<std::vector<std::uint32_t>, error::Error> make_color_palette(
    std::span<const std::uint8_t> data, const std::string& content_type,
    std::uint32_t max_colors) {
  std::vector<std::uint8_t> rgba;
  auto format = util::guess_format(data);
  // Both the label and the signature must say WebP; WebP bytes under another label take the
  // general decoder below.
  if (content_type == "image/webp" && format && *format == ImgFormat::WebP) {
    auto pixels = webp::get_rgba_pixels(data);
    if (!pixels) return std::unexpected(std::move(pixels.error()));
    rgba = std::move(*pixels);
  } else {
    auto image = util::decode_bytes(data);
    if (!image) return std::unexpected(std::move(image.error()));
    // `quantize` steps four bytes at a time, so pictures with fewer channels must be widened
    // first.
    rgba = to_rgba(std::move(*image)).pixels;
  }
  return mcq::quantize(rgba, max_colors);
}

// A picture of pure red alone gives 0xFF000064, written as "4278190180"; no values give an empty
// string.
std::string palette_text(const std::vector<std::uint32_t>& values) {
  return fmt::format("{}", fmt::join(values, ","));
}

}  // namespace tuvel_library::img::processing
