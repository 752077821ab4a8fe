/*
 * Reads a status line and header fields by hand from a byte view that shrinks with each line
 * taken, up to the first empty line. The first breach ends the parse with a reason, so the caller
 * gets a whole head or none. Bytes after the blank line are ignored.
 */
#include "nuvolk/http/response_head.h"

namespace tuvel_nuvolk::http {
namespace {

// Space is not a token character, so "Name : x" is refused for its name.
bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Field values: visible ASCII, space, tab and bytes from 0x80 up (obsolete text).
bool value_char(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and fail the 0x20 test without this
  // cast.
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7f);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line without its line end, or false when no complete line is left.
bool next_line(std::string_view& bytes, std::string_view& line) {
  const std::size_t nl = bytes.find('\n');
  // An unterminated tail is not a line, and both views stay as they were.
  if (nl == std::string_view::npos) return false;
  line = bytes.substr(0, nl);
  // A bare "\n" ends a line too. Just one "\r" is dropped; another one left in a value is then
  // refused by `value_char`.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  bytes.remove_prefix(nl + 1);
  return true;
}

}  // namespace

std::expected<ResponseHead, std::string> parse_response_head(std::string_view bytes,
                                                             std::size_t max_fields) {
  ResponseHead head;
  std::string_view line;
  if (!next_line(bytes, line)) return std::unexpected(std::string("incomplete response head"));
  // "HTTP/1.1 200" is the shortest form, 12 characters. The size is tested first because the fixed
  // indexes here and in the digit loop reach 11.
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || (line[7] != '0' && line[7] != '1') ||
      line[8] != ' ') {
    return std::unexpected(std::string("invalid HTTP version"));
  }
  std::uint16_t status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::unexpected(std::string("invalid status"));
    // "404" builds up as 4, 40, 404; three digits give at most 999, which fits 16 bits.
    status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
  }
  // The reason phrase may be missing, but "HTTP/1.1 2000" fails here on its fourth digit.
  if (line.size() > 12 && line[12] != ' ') return std::unexpected(std::string("invalid status"));
  if (status < 100 || status > 599) return std::unexpected(std::string("invalid status code"));
  head.status = status;

  while (true) {
    if (!next_line(bytes, line)) return std::unexpected(std::string("incomplete response head"));
    if (line.empty()) return head;
    // Tested after the blank line, so exactly `max_fields` fields pass and one more fails.
    if (head.headers.size() == max_fields) return std::unexpected(std::string("too many headers"));
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
      return std::unexpected(std::string("invalid header name"));
    }
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!token_char(c)) return std::unexpected(std::string("invalid header name"));
    }
    std::string_view value = trim(line.substr(colon + 1));
    for (char c : value) {
      if (!value_char(c)) return std::unexpected(std::string("invalid header value"));
    }
    head.headers.append(name, std::string(value));
  }
}

}  // namespace tuvel_nuvolk::http
