#pragma once

// The client key and secret that identify this application to the service, and the signature of
// the token requests made from them. They are settings (TUVEL_CLIENT_KEY, TUVEL_CLIENT_SECRET),
// never part of the program.

#include <cstdint>
#include <string>
#include <string_view>

namespace tuvel_nuvolk::client {

struct ClientCredentials {
  std::string key;     // 20 lower-case hexadecimal characters
  std::string secret;  // 32 lower-case hexadecimal characters

  // TUVEL_CLIENT_KEY and TUVEL_CLIENT_SECRET (empty when unset).
  static ClientCredentials from_environment();
  // Both of the right length and all lower-case hexadecimal.
  bool valid() const;

  bool operator==(const ClientCredentials&) const = default;
};

// The lower-case hexadecimal MD5 digest of `text`.
std::string md5_hex(std::string_view text);

// "Basic " and the Base64 of key ":" time ":" md5_hex(secret + time), the time in decimal.
std::string signature(const ClientCredentials& credentials, std::uint64_t unix_seconds);

}  // namespace tuvel_nuvolk::client
