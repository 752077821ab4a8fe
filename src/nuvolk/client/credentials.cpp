/*
 * Reads the client key and secret from the environment, checks their form, and combines them with
 * a time into the authorization value of a token request. Reading does not check anything, so
 * valid() has to be asked before signature() is used. The secret itself enters the result only as
 * part of an MD5 digest.
 */
#include "nuvolk/client/credentials.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "base/text/base64.h"

namespace tuvel_nuvolk::client {
namespace {

bool lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A null pointer must not reach the std::string constructor, so an unset variable becomes the
// empty string.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

ClientCredentials ClientCredentials::from_environment() {
  return ClientCredentials{env("TUVEL_CLIENT_KEY"), env("TUVEL_CLIENT_SECRET")};
}

bool ClientCredentials::valid() const { return lower_hex(key, 20) && lower_hex(secret, 32); }

std::string md5_hex(std::string_view text) {
  // The buffer fits the longest digest OpenSSL has; `length` says how much of it is filled, 16
  // bytes for MD5.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr);
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3f gives "3f".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

std::string signature(const ClientCredentials& credentials, std::uint64_t unix_seconds) {
  const std::string time = std::to_string(unix_seconds);
  const std::string credential =
      credentials.key + ":" + time + ":" + md5_hex(credentials.secret + time);
  return "Basic " + tuvel_base::base64_encode(credential);
}

}  // namespace tuvel_nuvolk::client
