#include "library/util/safe_name.h"

#include <algorithm>

namespace tuvel_library::util {

namespace {

// The longest start of `text` of at most `n` bytes that does not end inside a character.
std::string_view head(std::string_view text, std::size_t n) {
  if (n >= text.size()) return text;
  std::size_t cut = n;
  // A character takes at most 4 bytes: at most 3 continuation bytes to step back over.
  while (cut > 0 && n - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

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
    if (extension.size() < max_bytes) {
      const std::string_view stem = head(name.substr(0, dot), max_bytes - extension.size());
      if (!stem.empty()) return std::string(stem).append(extension);
    }
  }
  return std::string(head(name, max_bytes));
}

}  // namespace tuvel_library::util
