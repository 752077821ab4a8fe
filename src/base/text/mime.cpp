/*
 * Isolates the last path component, lowercases what follows its last dot and searches a small
 * table from the top. The returned views refer to string literals, so they stay valid after the
 * path is gone.
 */
#include "base/text/mime.h"

#include <array>
#include <string>
#include <utility>

namespace tuvel_base {
namespace {

// Keys must be lower case, because only the path's extension is folded before the comparison.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes = {{
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"hdr", "image/vnd.radiance"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"mp4", "video/mp4"},
    {"pbm", "image/x-portable-bitmap"},
    {"pdf", "application/pdf"},
    {"pgm", "image/x-portable-graymap"},
    {"png", "image/png"},
    {"ppm", "image/x-portable-pixmap"},
    {"svg", "image/svg+xml"},
    {"tga", "image/x-tga"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"webp", "image/webp"},
}};

}  // namespace

std::string_view mime_type_for_path(std::string_view path) {
  // Cutting at the separator first keeps a directory's dot out of the search: "a.png/file" has no
  // extension.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name that ends in its dot, such as "file.", also counts as having none.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return kOctetStream;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return kOctetStream;
}

}  // namespace tuvel_base
