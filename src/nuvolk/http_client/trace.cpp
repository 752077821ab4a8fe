/*
 * Walks the data newline by newline, masking each line on its own before appending it to the
 * caller's vector.
 */
#include "nuvolk/http_client/trace.h"

#include "base/text/utf8.h"

namespace tuvel_nuvolk::http_client {

void append_lines_with_prefix(std::vector<std::string>& lines, std::string_view data,
                              std::string_view prefix) {
  if (!tuvel_base::is_valid_utf8(data)) return;
  while (!data.empty()) {
    const std::size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    // Only a "\r" directly before a "\n" is dropped: "a\r\nb\r" gives "a" and "b\r".
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    std::string entry(prefix);
    entry += mask_secrets(line);
    entry += '\n';
    lines.push_back(std::move(entry));
    if (nl == std::string_view::npos) break;
    data.remove_prefix(nl + 1);
  }
}

}  // namespace tuvel_nuvolk::http_client
