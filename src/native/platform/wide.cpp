/*
 * Converts between UTF-8 and UTF-16 one code point at a time. The two directions treat bad input
 * differently: to_utf16 puts in replacement characters and cannot fail on it, while from_utf16
 * gives an error and no text.
 */
#include "native/platform/wide.h"

#include <cstdint>

namespace tuvel_native::platform {
namespace {

constexpr char32_t kReplacement = 0xfffd;

// The code point that begins at `text[i]` and the bytes it takes; ill-formed input gives the
// replacement character for one byte.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  // c0 and c1 could only begin overlong forms, and f5 upwards only points past 0x10ffff; they get
  // length 0 like stray continuation bytes.
  std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                       : lead >= 0xe0 && lead <= 0xef ? 3
                       : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                      : 0;
  if (length == 0 || i + length > text.size()) return {kReplacement, 1};
  // Keeps the lead byte's payload bits: for length 3 the mask is 0x0f. The bytes e2 82 ac give 2,
  // then 0x82, then 0x20ac.
  char32_t point = lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return {kReplacement, 1};
    point = (point << 6) | (byte(i + k) & 0x3f);
  }
  // The smallest point each length may encode, indexed by length. e0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
    return {kReplacement, 1};
  }
  return {point, length};
}

// Does not check for surrogates or points past 0x10ffff; the caller must not pass them.
void append_utf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xc0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xe0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  }
}

}  // namespace

std::u16string to_utf16(std::string_view utf8) {
  std::u16string units;
  // Enough for any input: up to three bytes give one unit, and four bytes give two.
  units.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    auto [point, length] = decode(utf8, i);
    i += length;
    if (point < 0x10000) {
      units += static_cast<char16_t>(point);
    } else {
      // Splits the 20 bits left into two halves: 0x1f600 becomes 0xf600, then d83d and de00.
      point -= 0x10000;
      units += static_cast<char16_t>(0xd800 | (point >> 10));
      units += static_cast<char16_t>(0xdc00 | (point & 0x3ff));
    }
  }
  return units;
}

std::expected<std::string, std::string> from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
        units[i + 1] <= 0xdfff) {
      // Joins both halves into one point; the extra step of `i` then passes over the low half,
      // which would otherwise be taken for a lone surrogate.
      append_utf8(out, 0x10000 + ((unit - 0xd800) << 10) + (units[i + 1] - 0xdc00));
      ++i;
    } else if (unit >= 0xd800 && unit <= 0xdfff) {
      return std::unexpected("invalid utf-16: lone surrogate found");
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace tuvel_native::platform
