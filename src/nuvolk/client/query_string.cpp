/*
 * Encodes text byte by byte for two places with different rules: form pairs, gathered by
 * QueryString and urlencode, and single path segments.
 */
#include "nuvolk/client/query_string.h"

namespace tuvel_nuvolk::client {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void percent(std::string& out, unsigned char c) {
  out += '%';
  // High four bits first: byte 0xC3 gives "%C3".
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

void append_form_encoded(std::string& out, std::string_view text) {
  for (char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      percent(out, c);
    }
  }
}

}  // namespace

void QueryString::push(std::string_view key, std::string_view value) {
  // Even an empty pair leaves "=" behind, so the next one still gets its "&".
  if (!text_.empty()) text_ += '&';
  append_form_encoded(text_, key);
  text_ += '=';
  append_form_encoded(text_, value);
}

std::string urlencode(const Pairs& pairs) {
  QueryString query;
  for (const auto& [key, value] : pairs) query.push(key, value);
  return query.str();
}

std::string path_segment(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Stricter than the form rule: a space becomes "%20" and ".." becomes "%2E%2E".
    if (is_alnum(c) || c == '-' || c == '_') {
      out += ch;
    } else {
      percent(out, c);
    }
  }
  return out;
}

}  // namespace tuvel_nuvolk::client
