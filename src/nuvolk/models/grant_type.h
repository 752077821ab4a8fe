#pragma once

// The credential of one sign-in, sent by the front end in "auth" "login": a user name with a
// password, or an authorisation code with its redirect address. Read only; never written or
// logged.

#include <string>
#include <variant>

#include "base/json/error.h"

namespace tuvel_nuvolk::models {

namespace json = tuvel_base::json;

struct GrantType {
  struct Password {
    std::string username;
    std::string password;
    bool operator==(const Password&) const = default;
  };
  struct Code {
    std::string code;
    std::string redirect_uri;
    bool operator==(const Code&) const = default;
  };

  std::variant<Password, Code> value;

  // Tagged by "type"; object or array form.
  static json::Result<GrantType> deserialize(json::Value&& value);

  bool operator==(const GrantType&) const = default;
};

}  // namespace tuvel_nuvolk::models
