#pragma once

// The signed-in account: the OAuth token pair and the user's identity. Sent to the front end at
// "/token", stored protected under the key "auth", and carried by the "login_succeed" and
// "sync_auth" messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/error.h"
#include "nuvolk/models/file.h"

namespace tuvel_nuvolk::models {

namespace json = tuvel_base::json;

struct Auth {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t user_id = 0;
  std::string urlname;
  std::string username;
  std::optional<std::string> email;
  std::optional<File> avatar;

  // An object (refresh_token, email and avatar may be absent or null) or an array of all seven
  // fields in order (refresh_token and email may be left off the end only with the avatar).
  static json::Result<Auth> deserialize(json::Value&& value);
  // The stored copy: JSON text, members in document order (a repeated key is an error).
  static json::Result<Auth> from_text(std::string_view text);

  // Every key in field order, user_id as a decimal string, absent values as null.
  json::Value to_json() const;
  // `to_json` as compact text, keys in field order.
  std::string to_text() const;
  // "Auth { access_token: \"[masked]\", refresh_token: Some(\"[masked]\"), user_id: 42, … }":
  // every field in order, the two tokens masked.
  std::string debug() const;

  bool operator==(const Auth&) const = default;
};

}  // namespace tuvel_nuvolk::models
