#pragma once

// The OAuth token pair the API client holds and the account holder keeps.

#include <string>

namespace tuvel_nuvolk::client {

struct Token {
  std::string access_token;
  std::string refresh_token;

  bool operator==(const Token&) const = default;
};

}  // namespace tuvel_nuvolk::client
