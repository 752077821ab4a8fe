/*
 * Gives a chosen proxy its libcurl type number, its texts and its hash.
 */
#include "nuvolk/proxy/proxy.h"

#include <functional>

namespace tuvel_nuvolk::proxy {

std::optional<long> Proxy::to_curl_proxy_type() const {
  switch (type_) {
    case Type::Direct:
      return std::nullopt;
    case Type::Http:
      return 0;
    case Type::Socks5:
      return 5;
    case Type::Socks4:
      return 4;
  }
  // Reached only if type_ holds none of the named values; it then counts as direct, as in the two
  // methods below.
  return std::nullopt;
}

std::string Proxy::display() const {
  switch (type_) {
    case Type::Direct:
      return "DIRECT";
    case Type::Http:
      return "HTTP " + address_;
    case Type::Socks5:
      return "SOCKS5 " + address_;
    case Type::Socks4:
      return "SOCKS4 " + address_;
  }
  return "DIRECT";
}

std::string Proxy::debug() const {
  switch (type_) {
    case Type::Direct:
      return "Direct";
    case Type::Http:
      return "Http(" + address_ + ")";
    case Type::Socks5:
      return "Socks5(" + address_ + ")";
    case Type::Socks4:
      return "Socks4(" + address_ + ")";
  }
  return "Direct";
}

std::size_t ProxyHash::operator()(const Proxy& p) const {
  // Mixes in the type because equality compares it too: one address as Http and as Socks4 hashes
  // to values 2 apart.
  return std::hash<std::string>()(p.as_str()) * 31 + static_cast<std::size_t>(p.type());
}

}  // namespace tuvel_nuvolk::proxy
