/*
 * Splits each name at the separator and appends each piece not seen before, so {"a|b", "b", "c"}
 * gives "a|b|c".
 */
#include "library/facade/tags.h"

#include <unordered_set>

namespace tuvel_library {

std::string join_tags(std::span<const std::string> names) {
  std::unordered_set<std::string_view> seen;
  std::string out;
  // A flag, since out stays empty after an empty first name: {"", "x"} gives "|x".
  bool first = true;
  for (const std::string& name : names) {
    std::string_view rest = name;
    while (true) {
      const std::size_t cut = rest.find(kTagSeparator);
      const std::string_view piece = rest.substr(0, cut);
      if (seen.insert(piece).second) {
        if (!first) out += kTagSeparator;
        out += piece;
        first = false;
      }
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + kTagSeparator.size());
    }
  }
  return out;
}

}  // namespace tuvel_library
