/*
 * Decodes UTF-8 one code point at a time, looks each up in the reading table and joins the
 * readings found with spaces. The tag category reuses that conversion for a text with a non-ASCII
 * start, so its letter comes from the first character that has a reading, and is '#' when none
 * has.
 */
#include "library/util/pinyin.h"

#include "library/util/pinyin_table.h"

namespace tuvel_library::util {

namespace {

// Decodes one UTF-8 sequence at `at`, advancing it; a malformed byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& at) {
  const auto b0 = static_cast<unsigned char>(s[at++]);
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t c = 0;
  if ((b0 & 0xe0) == 0xc0) {
    extra = 1;
    c = b0 & 0x1f;
  } else if ((b0 & 0xf0) == 0xe0) {
    extra = 2;
    c = b0 & 0x0f;
  } else if ((b0 & 0xf8) == 0xf0) {
    extra = 3;
    c = b0 & 0x07;
  } else {
    return 0xfffd;
  }
  for (int i = 0; i < extra; ++i) {
    // The offending byte is not consumed, so it is decoded afresh as the start of the next
    // sequence.
    if (at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xc0) != 0x80) return 0xfffd;
    c = (c << 6) | (static_cast<unsigned char>(s[at++]) & 0x3f);
  }
  return c;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string to_pinyin(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view reading = detail::pinyin_reading(next_code_point(text, at));
    if (reading.empty()) continue;
    if (!out.empty()) out += ' ';
    out += reading;
  }
  return out;
}

std::string append_pinyin(std::string_view text) {
  std::string out(text);
  out += ' ';
  out += to_pinyin(text);
  return out;
}

char tag_category(std::string_view text) {
  if (text.empty()) return '#';
  const char first = text.front();
  // Clearing bit 0x20 upper-cases an ASCII letter: 'k' (0x6b) becomes 'K' (0x4b).
  if (is_ascii_letter(first)) return static_cast<char>(first & ~0x20);
  if (static_cast<unsigned char>(first) < 0x80) return '#';
  // The pinyin is ASCII, so this goes no deeper.
  return tag_category(to_pinyin(text));
}

}  // namespace tuvel_library::util
