/*
 * Checks the way from a picture file or its bytes to thumbnails, covers, sizes, hashes and
 * optimized PNGs, and the box resizing on its own. Inputs come from the picture makers, so their
 * size and format are known, and many results are decoded again to compare the real format and
 * size with the label. Tests that need a file use the Processing fixture to write one first; the
 * others pass bytes or an Image directly. The resize tests take their expected pixels from
 * hand-worked values, a full decode or a plain pixel-by-pixel mean.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "library/media/img/decoders.h"
#include "library/media/img/hash.h"
#include "library/media/img/palette.h"
#include "library/media/img/png_optimize.h"
#include "library/media/img/processing.h"
#include "library/media/img/resize.h"
#include "library/media/img/util.h"
#include "library/media/picture_files.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::img {
namespace {

using namespace tuvel_test::media;

std::optional<ImgFormat> format_of(const Data& bytes) {
  auto f = util::guess_format(bytes);
  // An error becomes an empty optional, so an unrecognised format fails the comparison with an
  // ImgFormat without a check of its own.
  return f ? std::optional(*f) : std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> size_of(const Data& bytes) {
  auto image = util::decode_bytes(bytes);
  // EXPECT and not ASSERT, which returns no value and so cannot be used here. After an error the
  // result is 0 by 0, so the caller's size check fails too.
  EXPECT_TRUE(image) << image.error().text();
  return image ? std::pair{image->width, image->height} : std::pair{0u, 0u};
}

class Processing : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const Data& bytes) {
    const auto path = dir_ / name;
    write_file(path, bytes);
    return path;
  }
  testing::TempDir dir_;
};

TEST_F(Processing, ThumbnailsAreScaledToTheWidthCutAndLabelledBySource) {
  struct Case {
    std::string name;
    Data bytes;
    std::string type;
    ImgFormat bytes_format;
    std::pair<std::uint32_t, std::uint32_t> size;
  };
  // Heights are h * 480 / w rounded down: 3000 rows at width 1000 give 1440, while 6000 would give
  // 2880 and are cut to 2400. A picture narrower than 480 keeps its size, and 3 rows at width 2000
  // give 0.72, raised to 1. The type follows the bytes, not the name; sources other than PNG
  // become JPEG but keep their own type.
  const std::vector<Case> cases = {
      {"tall.jpg", jpeg_bytes(test_picture(1000, 3000)), "image/jpeg", ImgFormat::Jpeg, {480, 1440}},
      {"taller.jpg", jpeg_bytes(test_picture(1000, 6000)), "image/jpeg", ImgFormat::Jpeg, {480, 2400}},
      {"small.gif", gif_bytes(300, 500), "image/gif", ImgFormat::Jpeg, {300, 500}},
      {"wide.png", png_bytes(test_picture(600, 400, 4)), "image/png", ImgFormat::Png, {480, 320}},
      {"png-named.jpg", png_bytes(test_picture(600, 400)), "image/png", ImgFormat::Png, {480, 320}},
      {"no-extension", jpeg_bytes(test_picture(960, 100)), "image/jpeg", ImgFormat::Jpeg, {480, 50}},
      {"pic.webp", webp_bytes(test_picture(960, 640, 4), false), "image/webp", ImgFormat::Jpeg,
       {480, 320}},
      {"pic.BMP", bmp_bytes(test_picture(500, 20)), "image/bmp", ImgFormat::Jpeg, {480, 19}},
      // Far wider than high: one row, not none.
      {"strip.png", png_bytes(test_picture(2000, 3)), "image/png", ImgFormat::Png, {480, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto thumb = processing::make_thumb(file(c.name, c.bytes), 480);
    ASSERT_TRUE(thumb) << thumb.error().text();
    EXPECT_EQ(thumb->first, c.type);
    EXPECT_EQ(format_of(thumb->second), c.bytes_format);
    EXPECT_EQ(size_of(thumb->second), c.size);
  }
  auto missing = processing::make_thumb(dir_ / "missing.jpg", 480);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::Kind::IoError);
}

// A WebP file's thumbnail is JPEG bytes labelled "image/webp"; everything that reads a thumbnail
// goes by the bytes, so it can still be cut, squared and coloured.
TEST_F(Processing, ThumbnailOfAWebPFileCanBeReadAgain) {
  // At width 480 this would be 4000 rows high, so the thumbnail is already cut to 2400 before the
  // cover takes its square.
  auto thumb = processing::make_thumb(file("a.webp", webp_bytes(test_picture(600, 5000, 4), false)), 480);
  ASSERT_TRUE(thumb) << thumb.error().text();
  ASSERT_EQ(thumb->first, "image/webp");
  ASSERT_EQ(format_of(thumb->second), ImgFormat::Jpeg);
  auto cover = processing::make_cover(thumb->second, thumb->first);
  ASSERT_TRUE(cover) << cover.error().text();
  EXPECT_EQ(cover->first, "image/webp");
  EXPECT_EQ(size_of(cover->second), (std::pair{480u, 480u}));
  auto palette = processing::make_color_palette(thumb->second, thumb->first, 10);
  ASSERT_TRUE(palette) << palette.error().text();
  EXPECT_FALSE(palette->empty());
  Data tall = jpeg_bytes(test_picture(480, 3000));
  auto cut = processing::crop_thumb(tall, "image/webp");
  ASSERT_TRUE(cut) << cut.error().text();
  EXPECT_EQ(cut->first, "image/webp");
  EXPECT_EQ(size_of(cut->second), (std::pair{480u, 2400u}));
}

TEST(CalcHeight, KeepsNarrowPicturesAndComputesIn64Bits) {
  struct Case {
    std::uint32_t w, h, target, height;
    bool crop;
  };
  // A cut is needed above 2400 rows after scaling: 5001 rows at width 1000 give 2400.48, so 2400
  // and no cut, while 5003 give 2401. The last case shows that this limit does not grow with the
  // target width.
  const std::vector<Case> cases = {
      {300, 500, 480, 500, false},       {960, 4000, 480, 2000, false},
      {1000, 5001, 480, 2400, false},    {1000, 5003, 480, 2401, true},
      {480, 2401, 480, 2401, true},      {479, 2401, 480, 2401, true},
      // 8947849 × 480 wraps in 32 bits (to 224, so 0 here).
      {1000, 8947849, 480, 4294967, true}, {65535, 65535, 65535, 65535, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(processing::calc_height(c.w, c.h, c.target), c.height) << c.w << "x" << c.h;
    EXPECT_EQ(processing::thumb_need_crop(c.w, c.h, c.target), c.crop) << c.w << "x" << c.h;
  }
}

TEST(CropThumb, CutsOnlyTallPicturesAndKeepsTheLabel) {
  const Data short_jpeg = jpeg_bytes(test_picture(480, 2000));
  auto same = processing::crop_thumb(short_jpeg, "image/jpeg");
  ASSERT_TRUE(same);
  // With nothing to cut, the same bytes come back without a second lossy encode.
  EXPECT_EQ(*same, (processing::Processed{"image/jpeg", short_jpeg}));

  auto cut = processing::crop_thumb(jpeg_bytes(test_picture(480, 3000)), "image/jpeg");
  ASSERT_TRUE(cut);
  EXPECT_EQ(size_of(cut->second), (std::pair{480u, 2400u}));

  auto relabelled = processing::crop_thumb(png_bytes(test_picture(480, 3000)), "image/gif");
  ASSERT_TRUE(relabelled);
  EXPECT_EQ(relabelled->first, "image/gif");
  EXPECT_EQ(format_of(relabelled->second), ImgFormat::Jpeg);
  EXPECT_EQ(size_of(relabelled->second), (std::pair{480u, 2400u}));

  for (std::uint32_t h : {100u, 2600u}) {
    auto webp = processing::crop_thumb(webp_bytes(test_picture(64, h, 4), false), "image/webp");
    ASSERT_TRUE(webp) << webp.error().text();
    EXPECT_EQ(webp->first, "image/webp");
    EXPECT_EQ(format_of(webp->second), ImgFormat::WebP);
    // The limit is 2400 rows at width 64 too, not a multiple of the picture's own width: 100 rows
    // stay, 2600 are cut.
    EXPECT_EQ(size_of(webp->second), (std::pair{64u, std::min(h, 2400u)}));
  }
}

TEST(MakeCover, CutsTheCentredSquare) {
  const Data square = jpeg_bytes(test_picture(500, 500));
  auto same = processing::make_cover(square, "image/jpeg");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->second, square);

  const Image wide = test_picture(800, 600, 3);
  auto cover = processing::make_cover(png_bytes(wide), "image/png");
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->first, "image/png");
  ASSERT_EQ(format_of(cover->second), ImgFormat::Png);
  auto pixels = util::decode_bytes(cover->second);
  ASSERT_TRUE(pixels);
  // The square's side is 600, so (800 - 600) / 2 leaves 100 columns on each side. PNG is lossless,
  // so the pixels can be compared exactly.
  EXPECT_EQ(pixels->pixels, crop(wide, 100, 0, 600, 600).pixels);

  auto webp = processing::make_cover(webp_bytes(test_picture(90, 90, 4), true), "image/webp");
  ASSERT_TRUE(webp);
  EXPECT_EQ(format_of(webp->second), ImgFormat::WebP);  // re-encoded even when square
  EXPECT_EQ(size_of(webp->second), (std::pair{90u, 90u}));
}

TEST_F(Processing, MeasuresFilesAndHashesReadableOnes) {
  const auto webp = file("a.webp", webp_bytes(test_picture(33, 21, 4), true));
  EXPECT_EQ(processing::image_dimensions(webp, ImgFormat::WebP), (std::pair{33u, 21u}));
  const auto jpeg = file("b.jpg", jpeg_bytes(test_picture(40, 30)));
  // The format given does not match the file, yet the JPEG's real size is expected.
  EXPECT_EQ(processing::image_dimensions(jpeg, ImgFormat::Png), (std::pair{40u, 30u}));
  EXPECT_EQ(hash::img_hash(jpeg), std::string());
  auto missing = hash::img_hash(dir_ / "none.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::Kind::IoError);
}

// The thumbnail path decodes large JPEGs shrunk by libjpeg's DCT scaling and box-samples the
// rest of the way; the result stays within a small error of a full decode box-sampled to the
// same size: a mean difference of at most 1 level, and 99 in 100 samples within 12 levels (the
// boxes differ by a source column or row at hard edges, where single samples can differ more).
TEST(Resize, ShrunkJpegDecodeMatchesFullDecodeAndBoxSampling) {
  for (auto [w, h] : {std::pair{2000u, 1500u}, std::pair{3840u, 2880u}}) {
    SCOPED_TRACE(w);
    const Data bytes = jpeg_bytes(test_picture(w, h), 92);
    auto full = decode(bytes, ImgFormat::Jpeg);
    auto shrunk = decode(bytes, ImgFormat::Jpeg, {.shrink_width = 480});
    ASSERT_TRUE(full && shrunk);
    // Without this check a decoder that ignored shrink_width would pass, as two full decodes would
    // be compared. The result's own width still reports the full size.
    ASSERT_LE(shrunk->image.width, w / 2);  // really shrunk
    EXPECT_EQ(shrunk->width, w);
    // Both sources are 4 by 3, so th is 360 and each result has 480 * 360 * 3 = 518400 samples.
    const std::uint32_t th = processing::calc_height(w, h, 480);
    const Image a = box_resize(full->image, 480, th);
    const Image b = box_resize(shrunk->image, 480, th);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    std::vector<int> diffs(a.pixels.size());
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
      diffs[i] = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
      sum += diffs[i];
    }
    // Once sorted, the difference that 99 in 100 samples stay within is at index 513216, so a few
    // large ones at hard edges do not decide.
    std::sort(diffs.begin(), diffs.end());
    const int p99 = diffs[diffs.size() * 99 / 100];
    EXPECT_LE(sum / diffs.size(), 1.0);
    EXPECT_LE(p99, 12);
  }
}

TEST(Resize, EachTargetPixelIsTheMeanOfItsSourceBox) {
  Image row = Image::blank(5, 1, 1);
  row.pixels = {10, 20, 30, 40, 50};
  // Boxes start at t * 5 / 2 rounded down: columns 0 and 1 average 15, columns 2 to 4 average 40.
  EXPECT_EQ(box_resize(row, 2, 1).pixels, (std::vector<std::uint8_t>{15, 40}));
  Image square = Image::blank(2, 2, 1);
  square.pixels = {0, 255, 255, 255};
  // 765 / 4 is 191.25, rounded to 191.
  EXPECT_EQ(box_resize(square, 1, 1).pixels, (std::vector<std::uint8_t>{191}));
  // Only the first rows are made when asked.
  EXPECT_EQ(box_resize(test_picture(10, 100), 5, 50, 20).height, 20u);
  // A target wider than the source repeats columns.
  EXPECT_EQ(box_resize(row, 10, 1).pixels,
            (std::vector<std::uint8_t>{10, 10, 20, 20, 30, 30, 40, 40, 50, 50}));
}

// Sizes whose boxes are large (down to one pixel, where the sums need 64 bits), uneven, or
// enlarged along one axis, in every channel count: each target pixel is the rounded mean of the
// source box the rule in resize.h gives it, taken pixel by pixel here.
TEST(Resize, EveryBoxSizeAndChannelCountGivesTheRoundedMeanOfItsBox) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  const Case cases[] = {{1000, 750, 480, 360}, {641, 479, 7, 5}, {300, 200, 7, 5},
                        {4000, 30, 3, 2},      {9, 400, 20, 3},  {5, 5, 1, 1},
                        {4200, 4200, 1, 1}};
  std::uint32_t seed = 7;
  for (const Case& c : cases) {
    for (std::uint8_t ch = 1; ch <= 4; ++ch) {
      if (c.w == 4200 && ch > 1) continue;  // one large grey picture is enough
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "/" + std::to_string(ch));
      Image source = Image::blank(c.w, c.h, ch);
      // A linear congruential generator in wrapping 32-bit arithmetic. The top byte is used
      // because the low bits repeat after short periods, and the fixed starting seed gives the
      // same pictures on every run.
      for (auto& p : source.pixels)
        p = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
      // All 255 makes the single box sum 4200 * 4200 * 255 = 4498200000, more than 32 bits hold.
      if (c.w == 4200) std::fill(source.pixels.begin(), source.pixels.end(), 255);
      const Image out = box_resize(source, c.tw, c.th);
      ASSERT_EQ(out.pixels.size(), std::size_t{c.tw} * c.th * ch);
      // The first source index of target t's box, multiplied in 64 bits before the division. From
      // 641 to 7 columns the boxes start at 0, 91 and 183, so their widths are not all equal.
      const auto first = [](std::uint32_t t, std::uint32_t n, std::uint32_t tn) {
        return static_cast<std::uint32_t>(std::uint64_t{t} * n / tn);
      };
      int wrong = 0;
      for (std::uint32_t ty = 0; ty < c.th; ++ty) {
        const std::uint32_t y0 = first(ty, c.h, c.th);
        // Keeps at least one row in the box; with the one column ensured below, n is never 0 in
        // the division.
        const std::uint32_t y1 = std::max(first(ty + 1, c.h, c.th), y0 + 1);
        for (std::uint32_t tx = 0; tx < c.tw; ++tx) {
          std::uint32_t x0 = first(tx, c.w, c.tw);
          std::uint32_t x1 = first(tx + 1, c.w, c.tw);
          // Enlarged: the one source pixel the target lies over, in the box's first row.
          const bool enlarged = x1 == x0;
          // From 9 to 20 columns, target 0 has x0 = x1 = 0 and takes column 0 in row y0 alone;
          // target 2 spans 0 to 1 and averages that column over all rows of its box.
          if (enlarged) x1 = x0 + 1;
          for (int k = 0; k < ch; ++k) {
            std::uint64_t sum = 0, n = 0;
            for (std::uint32_t y = y0; y < (enlarged ? y0 + 1 : y1); ++y) {
              for (std::uint32_t x = x0; x < x1; ++x, ++n) {
                sum += source.pixels[(std::size_t{y} * c.w + x) * ch + k];
              }
            }
            // Adding n / 2 before the division rounds to the nearest value, halves up.
            const auto mean = static_cast<std::uint8_t>((sum + n / 2) / n);
            // Counted rather than expected one by one, so a failure gives one message per picture
            // and not one per sample.
            wrong += out.pixels[(std::size_t{ty} * c.tw + tx) * ch + k] != mean;
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(PngOptimizer, KeepsPixelsAndNeverGrows) {
  Image flat = test_picture(120, 80, 4);
  for (std::size_t i = 3; i < flat.pixels.size(); i += 4) flat.pixels[i] = 255;  // opaque
  Image few = Image::blank(100, 50, 3);
  // A row is 300 bytes, so i / 300 is the row number and rows of 10 and 200 alternate. Such
  // repetition leaves much to gain, which the check for less than half the size relies on.
  for (std::size_t i = 0; i < few.pixels.size(); ++i) few.pixels[i] = (i / 300) % 2 ? 200 : 10;
  for (const Image& image : {test_picture(120, 80, 4), flat, few, test_picture(64, 64, 1)}) {
    const Data plain = png_bytes(image);
    auto optimized = optimize_png(plain);
    ASSERT_TRUE(optimized);
    EXPECT_LE(optimized->size(), plain.size());
    auto back = util::decode_bytes(*optimized);
    ASSERT_TRUE(back);
    // Both sides are compared as RGBA, so a different channel count after optimizing does not
    // matter as long as the colours and alpha agree.
    EXPECT_EQ(to_rgba(std::move(*back)).pixels, to_rgba(Image(image)).pixels);
  }
  EXPECT_LT(optimize_png(png_bytes(few))->size(), png_bytes(few).size() / 2);
  // Bytes it cannot read are refused; the plain PNG is then kept.
  EXPECT_FALSE(optimize_png(jpeg_bytes(test_picture(8, 8))));
  auto stored = util::img_to_buffer(few, ImgFormat::Png);
  ASSERT_TRUE(stored);
  EXPECT_EQ(format_of(*stored), ImgFormat::Png);
}

}  // namespace
}  // namespace tuvel_library::img
