#pragma once

// The host settings of the remote service. Each secure flag belongs to the host before it and
// selects the secure scheme for that host.

#include <string>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_library::config {

namespace json = tuvel_base::json;

struct Hosts {
  std::string web_host;
  bool web_secure = true;
  std::string api_host;
  bool api_secure = true;
  std::string sync_host;
  bool sync_secure = true;
  std::string img_host;
  bool img_secure = false;

  // The built-in hosts. TUVEL_API_HOST and TUVEL_IMG_HOST, when set and not empty, replace the
  // API and image hosts (they point the client at local fakes in tests).
  static Hosts builtin();

  // All eight keys required, a key given twice fails, other keys skipped; also an array of the
  // eight values in field order.
  static json::Result<Hosts> deserialize(json::Value&& value);
  // The eight keys in field order.
  json::Value to_json() const;

  bool operator==(const Hosts&) const = default;
};

// The service's web domain, from which the API and sync hosts are formed, and its image host.
inline constexpr std::string_view kWebDomain = "nuvolk.example";
inline constexpr std::string_view kImageHost = "img.nuvolk-cdn.example";
// The service's host of user avatars.
inline constexpr std::string_view kAvatarHost = "avatar.nuvolk-cdn.example";

// `kAvatarHost`, or TUVEL_AVATAR_HOST when that is set and not empty (a local fake in tests).
std::string avatar_host();

}  // namespace tuvel_library::config
