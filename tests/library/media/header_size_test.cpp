// The size read from a picture's header against the size of its whole decode: pictures of other
// makers (tests/data/pictures: reference files of the codec libraries and the odd kinds, such as
// progressive and CMYK JPEGs, 16-bit and interlaced PNGs, animated GIFs and WebPs, EXIF-rotated
// photos), the pictures the tests make in every format, and the decoders' fuzz corpus, damaged
// files among them. Wherever a picture decodes, its header size is its decoded size or, for the
// few a header cannot settle, absent; nowhere is it a different size.

#include "library/media/img/header_size.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fakes/child_process.h"
#include "library/media/img/decoders.h"
#include "library/media/img/format.h"
#include "library/media/img/processing.h"
#include "library/media/picture_files.h"

namespace tuvel_library::img {
namespace {

namespace fs = std::filesystem;
using tuvel_test::media::Data;

struct Picture {
  std::string name;
  Data bytes;
};

std::vector<Picture> files_in(const fs::path& dir, bool skip_mode_byte) {
  std::vector<Picture> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    Data bytes = tuvel_test::media::read_file(entry.path());
    if (skip_mode_byte && !bytes.empty()) bytes.erase(bytes.begin());
    out.push_back({fs::relative(entry.path(), dir).string(), std::move(bytes)});
  }
  return out;
}

std::vector<Picture> made_pictures() {
  using namespace tuvel_test::media;
  const Image rgb = test_picture(97, 61, 3);
  const Image rgba = test_picture(97, 61, 4);
  return {{"made jpeg", jpeg_bytes(rgb)},
          {"made grey jpeg", jpeg_bytes(test_picture(97, 61, 1))},
          {"made png", png_bytes(rgba)},
          {"made gif", gif_bytes(97, 61)},
          {"made webp lossy", webp_bytes(rgba, false)},
          {"made webp lossless", webp_bytes(rgba, true)},
          {"made tiff", tiff_bytes(rgb)},
          {"made bmp", bmp_bytes(rgb)}};
}

// Formats with a header reader: a picture of one of them that decodes has its header size.
const std::set<ImgFormat> kRead = {ImgFormat::Jpeg, ImgFormat::Png,  ImgFormat::Gif,
                                   ImgFormat::WebP, ImgFormat::Tiff, ImgFormat::Bmp};

TEST(HeaderSize, IsTheDecodedSizeOfEveryPictureThatDecodes) {
  std::vector<Picture> all = files_in(TUVEL_TEST_PICTURES, false);
  const std::size_t of_others = all.size();
  ASSERT_GE(of_others, 20u);
  for (Picture& p : made_pictures()) all.push_back(std::move(p));
  for (Picture& p : files_in(TUVEL_IMAGE_FUZZ_CORPUS, true)) all.push_back(std::move(p));
  std::size_t compared = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Picture& p = all[i];
    SCOPED_TRACE(p.name);
    auto format = util::guess_format(p.bytes);
    if (!format) continue;
    const auto header = header_size(p.bytes, p.bytes.size(), *format);
    // A header read from the file's start alone gives the same size or none.
    const auto from_start = header_size(
        Bytes(p.bytes).first(std::min<std::size_t>(p.bytes.size(), 300)), p.bytes.size(), *format);
    if (from_start) {
      EXPECT_EQ(from_start, header);
    }
    auto decoded = decode(p.bytes, *format);
    if (!decoded) continue;
    const Size size{decoded->width, decoded->height};
    if (header) {
      EXPECT_EQ(*header, size);
      ++compared;
    } else {
      // Only an animation of a format whose decoder shows its first frame: none of those here.
      EXPECT_FALSE(i < of_others && kRead.contains(*format)) << "no header size";
    }
  }
  EXPECT_GE(compared, of_others);
}

// A file cut short gives no size from its header, so the import's whole decode refuses it as it
// did before (a broken download is not imported as a picture).
TEST(HeaderSize, IsNoneForAFileCutShort) {
  for (const Picture& p : made_pictures()) {
    const auto format = util::guess_format(p.bytes);
    if (!format || (*format != ImgFormat::Jpeg && *format != ImgFormat::Png &&
                    *format != ImgFormat::Gif)) {
      continue;
    }
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(header_size(p.bytes, p.bytes.size(), *format));
    for (const std::size_t keep : {std::size_t{200}, p.bytes.size() / 2, p.bytes.size() - 1}) {
      const Bytes cut = Bytes(p.bytes).first(keep);
      EXPECT_FALSE(header_size(cut, cut.size(), *format)) << keep << " bytes kept";
    }
  }
}

// Through the import's measuring: a file named for another format than its content, or with no
// name of a format, is measured as the whole decode measures it.
TEST(HeaderSize, MeasuresAFileAsTheWholeDecodeDoesWhateverItsName) {
  tuvel_test::TempDir dir;
  const Data png = tuvel_test::media::png_bytes(tuvel_test::media::test_picture(40, 30, 3));
  for (const char* name : {"a.png", "a.jpg", "a", "a.PNG"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir / name;
    tuvel_test::media::write_file(path, png);
    auto whole = processing::image_dimensions(path, ImgFormat::Png);
    auto read = processing::image_dimensions(path, ImgFormat::Png, png, png.size());
    ASSERT_TRUE(whole && read);
    EXPECT_EQ(*read, *whole);
    EXPECT_EQ(*read, (std::pair<std::uint32_t, std::uint32_t>{40, 30}));
  }
  // Under a name of another format the whole decode measures the file: a PNG cut short whose
  // header still reads fails as it did.
  const fs::path cut = dir / "cut.jpg";
  tuvel_test::media::write_file(cut, Bytes(png).first(100));
  EXPECT_FALSE(processing::image_dimensions(cut, ImgFormat::Png, Bytes(png).first(100), 100));
}

}  // namespace
}  // namespace tuvel_library::img
