/*
 * Checks how pictures are recognised, by leading bytes, content type or extension, and how a
 * cover's square is placed. Most tests are tables of inputs around the edges of a rule, with near
 * misses beside the matches. padded brings short signatures up to the length that guess_format
 * needs, and the last test does the same through files on disk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/media/img/format.h"
#include "library/media/img/util.h"
#include "library/media/picture_files.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::img {
namespace {

using tuvel_test::media::Data;

// Fills with zeros up to `size` but never shortens: "BM" becomes 2 bytes and 18 zeros, while a
// prefix longer than `size` stays whole.
Data padded(std::string prefix, std::size_t size = 20) {
  Data out(prefix.begin(), prefix.end());
  out.resize(std::max(size, out.size()), 0);
  return out;
}

TEST(GuessFormat, FirstMatchingSignatureDecides) {
  struct Case {
    std::string prefix;
    std::optional<ImgFormat> format;
  };
  // Signatures holding zero bytes are given with their length, because a string made from the bare
  // literal would stop at the first zero.
  const std::vector<Case> cases = {
      {"\x89PNG\r\n\x1a\n", ImgFormat::Png},
      {"\xff\xd8\xff", ImgFormat::Jpeg},
      {"GIF89a", ImgFormat::Gif},
      {"GIF87a", ImgFormat::Gif},
      {std::string("RIFF\0\0\0\0WEBP", 12), ImgFormat::WebP},
      {std::string("RIFF\0\0\0WEBP", 11), ImgFormat::WebP},  // offset 7
      {std::string("RIFF\0\0\0\0AVI ", 12), std::nullopt},
      {std::string("MM\0*", 4), ImgFormat::Tiff},
      {std::string("II*\0", 4), ImgFormat::Tiff},
      {"BM", ImgFormat::Bmp},
      {std::string("\0\0\1\0", 4), ImgFormat::Ico},
      {"#?RADIANCE", ImgFormat::Hdr},
      {"P1", ImgFormat::Pnm},
      {"P7", ImgFormat::Pnm},
      {"P8", std::nullopt},
      {"hello, this is text", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = util::guess_format(padded(c.prefix));
    if (c.format) {
      ASSERT_TRUE(got) << c.prefix;
      EXPECT_EQ(*got, *c.format) << c.prefix;
    } else {
      ASSERT_FALSE(got) << c.prefix;
      EXPECT_EQ(got.error().text(), "Image error: The image format \"Unknown Image Type\" is not supported");
    }
  }
  // Fewer than 16 bytes never match, whatever they begin with.
  EXPECT_FALSE(util::guess_format(padded("\x89PNG\r\n\x1a\n", 15)));
  EXPECT_TRUE(util::guess_format(padded("\x89PNG\r\n\x1a\n", 16)));
}

TEST(ContentTypes, TenTypesRoundTripAndTheRestIsJpeg) {
  // Relies on the first ten ImgFormat values being those that have a content type of their own.
  for (int i = 0; i < 10; ++i) {
    const auto f = static_cast<ImgFormat>(i);
    EXPECT_EQ(util::content_type_to_format(util::format_to_content_type(f)), f);
  }
  EXPECT_EQ(util::format_to_content_type(ImgFormat::Pnm), "image/pnm");
  EXPECT_EQ(util::format_to_content_type(ImgFormat::Ico), "image/ico");
  // Content types are matched exactly: another case, an added parameter or a common alias is not
  // recognised and falls back to JPEG.
  for (const char* other : {"image/svg+xml", "", "IMAGE/PNG", "image/png; q=1", "image/x-icon"}) {
    EXPECT_EQ(util::content_type_to_format(other), ImgFormat::Jpeg) << other;
  }
}

TEST(Extensions, NameTheirFormatInAnyCase) {
  EXPECT_EQ(util::format_from_extension("a/b.JPEG"), ImgFormat::Jpeg);
  EXPECT_EQ(util::format_from_extension("x.Pgm"), ImgFormat::Pnm);
  EXPECT_EQ(util::format_from_extension("x.tif"), ImgFormat::Tiff);
  EXPECT_EQ(util::format_from_extension("x.jpe"), std::nullopt);
  EXPECT_EQ(util::format_from_extension("x"), std::nullopt);
  EXPECT_EQ(util::format_from_extension("x."), std::nullopt);
}

TEST(CoverDimensions, CentredSquare) {
  using R = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;
  EXPECT_EQ(util::calc_cover_dimensions(800, 600), R(100, 0, 600, 600));
  EXPECT_EQ(util::calc_cover_dimensions(600, 800), R(0, 100, 600, 600));
  // The spare width is halved and rounded down: (7 - 4) / 2 gives 1, which leaves one column on
  // the left and two on the right.
  EXPECT_EQ(util::calc_cover_dimensions(7, 4), R(1, 0, 4, 4));
  EXPECT_EQ(util::calc_cover_dimensions(5, 5), R(0, 0, 5, 5));
}

TEST(SniffFile, ReadsTwentyBytesPaddedWithZeros) {
  testing::TempDir dir;
  // Ten bytes are fewer than the 16 guess_format asks for, so this file is recognised only because
  // the missing bytes are filled with zeros.
  tuvel_test::media::write_file(dir / "short", Data{0xff, 0xd8, 0xff, 1, 2, 3, 4, 5, 6, 7});
  tuvel_test::media::write_file(dir / "text", Data(40, 'a'));
  EXPECT_EQ(util::image_format_from_content(dir / "short"), ImgFormat::Jpeg);
  auto text = util::image_format_from_content(dir / "text");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), error::Kind::Image);
  // A file that cannot be opened is an I/O error, which lets callers tell it from a readable file
  // of unknown format.
  auto missing = util::image_format_from_content(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::Kind::IoError);
}

}  // namespace
}  // namespace tuvel_library::img
