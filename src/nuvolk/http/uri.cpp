/*
 * Splits a URI into scheme, authority, host, port and the rest, without decoding or normalising
 * anything. The parts are kept as offsets into the stored text, not as views, so they stay right
 * when a `Uri` is copied or moved. Characters are checked before any splitting, and the first
 * breach returns a reason.
 */
#include "nuvolk/http/uri.h"

#include <charconv>

namespace tuvel_nuvolk::http {
namespace {

// Printable ASCII without the characters a URL may not carry unescaped.
bool allowed(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up fail too, so non-ASCII text has to arrive percent-encoded.
  if (u <= 0x20 || u >= 0x7f) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

bool scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::expected<Uri, std::string> Uri::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string"));
  for (char c : text) {
    if (!allowed(c)) return std::unexpected(std::string("invalid uri character"));
  }
  Uri uri;
  uri.text_ = std::string(text);

  std::size_t at = 0;
  // Text with a leading slash is all path: even "//host/x" gets no authority.
  if (text.front() != '/') {
    if (const std::size_t sep = text.find("://"); sep != std::string_view::npos) {
      if (sep == 0) return std::unexpected(std::string("invalid scheme"));
      for (std::size_t i = 0; i < sep; ++i) {
        if (!scheme_char(text[i], i == 0)) return std::unexpected(std::string("invalid scheme"));
      }
      uri.scheme_ = {0, sep};
      at = sep + 3;
    }
    std::size_t end = text.find_first_of("/?#", at);
    if (end == std::string_view::npos) end = text.size();
    if (uri.scheme_.size == 0 && end != text.size()) {
      // Without a scheme only a bare authority ("host:port") is an authority.
      return std::unexpected(std::string("invalid authority"));
    }
    uri.authority_ = {at, end - at};
    std::string_view authority = text.substr(at, end - at);
    std::size_t host_at = 0;
    // The last "@" ends the user information, so a colon in "user:pw@host" is not taken for the
    // port's.
    if (const std::size_t user = authority.rfind('@'); user != std::string_view::npos) {
      host_at = user + 1;
    }
    std::string_view host_port = authority.substr(host_at);
    std::size_t host_size = host_port.size();
    if (!host_port.empty() && host_port.front() == '[') {
      const std::size_t close = host_port.find(']');
      if (close == std::string_view::npos) return std::unexpected(std::string("invalid authority"));
      // The brackets belong to the host: "[::1]:80" gives a size of 5, and the colon at index 5
      // starts the port.
      host_size = close + 1;
      if (host_size < host_port.size() && host_port[host_size] != ':') {
        return std::unexpected(std::string("invalid authority"));
      }
    } else if (const std::size_t colon = host_port.rfind(':'); colon != std::string_view::npos) {
      host_size = colon;
    }
    // A shorter host means that a colon stands at `host_size`. "host:" with no digits after it is
    // accepted and leaves the port unset.
    if (host_size < host_port.size()) {
      std::string_view digits = host_port.substr(host_size + 1);
      if (!digits.empty()) {
        std::uint16_t port = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // A number above 65535 sets `ec`, while "80x" converts and only stops early, so the end
        // pointer must be checked as well.
        if (ec != std::errc() || ptr != digits.data() + digits.size()) {
          return std::unexpected(std::string("invalid port"));
        }
        uri.port_ = port;
      }
    }
    // An IPv6 address needs its brackets: "::1" was split at its last colon, which leaves ":" as
    // the host, and is refused here.
    if (!host_port.empty() && host_port.front() != '[' &&
        host_port.substr(0, host_size).find(':') != std::string_view::npos) {
      return std::unexpected(std::string("invalid authority"));
    }
    // `host_at` counts from the start of the authority, so `at` is added to get an offset into the
    // whole text.
    uri.host_ = {at + host_at, host_size};
    at = end;
  }
  uri.rest_ = {at, text.size() - at};
  return uri;
}

}  // namespace tuvel_nuvolk::http
