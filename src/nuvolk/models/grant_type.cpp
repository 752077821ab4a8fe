/*
 * Reads a sign-in credential, letting the "type" text choose which alternative of the variant is
 * filled.
 */
#include "nuvolk/models/grant_type.h"

#include "base/json/engine.h"

namespace tuvel_nuvolk::models {
namespace {

// With "type" set to "code", both code and redirect_uri must be present; "password" requires
// username and password instead.
constexpr auto kGrantTypeReader = json::internally_tagged<GrantType>(
    "type", "GrantType",
    json::kind<GrantType::Password>(
        "password", json::field("username", &GrantType::Password::username, json::text),
        json::field("password", &GrantType::Password::password, json::text)),
    json::kind<GrantType::Code>(
        "code", json::field("code", &GrantType::Code::code, json::text),
        json::field("redirect_uri", &GrantType::Code::redirect_uri, json::text)));

}  // namespace

json::Result<GrantType> GrantType::deserialize(json::Value&& value) {
  return kGrantTypeReader.read(std::move(value));
}

}  // namespace tuvel_nuvolk::models
