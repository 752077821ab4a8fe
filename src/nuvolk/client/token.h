#pragma once

// The OAuth token pair the API client holds and the account holder keeps.

#include <string>

#include "base/json/error.h"

namespace tuvel_nuvolk::client {

struct Token {
  std::string access_token;
  std::string refresh_token;

  // The token endpoint's reply: an object with both texts (other members skipped), or an array
  // of the two.
  static tuvel_base::json::Result<Token> deserialize(tuvel_base::json::Value&& value);

  bool operator==(const Token&) const = default;
};

}  // namespace tuvel_nuvolk::client
