/*
 * Checks colour palettes, from plain runs of pixels up to encoded pictures. Runs are expanded to
 * RGBA bytes, quantized, and compared either as packed 32-bit values or as the decimal text that
 * palette_text makes of them. A packed value holds red, green and blue in its upper 24 bits and
 * the colour's whole percentage of the pixels in its low byte. The last test starts from encoded
 * bytes instead and expects the same values from make_color_palette.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/media/img/palette.h"
#include "library/media/picture_files.h"

namespace tuvel_library::img {
namespace {

using namespace tuvel_test::media;

struct Px {
  std::uint8_t r, g, b, a = 255;
  int count = 1;
};

std::vector<std::uint8_t> pixels(const std::vector<Px>& runs) {
  std::vector<std::uint8_t> out;
  for (const Px& p : runs) {
    for (int i = 0; i < p.count; ++i) out.insert(out.end(), {p.r, p.g, p.b, p.a});
  }
  return out;
}

TEST(Palette, MedianCutSharesAndStoredText) {
  struct Case {
    std::string name;
    std::vector<Px> runs;
    std::uint32_t max;
    std::string text;
  };
  // In the second case the cut leaves reds 0 and 100 together: their mean 50 holds 2 of 5 pixels,
  // so its value is 50 << 24 | 40 = 838860840, listed after red 200 with 60 percent.
  const std::vector<Case> cases = {
      {"white", {{255, 255, 255, 255, 7}}, 10, "4294967140"},
      {"cut along red", {{0, 0, 0, 255, 1}, {100, 0, 0, 255, 1}, {200, 0, 0, 255, 3}}, 2,
       "3355443260,838860840"},
      // The cut keeps colours of equal red in their order, so the median falls on the second.
      {"equal reds in order", {{0, 0, 0, 255, 1}, {200, 0, 0, 255, 1}, {0, 0, 10, 255, 3}}, 2,
       "2128,3355443220"},
      {"three and one", {{10, 20, 30, 255, 3}, {1, 2, 3, 255, 1}}, 10,
       "169090635,16909081"},  // 75 and 25 percent
      {"one in three", {{0, 0, 9, 255, 1}, {0, 0, 7, 255, 2}}, 10, "1858,2337"},  // 66, 33
      // Alpha takes no part: a transparent pixel counts with its colour.
      {"transparent", {{255, 255, 255, 0, 4}}, 10, "4294967140"},
      // One colour for max 1 or 0: the rounded count-weighted mean.
      {"one box", {{0, 0, 0, 255, 1}, {0, 0, 100, 255, 1}, {0, 0, 101, 255, 2}}, 1, "19556"},
      {"no limit", {{0, 0, 0, 255, 1}, {0, 0, 100, 255, 1}, {0, 0, 101, 255, 2}}, 0, "19556"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(processing::palette_text(mcq::quantize(pixels(c.runs), c.max)), c.text) << c.name;
  }
}

TEST(Palette, FewColoursAreKeptExactlyInCountOrder) {
  std::vector<Px> runs;
  for (int i = 0; i < 10; ++i) {
    // The counts run from 10 to 100 and add up to 550, no two alike, so the expected order has no
    // ties.
    runs.push_back({static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(255 - i), 7, 255,
                    (i + 1) * 10});
  }
  const auto values = mcq::quantize(pixels(runs), 10);
  ASSERT_EQ(values.size(), 10u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int colour = 9 - static_cast<int>(i);  // most pixels first
    EXPECT_EQ(values[i] >> 8, (std::uint32_t(colour * 20) << 16) | ((255u - colour) << 8) | 7u);
  }
  // 100 * 100 / 550 is 18.18, and the fraction is dropped.
  EXPECT_EQ(values[0] & 0xff, 18u);  // 100 of 550 pixels
}

TEST(Palette, ManyColoursGiveAtMostTheMaximum) {
  const Image picture = test_picture(200, 150, 4);
  const auto values = mcq::quantize(picture.pixels, 10);
  EXPECT_EQ(values.size(), 10u);
  // Shares must not rise along the list; equal ones may follow each other, as whole percentages
  // hide small differences in count.
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i - 1] & 0xff, values[i] & 0xff);
  EXPECT_TRUE(mcq::quantize({}, 10).empty());
}

TEST(Palette, ReadsPicturesByTheirBytes) {
  const Image solid = solid_picture(20, 10, 255, 255, 255);
  // Lossless, so that white stays exactly 255 and the expected text matches to the digit.
  const Data webp = webp_bytes(to_rgba(Image(solid)), true);
  for (const char* label : {"image/webp", "image/jpeg"}) {
    auto values = processing::make_color_palette(webp, label, 10);
    ASSERT_TRUE(values) << label << ": " << values.error().text();
    EXPECT_EQ(processing::palette_text(*values), "4294967140") << label;
  }
  auto png = processing::make_color_palette(png_bytes(solid), "image/webp", 10);
  ASSERT_TRUE(png) << png.error().text();
  auto junk = processing::make_color_palette(Data(40, 'x'), "image/jpeg", 10);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind(), error::Kind::Image);
}

}  // namespace
}  // namespace tuvel_library::img
