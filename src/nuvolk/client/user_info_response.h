#pragma once

// The reply of "/users/me": the signed-in user as the service describes it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/error.h"
#include "nuvolk/models/file.h"

namespace tuvel_nuvolk::client {

struct UserInfoResponse {
  std::int64_t user_id = 0;  // a JSON integer; a numeric text is refused
  std::string urlname;
  std::string username;
  std::optional<std::string> email;
  std::optional<models::File> avatar;

  // An object (user_id, urlname and username required) or an array of the five values.
  static tuvel_base::json::Result<UserInfoResponse> deserialize(tuvel_base::json::Value&& value);
};

}  // namespace tuvel_nuvolk::client
