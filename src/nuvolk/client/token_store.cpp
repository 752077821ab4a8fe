/*
 * Keeps the token pair in one Shared block that all copies of a store point to, which is why its
 * methods can be const and still change it. Two counters, of stores and of ended refreshes, let
 * refresh_after tell what happened since a caller's mark and decide between repeating, failing and
 * refreshing.
 */
#include "nuvolk/client/token_store.h"

namespace tuvel_nuvolk::client {

namespace {

std::vector<std::string> texts_of(const Token& token) {
  return {token.access_token, token.refresh_token};
}

}  // namespace

TokenStore::TokenStore(std::optional<Token> token, Keeper keeper)
    : shared_(std::make_shared<Shared>()) {
  // Must come before the move below, which empties the token.
  if (token) shared_->masked.keep(texts_of(*token));
  shared_->token = std::move(token);
  shared_->keeper = std::move(keeper);
}

std::optional<Token> TokenStore::get() const {
  std::shared_lock lock(shared_->lock);
  return shared_->token;
}

void TokenStore::set(Token token) const {
  std::unique_lock lock(shared_->lock);
  // Masked before any request can send it.
  shared_->masked.keep(texts_of(token));
  shared_->token = std::move(token);
  ++shared_->stored;
}

void TokenStore::set_refreshed(Token token) const {
  set(token);
  if (shared_->keeper) shared_->keeper(token);
}

void TokenStore::clear() const {
  std::unique_lock lock(shared_->lock);
  shared_->token.reset();
  shared_->masked.keep({});
  // Clearing counts as a store, so refresh_after with an older mark returns success without
  // refreshing.
  ++shared_->stored;
}

TokenStore::Mark TokenStore::mark() const {
  // Ended refreshes first: a refresh that stores a pair counts as stored before it counts as ended.
  const std::uint64_t refreshes = shared_->refreshes.load();
  std::shared_lock lock(shared_->lock);
  return Mark{shared_->stored, refreshes};
}

// The callback runs with the refreshing mutex held: it may store a pair, but must not start
// another refresh on this store, as the mutex is not recursive.
std::expected<void, ApiError> TokenStore::refresh(const Refresh& refresh) const {
  std::lock_guard guard(shared_->refreshing);
  return run_locked(refresh);
}

std::expected<void, ApiError> TokenStore::refresh_after(Mark seen, const Refresh& refresh) const {
  std::lock_guard guard(shared_->refreshing);
  std::uint64_t stored = 0;
  {
    std::shared_lock lock(shared_->lock);
    stored = shared_->stored;
  }
  if (stored != seen.stored) return {};
  if (shared_->refreshes.load() != seen.refreshes && shared_->last_failure) {
    return std::unexpected(*shared_->last_failure);
  }
  return run_locked(refresh);
}

// The caller must hold the refreshing mutex, which guards last_failure.
std::expected<void, ApiError> TokenStore::run_locked(const Refresh& refresh) const {
  auto result = refresh();
  if (result) {
    shared_->last_failure.reset();
  } else {
    shared_->last_failure = result.error();
  }
  ++shared_->refreshes;
  return result;
}

}  // namespace tuvel_nuvolk::client
