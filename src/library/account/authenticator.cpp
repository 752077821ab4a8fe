/*
 * Holds the signed-in account in memory and mirrors it to the database. Reads are answered from
 * memory under a shared lock, while changes run one at a time under a second mutex that also
 * covers the database write. A change takes the writing mutex first and the slot lock after it,
 * and holds the latter only while touching memory, so readers do not wait for the database.
 */
#include "library/account/authenticator.h"

#include <mutex>
#include <string>

#include "base/log.h"
#include "library/error/json_error.h"

namespace tuvel_library {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::auth";
// Refreshes replace one pair at a time and a stale record trails by a few at most.
constexpr std::size_t kReplacedKept = 16;

using tuvel_nuvolk::client::Token;
using tuvel_nuvolk::models::Auth;

// None stands for three cases: a failed read, no stored record, and text that does not parse. The
// first two differ in that only a failure is logged.
std::optional<Auth> load(const store::Database& db) {
  auto text = db.read_json(store::kAuthKey);
  if (!text) {
    LOG_WARN("The stored account cannot be read; starting signed out: {}", text.error().text());
    return std::nullopt;
  }
  if (!*text) return std::nullopt;
  auto auth = Auth::from_text(**text);
  if (!auth) {
    LOG_WARN("The stored account cannot be read; starting signed out: {}",
             error::Error(std::move(auth.error())).text());
    return std::nullopt;
  }
  return std::move(*auth);
}

// An absent refresh token becomes an empty string, so the two compare as equal in update_token.
Token token_of(const Auth& auth) {
  return Token{auth.access_token, auth.refresh_token.value_or(std::string())};
}

}  // namespace

Authenticator::Authenticator(store::Database db)
    : db_(std::move(db)), slot_(std::make_shared<Slot>()) {
  // Reads through the member, as the parameter has already been moved from.
  slot_->account = load(db_);
}

std::expected<void, error::Error> Authenticator::save_auth(const Auth& auth) const {
  std::lock_guard writing(slot_->writing);
  return save_locked(auth);
}

// The caller must hold the writing mutex. Memory is changed before the table, so after a failed
// write the new account is still in use here and the error is returned.
std::expected<void, error::Error> Authenticator::save_locked(const Auth& auth) const {
  LOG_INFO("Saving auth, user_id: {}, urlname: {}, username: {}", auth.user_id, auth.urlname,
           auth.username);
  {
    std::unique_lock lock(slot_->lock);
    slot_->account = auth;
  }
  return db_.write_json(store::kAuthKey, auth.to_text());
}

std::expected<void, error::Error> Authenticator::delete_auth() const {
  std::lock_guard writing(slot_->writing);
  {
    std::unique_lock lock(slot_->lock);
    slot_->account.reset();
    // The replaced tokens belong to the account that is leaving and must not be matched against
    // the next one.
    slot_->replaced.clear();
  }
  return db_.delete_json(store::kAuthKey);
}

std::optional<Auth> Authenticator::get_credential() const {
  std::shared_lock lock(slot_->lock);
  return slot_->account;
}

std::optional<std::int64_t> Authenticator::get_user_id() const {
  std::shared_lock lock(slot_->lock);
  if (!slot_->account) return std::nullopt;
  return slot_->account->user_id;
}

std::optional<Token> Authenticator::get_token() const {
  std::shared_lock lock(slot_->lock);
  if (!slot_->account) return std::nullopt;
  return token_of(*slot_->account);
}

std::expected<void, error::Error> Authenticator::update_token(const Token& token) const {
  // Read and written as one step: a sign-out on another thread meanwhile stays signed out.
  std::lock_guard writing(slot_->writing);
  // Taken before the exclusive lock below, since get_credential locks the same mutex itself and
  // would deadlock inside it.
  std::optional<Auth> current = get_credential();
  if (!current) return {};
  // A changed refresh token alone is stored too: it replaces the one the service will accept.
  if (token_of(*current) == token) return {};
  {
    std::unique_lock lock(slot_->lock);
    std::vector<std::string>& replaced = slot_->replaced;
    // Only values the new pair no longer uses are recorded: going from a1/r1 to a2/r1 adds a1
    // alone.
    for (const std::string& old : {current->access_token, current->refresh_token.value_or("")}) {
      if (!old.empty() && old != token.access_token && old != token.refresh_token) {
        replaced.push_back(old);
      }
    }
    // The oldest entries sit at the front and go first: 18 entries lose the first 2.
    if (replaced.size() > kReplacedKept) {
      replaced.erase(replaced.begin(), replaced.begin() + static_cast<std::ptrdiff_t>(
                                                              replaced.size() - kReplacedKept));
    }
  }
  current->access_token = token.access_token;
  current->refresh_token = token.refresh_token;
  return save_locked(*current);
}

// One matching token is enough, so a record that shares just its old access token or its old
// refresh token counts as replaced.
bool Authenticator::replaced(const Auth& auth) const {
  std::shared_lock lock(slot_->lock);
  for (const std::string& old : slot_->replaced) {
    if (old == auth.access_token || (auth.refresh_token && old == *auth.refresh_token)) return true;
  }
  return false;
}

}  // namespace tuvel_library
