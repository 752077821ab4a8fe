#include "trace/debug_text.h"

#include <fmt/format.h>

#include "base/text/utf8.h"

namespace tuvel_core::trace {
namespace {

// Length of the UTF-8 sequence that `lead` begins, or 0 for a byte that cannot begin one.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = sequence_length(c);
      if (length != 0 && i + length <= text.size() &&
          tuvel_base::is_valid_utf8(text.substr(i, length))) {
        out += text.substr(i, length);
        i += length;
      } else {
        out += fmt::format("\\x{:02X}", c);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string os_error_debug(const std::error_code& error) {
  return fmt::format("Os {{ code: {}, message: {} }}", error.value(),
                     debug_quoted(error.message()));
}

}  // namespace tuvel_core::trace
