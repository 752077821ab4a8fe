/*
 * Builds the quoted text in one pass over the bytes. ASCII goes through a switch of escapes; a
 * byte from 0x80 up is first measured by sequence_length, and the whole sequence is then checked
 * by is_valid_utf8. Valid characters are copied whole, while a bad byte is escaped alone and the
 * scan resumes at the byte after it.
 */
#include "base/text/debug_quoted.h"

#include <fmt/format.h>

#include "base/text/utf8.h"

namespace tuvel_base {
namespace {

// Length of the UTF-8 sequence that `lead` begins, or 0 for a byte that cannot begin one.
std::size_t sequence_length(unsigned char lead) {
  // 0xC0 and 0xC1 could begin only overlong forms, so they yield 0.
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

}  // namespace

std::string debug_quoted(std::string_view text, QuoteStyle style) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = sequence_length(c);
      if (length == 0 || i + length > text.size() || !is_valid_utf8(text.substr(i, length))) {
        out += fmt::format("\\x{:02X}", c);
        // Only one byte is consumed, so the bytes E2 82 41 become \xE2\x82A and the readable
        // letter survives.
        ++i;
      } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
        // U+0080..U+009F, the second block of control characters.
        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
        i += 2;
      } else {
        out += text.substr(i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\'': out += style == QuoteStyle::ErrorText ? "\\'" : "'"; break;
      case '\0': out += style == QuoteStyle::ErrorText ? "\\u{0}" : "\\0"; break;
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

}  // namespace tuvel_base
