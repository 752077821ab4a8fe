#pragma once

// A chosen way to connect: directly, or through an HTTP, SOCKS5 or SOCKS4 proxy at an address
// taken as the resolver's answer wrote it (normally host:port).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tuvel_nuvolk::proxy {

class Proxy {
 public:
  enum class Type { Direct, Http, Socks5, Socks4 };

  Proxy() = default;
  static Proxy direct() { return Proxy(); }
  static Proxy http(std::string address) { return Proxy(Type::Http, std::move(address)); }
  static Proxy socks5(std::string address) { return Proxy(Type::Socks5, std::move(address)); }
  static Proxy socks4(std::string address) { return Proxy(Type::Socks4, std::move(address)); }

  Type type() const { return type_; }
  bool is_direct() const { return type_ == Type::Direct; }
  // The address; empty for a direct connection.
  const std::string& as_str() const { return address_; }
  // libcurl's proxy type (CURLPROXY_HTTP 0, CURLPROXY_SOCKS5 5, CURLPROXY_SOCKS4 4); none for a
  // direct connection.
  std::optional<long> to_curl_proxy_type() const;
  // "DIRECT", "HTTP 10.0.0.1:3128", "SOCKS5 …", "SOCKS4 …": the form an answer reads back from.
  std::string display() const;
  // "Direct", "Http(10.0.0.1:3128)", "Socks5(…)", "Socks4(…)".
  std::string debug() const;

  bool operator==(const Proxy&) const = default;

 private:
  Proxy(Type type, std::string address) : type_(type), address_(std::move(address)) {}
  Type type_ = Type::Direct;
  std::string address_;
};

struct ProxyHash {
  std::size_t operator()(const Proxy& p) const;
};

}  // namespace tuvel_nuvolk::proxy
