#pragma once

// The service's user record, carried inside pins and boards. Read only.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/error.h"
#include "base/json/value.h"
#include "nuvolk/models/file.h"

namespace tuvel_nuvolk::models {

struct User {
  std::int64_t user_id = 0;
  std::string urlname;
  std::string username;
  std::optional<File> avatar;

  // An object (user_id, urlname and username required) or an array of the four values.
  static tuvel_base::json::Result<User> deserialize(tuvel_base::json::Value&& value);
  // "User { user_id: 1, urlname: \"u\", username: \"U\", avatar: None }".
  std::string debug() const;

  bool operator==(const User&) const = default;
};

}  // namespace tuvel_nuvolk::models
