/*
 * Turns colors from packed integers or separate channels into hexadecimal text and parses such
 * text back, with no state kept between calls.
 */
#include "library/util/color.h"

#include <fmt/format.h>

namespace tuvel_library::util {

namespace {

// Gives -1 for anything but a hexadecimal digit, which hex_to_rgb tests before it combines two
// digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Integer division picks the bucket: 100 / 31 is 3, giving 108. Bucket 8 holds 248 to 255, where 8
// * 31 + 15 = 263 would not fit a byte, hence 240.
std::uint8_t bucket_middle(std::uint8_t v) {
  const int n = v / 31;
  return static_cast<std::uint8_t>(n == 8 ? 240 : n * 31 + 15);
}

}  // namespace

std::uint32_t rgba(std::uint32_t color) { return __builtin_bswap32(color); }

std::string rgb_hex(std::uint32_t color) {
  return fmt::format("#{:02x}{:02x}{:02x}", (color >> 24) & 0xff, (color >> 16) & 0xff,
                     (color >> 8) & 0xff);
}

// Written by hand: the index builds a code for every palette entry of every pin it writes.
std::string normalized_rgb_hex(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out(6, '0');
  const std::uint8_t channels[] = {bucket_middle(red), bucket_middle(green), bucket_middle(blue)};
  for (std::size_t i = 0; i < 3; ++i) {
    out[2 * i] = kDigits[channels[i] >> 4];
    out[2 * i + 1] = kDigits[channels[i] & 0xf];
  }
  return out;
}

std::expected<Rgb, error::Error> hex_to_rgb(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  // Checked after the '#' is dropped, so the loop can index six characters.
  if (text.size() < 6) return std::unexpected(error::Error::invalid_color());
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(error::Error::invalid_color());
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace tuvel_library::util
