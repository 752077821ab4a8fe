#pragma once

// The "auth" message group: sign-in and sign-out. The core itself queues "login_succeed" after a
// successful sign-in, with the account record it has just written.

#include <variant>

#include "base/json/error.h"
#include "nuvolk/models/auth.h"
#include "nuvolk/models/grant_type.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct AuthEvent {
  struct Login {
    tuvel_nuvolk::models::GrantType grant;
    bool operator==(const Login&) const = default;
  };
  struct LoginSucceed {
    tuvel_nuvolk::models::Auth auth;
    bool operator==(const LoginSucceed&) const = default;
  };
  struct Logout {
    bool operator==(const Logout&) const = default;
  };
  // An account record to store and take as the current account.
  struct SyncAuth {
    tuvel_nuvolk::models::Auth auth;
    bool operator==(const SyncAuth&) const = default;
  };
  // Schedule the account-refresh job.
  struct Refresh {
    bool operator==(const Refresh&) const = default;
  };

  std::variant<Login, LoginSucceed, Logout, SyncAuth, Refresh> value;

  // "method" and "params" from the members of a notification.
  static json::Result<AuthEvent> deserialize(json::Object&& members);

  bool operator==(const AuthEvent&) const = default;
};

}  // namespace tuvel_core::rpc
