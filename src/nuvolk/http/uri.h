#pragma once

// The address of one request: an absolute URL ("https://host:8443/path?q"), an authority alone
// ("host:80") or a path ("/path"). Kept as written: the proxy choice keys on the authority exactly
// as the caller wrote it, which a normalising URL parser would change, so it is split by hand.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tuvel_nuvolk::http {

class Uri {
 public:
  Uri() = default;

  // Fails with a short reason ("invalid uri character", "invalid scheme", "invalid authority",
  // "invalid port", "empty string").
  static std::expected<Uri, std::string> parse(std::string_view text);

  // The whole text, as written.
  const std::string& text() const { return text_; }
  // Empty when the URI names none.
  std::string_view scheme() const { return part(scheme_); }
  // Host, port and user information as written; empty when the URI names none.
  std::string_view authority() const { return part(authority_); }
  // The authority without user information and port (an IPv6 host keeps its brackets).
  std::string_view host() const { return part(host_); }
  std::optional<std::uint16_t> port() const { return port_; }
  // Everything after the authority ("/path?q"), possibly empty.
  std::string_view path_and_query() const { return part(rest_); }

  bool operator==(const Uri& other) const { return text_ == other.text_; }

 private:
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  std::string_view part(Span s) const { return std::string_view(text_).substr(s.at, s.size); }

  std::string text_;
  Span scheme_;
  Span authority_;
  Span host_;
  Span rest_;
  std::optional<std::uint16_t> port_;
};

}  // namespace tuvel_nuvolk::http
