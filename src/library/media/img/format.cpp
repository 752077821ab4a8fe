/*
 * Names picture formats and finds them from a body's first bytes, a content type or a file
 * extension, by walking small constant tables. kNames and kMimeTypes are indexed by the value of
 * ImgFormat, so their rows must stay in the enum's order. The lookups differ on a miss:
 * guess_format returns an error, format_from_extension nothing, and content_type_to_format JPEG.
 */
#include "library/media/img/format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "library/media/img/image_error.h"

namespace tuvel_library::img {

std::string_view format_name(ImgFormat format) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "PNG", "JPEG", "GIF", "WebP", "PNM", "TIFF", "TGA", "BMP", "ICO", "HDR"};
  const auto i = static_cast<std::size_t>(format);
  // A value outside the table, such as one made by a cast, gets a name instead of a read past the
  // end.
  return i < kNames.size() ? kNames[i] : std::string_view("unknown");
}

}  // namespace tuvel_library::img

namespace tuvel_library::img::util {

namespace {

struct Magic {
  // A view with its own length, because some signatures hold zero bytes: as a C string,
  // "\x00\x00\x01\x00" would be empty.
  std::string_view signature;
  ImgFormat format;
};

using namespace std::string_view_literals;

// Searched in order; the RIFF row also needs "WEBP" at offset 8 or 7.
constexpr std::array<Magic, 17> kMagicBytes = {{
    {"\x89PNG\r\n\x1a\n"sv, ImgFormat::Png},
    {"\xff\xd8\xff"sv, ImgFormat::Jpeg},
    {"GIF89a"sv, ImgFormat::Gif},
    {"GIF87a"sv, ImgFormat::Gif},
    {"RIFF"sv, ImgFormat::WebP},
    {"MM\x00*"sv, ImgFormat::Tiff},
    {"II*\x00"sv, ImgFormat::Tiff},
    {"BM"sv, ImgFormat::Bmp},
    {"\x00\x00\x01\x00"sv, ImgFormat::Ico},
    {"#?RADIANCE"sv, ImgFormat::Hdr},
    {"P1"sv, ImgFormat::Pnm},
    {"P2"sv, ImgFormat::Pnm},
    {"P3"sv, ImgFormat::Pnm},
    {"P4"sv, ImgFormat::Pnm},
    {"P5"sv, ImgFormat::Pnm},
    {"P6"sv, ImgFormat::Pnm},
    {"P7"sv, ImgFormat::Pnm},
}};

struct Mime {
  ImgFormat format;
  std::string_view type;
};

constexpr std::array<Mime, 10> kMimeTypes = {{
    {ImgFormat::Png, "image/png"},
    {ImgFormat::Jpeg, "image/jpeg"},
    {ImgFormat::Gif, "image/gif"},
    {ImgFormat::WebP, "image/webp"},
    {ImgFormat::Pnm, "image/pnm"},
    {ImgFormat::Tiff, "image/tiff"},
    {ImgFormat::Tga, "image/tga"},
    {ImgFormat::Bmp, "image/bmp"},
    {ImgFormat::Ico, "image/ico"},
    {ImgFormat::Hdr, "image/hdr"},
}};

struct Extension {
  std::string_view ext;
  ImgFormat format;
};

constexpr std::array<Extension, 15> kExtensions = {{
    {"png", ImgFormat::Png},  {"jpg", ImgFormat::Jpeg}, {"jpeg", ImgFormat::Jpeg},
    {"gif", ImgFormat::Gif},  {"webp", ImgFormat::WebP}, {"pbm", ImgFormat::Pnm},
    {"pam", ImgFormat::Pnm},  {"ppm", ImgFormat::Pnm},  {"pgm", ImgFormat::Pnm},
    {"tif", ImgFormat::Tiff}, {"tiff", ImgFormat::Tiff}, {"tga", ImgFormat::Tga},
    {"bmp", ImgFormat::Bmp},  {"ico", ImgFormat::Ico},  {"hdr", ImgFormat::Hdr},
}};

bool starts_with(std::span<const std::uint8_t> data, std::string_view prefix, std::size_t at = 0) {
  // The length is tested first, so memcmp does not read past short data.
  return data.size() >= at + prefix.size() &&
         std::memcmp(data.data() + at, prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::expected<ImgFormat, error::Error> guess_format(std::span<const std::uint8_t> data) {
  // Fewer than 16 bytes are never matched, whatever they begin with. TGA has no row in the table,
  // so it is not recognised here.
  if (data.size() >= 16) {
    for (const Magic& m : kMagicBytes) {
      if (!starts_with(data, m.signature)) continue;
      // RIFF also begins other containers, such as WAV sound; without the second mark the search
      // goes on.
      if (m.format == ImgFormat::WebP && !starts_with(data, "WEBP", 8) &&
          !starts_with(data, "WEBP", 7)) {
        continue;
      }
      return m.format;
    }
  }
  return std::unexpected(error::Error(ImageError::unsupported("Unknown Image Type")));
}

std::string_view format_to_content_type(ImgFormat format) {
  // The value must be that of one of the ten rows, as it is used as an index with no test.
  return kMimeTypes[static_cast<std::size_t>(format)].type;
}

// The match is exact in case and length, so "IMAGE/PNG" or "image/png;q=1" also comes out as JPEG.
ImgFormat content_type_to_format(std::string_view content_type) {
  for (const Mime& m : kMimeTypes) {
    if (m.type == content_type) return m.format;
  }
  return ImgFormat::Jpeg;
}

std::optional<ImgFormat> format_from_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // Turns away "photo" (no extension) and "photo." (a lone dot); "A.JPG" goes on and is looked up
  // as "jpg".
  if (ext.size() < 2) return std::nullopt;
  ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
  for (const Extension& e : kExtensions) {
    if (e.ext == ext) return e.format;
  }
  return std::nullopt;
}

}  // namespace tuvel_library::img::util
