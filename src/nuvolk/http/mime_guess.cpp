/*
 * Finds a MIME type by a linear search for the file name's extension in a fixed table, with a
 * generic type as the fallback. Only the name is looked at: the file need not exist and its
 * content is not read.
 */
#include "nuvolk/http/mime_guess.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace tuvel_nuvolk::http {
namespace {

// Pictures and the few video containers a pin may hold.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kTypes = {{
    {"apng", "image/apng"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"hdr", "image/vnd.radiance"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"ico", "image/x-icon"},
    {"jfif", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"m4v", "video/x-m4v"},
    {"mov", "video/quicktime"},
    {"mp4", "video/mp4"},
    {"pam", "image/x-portable-arbitrarymap"},
    {"pbm", "image/x-portable-bitmap"},
    {"pgm", "image/x-portable-graymap"},
    {"pjp", "image/jpeg"},
    {"pjpeg", "image/jpeg"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"ppm", "image/x-portable-pixmap"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"tga", "image/x-tga"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
}};

}  // namespace

std::string_view mime_from_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // The last dot decides, so "a.tar.png" gives "png".
  const std::size_t dot = name.rfind('.');
  // A name that only begins with a dot (".jpg") has no extension.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return kOctetStream;
  std::string ext = name.substr(dot + 1);
  // The table's keys are lower case and compared exactly, so "JPG" must become "jpg" before the
  // search.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // `const auto*` compiles only where the iterators of std::array are plain pointers.
  const auto* found = std::find_if(kTypes.begin(), kTypes.end(),
                                   [&](const auto& entry) { return entry.first == ext; });
  // Both results view string literals, so the view stays valid after `ext` and `path` are gone.
  return found == kTypes.end() ? kOctetStream : found->second;
}

}  // namespace tuvel_nuvolk::http
