/*
 * Cuts one line at a time off the front of a shrinking view; the results point into the caller's
 * text, which must outlive them.
 */
#include "base/text/lines.h"

namespace tuvel_base {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
  }
  return out;
}

}  // namespace tuvel_base
