/*
 * Re-encodes a PNG into a smaller one with the same pixels. optimize_png decodes the input,
 * plan_for chooses colour type and depth and packs the rows into a Plan, filtered puts a filter
 * byte before each row, deflate_all compresses the result and write_png wraps it in chunks. The
 * Plan is fixed before filtering, so the filter strategies compete on the same rows. A failed read
 * or deflate gives nullopt.
 */
#include "library/media/img/png_optimize.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "library/media/img/png_info.h"

namespace tuvel_library::img {

namespace {

constexpr int kGrey = 0;
constexpr int kRgb = 2;
constexpr int kPalette = 3;
constexpr int kGreyAlpha = 4;
constexpr int kRgba = 6;

// The picture as it will be written: packed rows without filter bytes.
struct Plan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = 0;
  int bit_depth = 8;
  std::vector<std::uint8_t> palette;  // RGB triples
  std::vector<std::uint8_t> alphas;   // tRNS: the leading palette entries' alpha
  std::vector<std::uint8_t> rows;
  std::size_t row_bytes = 0;
  int bytes_per_pixel = 1;  // for the filters: at least 1
};

bool all_opaque(const Image& image) {
  const int a = image.channels - 1;
  for (std::size_t i = a; i < image.pixels.size(); i += image.channels) {
    if (image.pixels[i] != 255) return false;
  }
  return true;
}

// Compares the first three samples of each pixel and so needs at least three channels. Alpha isn't
// looked at: a grey picture with transparency still passes.
bool all_grey(const Image& image) {
  for (std::size_t i = 0; i < image.pixels.size(); i += image.channels) {
    if (image.pixels[i] != image.pixels[i + 1] || image.pixels[i] != image.pixels[i + 2]) {
      return false;
    }
  }
  return true;
}

// Grey keeps the first sample, which all_grey has shown to equal the other two; alpha, when kept,
// stays last. RGBA with to_grey alone gives 1 + 1 = 2 channels.
Image drop_channels(const Image& image, bool drop_alpha, bool to_grey) {
  const int in = image.channels;
  const bool alpha = image.has_alpha() && !drop_alpha;
  const int colour = to_grey ? 1 : (image.has_alpha() ? in - 1 : in);
  Image out = Image::blank(image.width, image.height, static_cast<std::uint8_t>(colour + alpha));
  const std::size_t n = std::size_t{image.width} * image.height;
  std::uint8_t* d = out.pixels.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* s = image.pixels.data() + i * in;
    for (int c = 0; c < colour; ++c) *d++ = s[c];
    if (alpha) *d++ = s[in - 1];
  }
  return out;
}

// Takes one byte per sample. width, height and bit_depth must be set before, and a sample wider
// than bit_depth would spill into its neighbour.
void pack(Plan& plan, const std::vector<std::uint8_t>& samples, int samples_per_pixel) {
  const int bits = plan.bit_depth;
  // Each row starts on a byte boundary: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
  plan.row_bytes = (std::size_t{plan.width} * samples_per_pixel * bits + 7) / 8;
  plan.bytes_per_pixel = std::max(1, samples_per_pixel * bits / 8);
  plan.rows.assign(plan.row_bytes * plan.height, 0);
  if (bits == 8) {
    plan.rows = samples;
    return;
  }
  const std::size_t per_row = std::size_t{plan.width} * samples_per_pixel;
  for (std::uint32_t y = 0; y < plan.height; ++y) {
    std::uint8_t* row = plan.rows.data() + y * plan.row_bytes;
    for (std::size_t x = 0; x < per_row; ++x) {
      const std::size_t bit = x * bits;
      // The leftmost sample goes in the high bits: at 2 bits, sample 1 is shifted by 8 - 2 - 2 =
      // 4. The |= needs the rows zeroed above.
      row[bit / 8] |= static_cast<std::uint8_t>(samples[y * per_row + x] << (8 - bits - bit % 8));
    }
  }
}

int depth_for_entries(std::size_t n) {
  if (n <= 2) return 1;
  if (n <= 4) return 2;
  if (n <= 16) return 4;
  return 8;
}

// Grey whose values all sit on the grid of a smaller depth.
bool plan_low_grey(const Image& grey, Plan& plan) {
  // Smallest depth first, since values that fit 1 bit also fit 2 and 4. The steps are 255, 85 and
  // 17: at 2 bits 0, 85, 170 and 255 become 0 to 3.
  for (int bits : {1, 2, 4}) {
    const int step = 255 / ((1 << bits) - 1);
    if (std::all_of(grey.pixels.begin(), grey.pixels.end(),
                    [step](std::uint8_t v) { return v % step == 0; })) {
      std::vector<std::uint8_t> samples(grey.pixels.size());
      std::transform(grey.pixels.begin(), grey.pixels.end(), samples.begin(),
                     [step](std::uint8_t v) { return static_cast<std::uint8_t>(v / step); });
      plan.color_type = kGrey;
      plan.bit_depth = bits;
      pack(plan, samples, 1);
      return true;
    }
  }
  return false;
}

// One pass collects the distinct colours, the sort settles their order, and a second pass looks up
// each pixel's index. Failure leaves the plan untouched.
bool plan_palette(const Image& image, Plan& plan) {
  const int ch = image.channels;
  const std::size_t n = std::size_t{image.width} * image.height;
  auto key_of = [&](std::size_t i) {
    const std::uint8_t* s = image.pixels.data() + i * ch;
    std::uint32_t r, g, b, a;
    if (ch <= 2) {
      r = g = b = s[0];
      a = ch == 2 ? s[1] : 255;
    } else {
      r = s[0];
      g = s[1];
      b = s[2];
      a = ch == 4 ? s[3] : 255;
    }
    // Alpha sits in the top byte. Fully transparent pixels that differ in RGB still get entries of
    // their own, so the pixels stay exact.
    return (a << 24) | (r << 16) | (g << 8) | b;
  };
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  std::vector<std::uint32_t> colours;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t k = key_of(i);
    if (index.contains(k)) continue;
    // The 257th distinct colour ends the attempt, as an index has to fit in one byte.
    if (colours.size() == 256) return false;
    index.emplace(k, 0);
    colours.push_back(k);
  }
  // Translucent entries first, so that tRNS stays short.
  std::stable_sort(colours.begin(), colours.end(), [](std::uint32_t a, std::uint32_t b) {
    return (a >> 24 != 255) > (b >> 24 != 255);
  });
  plan.palette.clear();
  plan.alphas.clear();
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const std::uint32_t k = colours[i];
    index[k] = static_cast<std::uint8_t>(i);
    plan.palette.push_back(static_cast<std::uint8_t>(k >> 16));
    plan.palette.push_back(static_cast<std::uint8_t>(k >> 8));
    plan.palette.push_back(static_cast<std::uint8_t>(k));
    // After the sort these entries form a prefix, so alphas[i] belongs to palette entry i; a PNG
    // reader takes entries past the end of tRNS as opaque.
    if (k >> 24 != 255) plan.alphas.push_back(static_cast<std::uint8_t>(k >> 24));
  }
  std::vector<std::uint8_t> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = index[key_of(i)];
  plan.color_type = kPalette;
  plan.bit_depth = depth_for_entries(colours.size());
  pack(plan, samples, 1);
  return true;
}

// Drops needless channels first, then tries low-depth grey, a palette and last plain 8-bit
// samples. Low-depth grey goes before the palette because it needs no PLTE chunk.
Plan plan_for(Image image) {
  Plan plan;
  plan.width = image.width;
  plan.height = image.height;
  const bool drop_alpha = image.has_alpha() && all_opaque(image);
  const bool to_grey = image.channels >= 3 && all_grey(image);
  if (drop_alpha || to_grey) image = drop_channels(image, drop_alpha, to_grey);
  if (image.channels == 1 && plan_low_grey(image, plan)) return plan;
  // A palette pays for itself when it replaces more than one byte per pixel, or shrinks grey.
  if (plan_palette(image, plan) && (image.channels > 1 || plan.bit_depth < 8)) return plan;
  static constexpr int kTypes[] = {0, kGrey, kGreyAlpha, kRgb, kRgba};
  plan.color_type = kTypes[image.channels];
  plan.bit_depth = 8;
  // plan_palette may have succeeded and still been turned down, for grey with 17 to 256 values, so
  // what it wrote is cleared.
  plan.palette.clear();
  plan.alphas.clear();
  pack(plan, image.pixels, image.channels);
  return plan;
}

// Picks whichever neighbour lies nearest to a + b - c. Ties go to a, then b, as a decoder repeats
// the same choice. For 10, 20 and 15 the estimate is 15, so c wins.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Predicts each byte from unfiltered neighbours and stores the difference. A neighbour outside the
// picture counts as 0, which covers the first pixel and a null prev.
void filter_row(int type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                int bpp, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0;
    const int b = prev ? prev[i] : 0;
    const int c = prev && i >= static_cast<std::size_t>(bpp) ? prev[i - bpp] : 0;
    int pred = 0;
    switch (type) {
      case 1:
        pred = a;
        break;
      case 2:
        pred = b;
        break;
      case 3:
        pred = (a + b) / 2;
        break;
      case 4:
        pred = paeth(a, b, c);
        break;
      default:
        break;
    }
    // The difference wraps modulo 256: 5 - 10 is stored as 251, and adding the prediction gives 5
    // again.
    out[i] = static_cast<std::uint8_t>(row[i] - pred);
  }
}

// Filter 0 to 4 on every row, or (5) per row the filter whose output has the smallest sum of
// absolute values.
std::vector<std::uint8_t> filtered(const Plan& plan, int strategy) {
  const std::size_t n = plan.row_bytes;
  std::vector<std::uint8_t> out((n + 1) * plan.height);
  std::vector<std::uint8_t> trial(n);
  for (std::uint32_t y = 0; y < plan.height; ++y) {
    const std::uint8_t* row = plan.rows.data() + y * n;
    const std::uint8_t* prev = y ? row - n : nullptr;
    std::uint8_t* dst = out.data() + y * (n + 1);
    if (strategy < 5) {
      dst[0] = static_cast<std::uint8_t>(strategy);
      filter_row(strategy, row, prev, n, plan.bytes_per_pixel, dst + 1);
      continue;
    }
    std::uint64_t best = UINT64_MAX;
    for (int type = 0; type < 5; ++type) {
      filter_row(type, row, prev, n, plan.bytes_per_pixel, trial.data());
      std::uint64_t sum = 0;
      // A filtered byte is taken as signed, so 251 counts as 256 - 251 = 5.
      for (std::uint8_t v : trial) sum += v < 128 ? v : 256 - v;
      if (sum < best) {
        best = sum;
        dst[0] = static_cast<std::uint8_t>(type);
        std::memcpy(dst + 1, trial.data(), n);
      }
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> deflate_all(const std::vector<std::uint8_t>& in,
                                                     int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // The bound depends on the settings, so it is asked after the init; a buffer of that size lets
  // one Z_FINISH call take everything.
  std::vector<std::uint8_t> out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t size = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(size);
  return out;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length counts the data alone, while the CRC covers type and data. start is an index because
// the inserts may move the buffer.
void chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data,
           std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data, data + size);
  put32(out, static_cast<std::uint32_t>(
                 crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

std::vector<std::uint8_t> write_png(const Plan& plan, const std::vector<std::uint8_t>& idat) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, plan.width);
  put32(ihdr, plan.height);
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(plan.bit_depth),
                           static_cast<std::uint8_t>(plan.color_type), 0, 0, 0});
  chunk(out, "IHDR", ihdr.data(), ihdr.size());
  // Chunk order matters: tRNS refers to the palette, and both have to come before IDAT.
  if (plan.color_type == kPalette) {
    chunk(out, "PLTE", plan.palette.data(), plan.palette.size());
    if (!plan.alphas.empty()) chunk(out, "tRNS", plan.alphas.data(), plan.alphas.size());
  }
  chunk(out, "IDAT", idat.data(), idat.size());
  chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> optimize_png(std::span<const std::uint8_t> png) {
  Image image;
  auto info = read_png_info(png, &image);
  if (!info || info->bit_depth > 8) return std::nullopt;
  const Plan plan = plan_for(std::move(image));
  // Filters are ranked by a quick deflate; the winner gets the strongest one.
  const bool packed = plan.color_type == kPalette || plan.bit_depth < 8;
  std::optional<std::vector<std::uint8_t>> best_rows;
  std::size_t best_size = SIZE_MAX;
  for (int strategy : {0, 1, 2, 3, 4, 5}) {
    if (packed && strategy != 0 && strategy != 5) continue;
    auto rows = filtered(plan, strategy);
    auto quick = deflate_all(rows, 3);
    if (!quick) return std::nullopt;
    // Strategy 0 always runs and its size beats SIZE_MAX, so best_rows is set after the loop.
    if (quick->size() < best_size) {
      best_size = quick->size();
      best_rows = std::move(rows);
    }
  }
  auto idat = deflate_all(*best_rows, 9);
  if (!idat) return std::nullopt;
  auto out = write_png(plan, *idat);
  // A result of equal size gains nothing, so the input is copied out as it was, ancillary chunks
  // included.
  if (out.size() >= png.size()) return std::vector<std::uint8_t>(png.begin(), png.end());
  return out;
}

}  // namespace tuvel_library::img
