// Every decoder on real files made here, and on damaged ones: corrupt, cut short, or declaring a
// size their data cannot hold or that passes the pixel cap. Each must end in an error.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "library/media/img/decoders.h"
#include "library/media/img/limits.h"
#include "library/media/img/util.h"
#include "library/media/img/webp.h"
#include "library/media/picture_files.h"

namespace tuvel_library::img {
namespace {

using namespace tuvel_test::media;

constexpr std::uint32_t kW = 64;
constexpr std::uint32_t kH = 48;

std::size_t find(const Data& bytes, std::initializer_list<std::uint8_t> needle, std::size_t from = 0) {
  auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                        needle.begin(), needle.end());
  return static_cast<std::size_t>(it - bytes.begin());
}

void replace_text(Data& bytes, const std::string& from, const std::string& to) {
  std::string s(bytes.begin(), bytes.end());
  s.replace(s.find(from), from.size(), to);
  bytes.assign(s.begin(), s.end());
}

void put_be16(Data& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put_le16(Data& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The PNG with another IHDR size and a CRC that still matches.
void png_size(Data& b, std::uint32_t w, std::uint32_t h) {
  put_be32(b, 16, w);
  put_be32(b, 20, h);
  put_be32(b, 29, static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17)));
}

void jpeg_size(Data& b, std::uint32_t w, std::uint32_t h) {
  const std::size_t sof = find(b, {0xff, 0xc0});
  put_be16(b, sof + 5, h);
  put_be16(b, sof + 7, w);
}

// The directory's width and height, and one strip for the whole picture.
void tiff_size(Data& b, std::uint32_t w, std::uint32_t h) {
  const std::size_t ifd = b[4] | (b[5] << 8) | (b[6] << 16) | (b[7] << 24);
  const std::size_t n = b[ifd] | (b[ifd + 1] << 8);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = ifd + 2 + i * 12;
    const int tag = b[e] | (b[e + 1] << 8);
    if (tag == 256 || tag == 257 || tag == 278) {
      put_le16(b, e + 2, 4);  // LONG
      put_le32(b, e + 8, tag == 256 ? w : tag == 257 ? h : 0xffffffff);
    }
  }
}

// The icon's picture, PNG or bitmap, declared side × side.
void ico_size(Data& b, bool png_inside, std::uint32_t side) {
  if (!png_inside) {
    put_le32(b, 22 + 4, side);
    put_le32(b, 22 + 8, side * 2);  // colour rows and mask rows
    return;
  }
  Data png(b.begin() + 22, b.end());
  png_size(png, side, side);
  std::copy(png.begin(), png.end(), b.begin() + 22);
}

struct Sample {
  std::string name;
  ImgFormat format;
  Data bytes;
  bool exact;      // decodes to exactly the source pixels
  bool sniffable;  // has a signature
  std::function<void(Data&)> corrupt;
  // Declares a size under the pixel cap that the data cannot hold (none: the cap alone bounds
  // the format).
  std::function<void(Data&)> undersized;
  std::function<void(Data&)> oversized;  // past the pixel cap
};

std::vector<Sample> samples() {
  const Image rgb = test_picture(kW, kH, 3);
  const Image rgba = test_picture(kW, kH, 4);
  std::vector<Sample> out;
  out.push_back({"png", ImgFormat::Png, png_bytes(rgba), true, true,
                 [](Data& b) { b[find(b, {'I', 'D', 'A', 'T'}) + 10] ^= 0xff; },
                 [](Data& b) { png_size(b, 9000, 9000); },
                 [](Data& b) { png_size(b, 65535, 65535); }});
  out.push_back({"jpeg", ImgFormat::Jpeg, jpeg_bytes(rgb), false, true,
                 [](Data& b) { b[find(b, {0xff, 0xc0}) + 4] = 3; },  // sample precision
                 [](Data& b) { jpeg_size(b, 9000, 9000); },
                 // libjpeg itself stops at 65500.
                 [](Data& b) { jpeg_size(b, 60000, 60000); }});
  out.push_back({"gif", ImgFormat::Gif, gif_bytes(kW, kH), false, true,
                 [](Data& b) { b[find(b, {0x2c}, std::size_t{13 + 12}) + 10] = 0xff; },  // LZW code size
                 [](Data& b) { put_le16(b, 6, 9000), put_le16(b, 8, 9000); },
                 [](Data& b) { put_le16(b, 6, 65535), put_le16(b, 8, 65535); }});
  out.push_back({"webp", ImgFormat::WebP, webp_bytes(rgba, true), true, true,
                 [](Data& b) { b[20] ^= 0xff; },  // lossless signature byte
                 nullptr,
                 [](Data& b) {
                   // 14-bit width and height minus one, all ones: 16384 × 16384.
                   b[21] = 0xff;
                   b[22] = 0xff;
                   b[23] = 0xff;
                   b[24] = static_cast<std::uint8_t>(b[24] | 0x0f);
                 }});
  out.push_back({"tiff", ImgFormat::Tiff, tiff_bytes(rgb), true, true,
                 [](Data& b) { put_le32(b, 4, 0x7fffff00); },  // first directory offset
                 [](Data& b) { tiff_size(b, 9000, 9000); },
                 [](Data& b) { tiff_size(b, 65535, 65535); }});
  out.push_back({"bmp", ImgFormat::Bmp, bmp_bytes(rgb), true, true,
                 [](Data& b) { put_le16(b, 28, 7); },  // bits per pixel
                 [](Data& b) { put_le32(b, 18, 9000), put_le32(b, 22, 9000); },
                 [](Data& b) { put_le32(b, 18, 65535), put_le32(b, 22, 65535); }});
  out.push_back({"tga", ImgFormat::Tga, tga_bytes(rgb), true, false,
                 [](Data& b) { b[2] = 99; },  // image type
                 [](Data& b) { put_le16(b, 12, 9000), put_le16(b, 14, 9000); },
                 [](Data& b) { put_le16(b, 12, 65535), put_le16(b, 14, 65535); }});
  out.push_back({"hdr", ImgFormat::Hdr, hdr_bytes(kW, kH), false, true,
                 [](Data& b) { replace_text(b, "32-bit_rle_rgbe", "32-bit_rle_xyze"); },
                 [](Data& b) { replace_text(b, "-Y 48 +X 64", "-Y 9000 +X 9000"); },
                 [](Data& b) { replace_text(b, "-Y 48 +X 64", "-Y 65535 +X 65535"); }});
  out.push_back({"hdr rle", ImgFormat::Hdr, hdr_rle_bytes(kW, kH), false, true,
                 [](Data& b) {
                   b[find(b, {2, 2, 0, kW}) + 3] = static_cast<std::uint8_t>(kW - 1);
                 },
                 [](Data& b) { replace_text(b, "-Y 48 +X 64", "-Y 9000 +X 9000"); },
                 [](Data& b) { replace_text(b, "-Y 48 +X 64", "-Y 65535 +X 65535"); }});
  for (int kind = 1; kind <= 7; ++kind) {
    const std::string size = kind == 7 ? "WIDTH 64\nHEIGHT 48" : "64 48";
    out.push_back({"pnm P" + std::to_string(kind), ImgFormat::Pnm, pnm_bytes(kind, kW, kH), false,
                   true,
                   [kind](Data& b) {
                     if (kind == 1 || kind == 4) b[1] = '9';  // no such kind
                     else if (kind == 7) replace_text(b, "MAXVAL 255", "MAXVAL 0");
                     else replace_text(b, kind <= 3 ? "1000" : "255", "0");
                   },
                   [kind, size](Data& b) {
                     replace_text(b, size, kind == 7 ? "WIDTH 9000\nHEIGHT 9000" : "9000 9000");
                   },
                   [kind, size](Data& b) {
                     replace_text(b, size, kind == 7 ? "WIDTH 65535\nHEIGHT 65535" : "65535 65535");
                   }});
  }
  for (bool png_inside : {true, false}) {
    out.push_back({png_inside ? "ico png" : "ico bmp", ImgFormat::Ico, ico_bytes(rgba, png_inside),
                   png_inside, true,
                   [](Data& b) { put_le32(b, 18, 0x7fffff00); },  // picture offset
                   [png_inside](Data& b) { ico_size(b, png_inside, 9000); },
                   [png_inside](Data& b) { ico_size(b, png_inside, 65535); }});
  }
  return out;
}

TEST(Decoders, ReadTheFilesTheyAreGiven) {
  const Image rgb = test_picture(kW, kH, 3);
  const Image rgba = test_picture(kW, kH, 4);
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    auto decoded = decode(s.bytes, s.format);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->image.width, kW);
    EXPECT_EQ(decoded->image.height, kH);
    EXPECT_EQ(decoded->width, kW);
    if (s.exact) {
      const Image& want = decoded->image.channels == 4 ? rgba : rgb;
      Image got = decoded->image;
      if (got.channels == 4 && s.format != ImgFormat::Png && s.format != ImgFormat::WebP &&
          s.format != ImgFormat::Ico) {
        // Opaque formats read as RGBA compare on their colour.
        got = to_rgba(std::move(got));
        Image want4 = to_rgba(Image(rgb));
        EXPECT_EQ(got.pixels, want4.pixels);
      } else {
        EXPECT_EQ(got.pixels, want.pixels);
      }
    }
    if (s.sniffable) {
      auto by_content = util::decode_bytes(s.bytes);
      ASSERT_TRUE(by_content) << by_content.error().text();
      EXPECT_EQ(by_content->width, kW);
    }
  }
}

TEST(Decoders, ReadTheIconMaskAndThePlainBitmap) {
  const Image rgba = test_picture(kW, kH, 4);
  auto icon = decode_ico(ico_bytes(rgba, false));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->pixels[3], 0);                             // left half masked out
  EXPECT_EQ(icon->pixels[(kW - 1) * 4 + 3], 255);            // right half shown
  EXPECT_EQ(icon->pixels[(kW - 1) * 4], rgba.pixels[(kW - 1) * 4]);
  auto p1 = decode_pnm(pnm_bytes(1, kW, kH));
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->pixels[0], 0);  // 1 is black
  EXPECT_EQ(p1->pixels[1], 255);
  auto p2 = decode_pnm(pnm_bytes(2, kW, kH));
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->pixels[1000 % (kW * kH)], 255);  // 1000 of maxval 1000
}

TEST(Decoders, RefuseDamagedFiles) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    Data corrupt = s.bytes;
    s.corrupt(corrupt);
    EXPECT_FALSE(decode(corrupt, s.format)) << "corrupt";
    for (std::size_t cut : {s.bytes.size() / 2, s.bytes.size() * 3 / 4, std::size_t{12}}) {
      Data truncated(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(decode(truncated, s.format)) << "cut at " << cut;
    }
    Data oversized = s.bytes;
    s.oversized(oversized);
    auto over = decode(oversized, s.format);
    ASSERT_FALSE(over) << "oversized";
    EXPECT_EQ(over.error().kind(), ImageError::Kind::Limits) << over.error().text();
    EXPECT_NE(over.error().text().find("more than 200000000 pixels"), std::string::npos)
        << over.error().text();
    if (s.undersized) {
      Data undersized = s.bytes;
      s.undersized(undersized);
      auto under = decode(undersized, s.format);
      ASSERT_FALSE(under) << "undersized";
      EXPECT_NE(under.error().text().find("9000x9000 is more than its"), std::string::npos)
          << under.error().text();
    }
  }
}

// Files that end with their last pixel: one byte short, they are cut short.
TEST(Decoders, RefuseAPictureOneByteShort) {
  const std::set<std::string> ending_in_pixels = {"bmp",    "tga",    "hdr",    "hdr rle",
                                                  "pnm P4", "pnm P5", "pnm P6", "pnm P7"};
  std::size_t tried = 0;
  for (const Sample& s : samples()) {
    if (!ending_in_pixels.contains(s.name)) continue;
    SCOPED_TRACE(s.name);
    ++tried;
    const Data short_by_one(s.bytes.begin(), s.bytes.end() - 1);
    auto decoded = decode(short_by_one, s.format);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), "the data ends before the picture is complete");
  }
  EXPECT_EQ(tried, ending_in_pixels.size());
}

// A phone photo of 108 megapixels: decoded whole for its size, and at an eighth of each side
// for a thumbnail.
TEST(Decoders, ReadAPhotoOfAHundredMegapixels) {
  const Data photo = large_grey_jpeg_bytes(12000, 9000);
  auto shrunk = decode(photo, ImgFormat::Jpeg, {.shrink_width = 480});
  ASSERT_TRUE(shrunk) << shrunk.error().text();
  EXPECT_EQ(std::pair(shrunk->width, shrunk->height), std::pair(12000u, 9000u));
  EXPECT_EQ(std::pair(shrunk->image.width, shrunk->image.height), std::pair(1500u, 1125u));
  auto whole = decode(photo, ImgFormat::Jpeg);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(std::pair(whole->image.width, whole->image.height), std::pair(12000u, 9000u));
}

// Sizes are bounded by the memory their decode takes: the 1 GiB of pixel buffers holds 200
// megapixels of RGBA, fewer where a decoder keeps more beside its picture.
TEST(Decoders, BoundTheMemoryOfADecode) {
  struct Case {
    ImgFormat format;
    std::uint64_t width, height;
    const char* refusal;  // none: taken
  };
  const std::size_t data = 100'000'000;  // more than any format needs for these sizes
  const Case cases[] = {
      {ImgFormat::Png, 16000, 12500, nullptr},
      {ImgFormat::Png, 16001, 12500, "16001x12500 is more than 200000000 pixels"},
      {ImgFormat::Jpeg, 16000, 12500, nullptr},  // its decoder counts at its scale
      {ImgFormat::Tiff, 11000, 11000, nullptr},
      {ImgFormat::Tiff, 12000, 12000, "12000x12000 needs more than 1073741824 bytes to decode"},
      {ImgFormat::Hdr, 8000, 8000, nullptr},
      {ImgFormat::Hdr, 9000, 9000, "9000x9000 needs more than 1073741824 bytes to decode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(format_name(c.format)) + " " + std::to_string(c.width));
    auto checked = check_declared_size(c.format, c.width, c.height, data);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << checked.error().text();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), ImageError::Kind::Limits);
    EXPECT_EQ(checked.error().message(), c.refusal);
  }
  // A JPEG of 200 megapixels: whole as RGB, but not as CMYK with its RGB beside it.
  EXPECT_TRUE(check_decode_memory(16000, 12500, 3));
  EXPECT_FALSE(check_decode_memory(16000, 12500, 4 + 3));
  EXPECT_TRUE(check_decode_memory(2000, 1563, 4 + 3));  // at an eighth
}

// The single-file decoder reads zeros past the end, and a zero count copies nothing: a run-length
// scanline cut anywhere must still end in an error.
TEST(Decoders, RefuseARunLengthPictureCutAnywhere) {
  const Data whole = hdr_rle_bytes(kW, kH);
  const std::size_t pixels = find(whole, {2, 2, 0, kW});
  ASSERT_LT(pixels, whole.size());
  for (std::size_t cut = pixels; cut < whole.size(); ++cut) {
    const Data truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(decode(truncated, ImgFormat::Hdr)) << "cut at " << cut;
  }
}

TEST(WebP, DecodesRgbaAndRefusesWhatLibwebpRefuses) {
  const Image rgba = test_picture(kW, kH, 4);
  const Data lossless = webp_bytes(rgba, true);
  auto image = webp::decode_webp(lossless);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->stride, kW * 4);
  EXPECT_EQ(image->pixels, rgba.pixels);
  EXPECT_EQ(webp::dimensions(lossless), (std::pair{kW, kH}));
  Data bad = lossless;
  bad.resize(30);
  auto err = webp::decode_webp(bad);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text().rfind("WebP error: WebP file decoding error: ", 0), 0u)
      << err.error().text();

  // 40 bytes declaring 6000 × 6000 pixels over a first partition longer than the data: refused
  // with libwebp's own status (7, not enough data), before the picture's 144 MB are allocated.
  const Data huge = {'R',  'I',  'F',  'F',  32,   0,    0,    0,    'W',  'E',
                     'B',  'P',  'V',  'P',  '8',  ' ',  20,   0,    0,    0,
                     0xF0, 0x01, 0x00, 0x9D, 0x01, 0x2A, 0x70, 0x17, 0x70, 0x17,
                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  auto refused = webp::decode_webp(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "WebP error: WebP file decoding error: 7");
  EXPECT_FALSE(webp::crop(huge, webp::CropRule::CentredSquare));
}

}  // namespace
}  // namespace tuvel_library::img
