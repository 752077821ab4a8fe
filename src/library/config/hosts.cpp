/*
 * Builds the service's host set and converts it to and from JSON. Hosts::builtin combines the
 * compiled-in names with environment overrides, while deserialize and to_json work on the same
 * eight keys.
 */
#include "library/config/hosts.h"

#include <cstdlib>

#include "base/json/engine.h"

namespace tuvel_library::config {
namespace {

// The order of the fields is part of the format, since the array form matches values by position;
// keep it in step with to_json.
constexpr auto kHostsReader =
    json::record<Hosts>("struct Hosts", json::field("web_host", &Hosts::web_host, json::text),
                        json::field("web_secure", &Hosts::web_secure, json::boolean),
                        json::field("api_host", &Hosts::api_host, json::text),
                        json::field("api_secure", &Hosts::api_secure, json::boolean),
                        json::field("sync_host", &Hosts::sync_host, json::text),
                        json::field("sync_secure", &Hosts::sync_secure, json::boolean),
                        json::field("img_host", &Hosts::img_host, json::text),
                        json::field("img_secure", &Hosts::img_secure, json::boolean))
        .with_array_form();

// The text getenv returns belongs to the environment, so it is copied into the returned string.
std::string host_or(const char* variable, std::string fallback) {
  const char* set = std::getenv(variable);
  if (set == nullptr || *set == '\0') return fallback;
  return set;
}

}  // namespace

// The secure flags keep their member defaults, also for an overridden host: on for web, API and
// sync, off for images.
Hosts Hosts::builtin() {
  Hosts hosts;
  hosts.web_host = std::string(kWebDomain);
  hosts.api_host = host_or("TUVEL_API_HOST", "api." + std::string(kWebDomain));
  hosts.sync_host = "sync." + std::string(kWebDomain);
  hosts.img_host = host_or("TUVEL_IMG_HOST", std::string(kImageHost));
  return hosts;
}

// The environment is consulted on each call, whereas the hosts from builtin() are fixed once
// built.
std::string avatar_host() { return host_or("TUVEL_AVATAR_HOST", std::string(kAvatarHost)); }

json::Result<Hosts> Hosts::deserialize(json::Value&& value) {
  return kHostsReader.read(std::move(value));
}

json::Value Hosts::to_json() const {
  json::Object out;
  out.reserve(8);
  out.emplace_back("web_host", web_host);
  out.emplace_back("web_secure", web_secure);
  out.emplace_back("api_host", api_host);
  out.emplace_back("api_secure", api_secure);
  out.emplace_back("sync_host", sync_host);
  out.emplace_back("sync_secure", sync_secure);
  out.emplace_back("img_host", img_host);
  out.emplace_back("img_secure", img_secure);
  return out;
}

}  // namespace tuvel_library::config
