/*
 * Makes names fit to be a single folder entry: one function strips path components and NUL bytes,
 * the other limits the length in bytes and keeps the extension where it can.
 */
#include "library/util/safe_name.h"

#include <algorithm>

#include "base/text/utf8.h"

namespace tuvel_library::util {

std::string safe_base_name(std::string_view name) {
  if (const auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) {
    name.remove_prefix(cut + 1);
  }
  if (name.empty() || name == "." || name == "..") return "_";
  std::string out(name);
  std::replace(out.begin(), out.end(), '\0', '_');
  return out;
}

std::string shorten_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view extension = name.substr(dot);
    // Strictly shorter, so that at least one byte is left for the stem: a limit of 8 leaves 4
    // before ".jpg".
    if (extension.size() < max_bytes) {
      const std::string_view stem =
          tuvel_base::utf8_head(name.substr(0, dot), max_bytes - extension.size());
      if (!stem.empty()) return std::string(stem).append(extension);
    }
  }
  return std::string(tuvel_base::utf8_head(name, max_bytes));
}

}  // namespace tuvel_library::util
