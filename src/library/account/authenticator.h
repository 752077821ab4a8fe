#pragma once

// The account signed in to the remote service, shared by every thread of the process and kept
// under "auth" in the key-value table (stored protected by the database layer), so that it
// survives a restart. Copies share one slot: a sign-in or sign-out through one is seen by all.
// No operation writes the table while it holds the slot's lock; the writers (any thread: a token
// refresh stores its pair where it happens) run one at a time, each with its table write.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "library/error/error.h"
#include "library/store/database.h"
#include "nuvolk/client/token.h"
#include "nuvolk/models/auth.h"

namespace tuvel_library {

class Authenticator {
 public:
  // Starts with the stored account. A stored record that cannot be read or unprotected starts
  // signed out, with a warning: it never stops the start.
  explicit Authenticator(store::Database db);

  // Logs the account (never its tokens), keeps a copy, stores it. A failed store leaves the new
  // account in memory.
  std::expected<void, error::Error> save_auth(const tuvel_nuvolk::models::Auth& auth) const;
  // Forgets the account, then deletes the entry; memory is emptied even when that fails.
  std::expected<void, error::Error> delete_auth() const;

  std::optional<tuvel_nuvolk::models::Auth> get_credential() const;
  std::optional<std::int64_t> get_user_id() const;
  // The refresh token is empty text when the account has none.
  std::optional<tuvel_nuvolk::client::Token> get_token() const;
  // Stores a refreshed pair when either token differs from the signed-in account's; nothing when
  // signed out, also when the sign-out runs on another thread at the same time.
  std::expected<void, error::Error> update_token(const tuvel_nuvolk::client::Token& token) const;
  // Whether `auth` carries a token that a refresh (`update_token`) has replaced since the
  // sign-in: a record read before that refresh, whose pair the service has spent.
  bool replaced(const tuvel_nuvolk::models::Auth& auth) const;

 private:
  struct Slot {
    mutable std::shared_mutex lock;
    std::optional<tuvel_nuvolk::models::Auth> account;
    std::vector<std::string> replaced;  // the last tokens refreshes replaced, oldest first
    std::mutex writing;  // held by a writer for its whole change, the table write included
  };

  std::expected<void, error::Error> save_locked(const tuvel_nuvolk::models::Auth& auth) const;

  store::Database db_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace tuvel_library
