#pragma once

// The token pair that every copy of one API client shares, behind a read-write lock that is held
// only to copy or replace the pair, never across a request.
//
// The pair it holds is masked in every logged text (http_client::SecretHold). A keeper given at
// construction is handed each pair a refresh stores, at once: the service has spent the refresh
// token the pair replaces, so the new one must outlive this process however it ends.
//
// Refreshes run one at a time. A request that was refused for its token refreshes only when no
// pair was stored and no refresh ended since the request began: threads whose requests were
// refused together wait for the one refresh and repeat with its pair, instead of each spending
// the (single-use) refresh token again.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "nuvolk/client/api_error.h"
#include "nuvolk/client/token.h"
#include "nuvolk/http_client/log_mask.h"

namespace tuvel_nuvolk::client {

class TokenStore {
 public:
  // Where the store stood when a request began.
  struct Mark {
    std::uint64_t stored = 0;     // pairs stored so far
    std::uint64_t refreshes = 0;  // refreshes ended so far
  };
  using Refresh = std::function<std::expected<void, ApiError>()>;
  using Keeper = std::function<void(const Token&)>;

  explicit TokenStore(std::optional<Token> token = std::nullopt, Keeper keeper = {});

  std::optional<Token> get() const;
  void set(Token token) const;
  // `set`, then the keeper gets the pair (outside the pair's lock).
  void set_refreshed(Token token) const;
  // Forgets the pair (sign-out); a request refused meanwhile repeats without it, never refreshes.
  void clear() const;
  Mark mark() const;

  // Runs `refresh` alone: no other refresh of this store runs meanwhile.
  std::expected<void, ApiError> refresh(const Refresh& refresh) const;
  // After a request that began at `seen` was refused for its token, waits for a refresh under
  // way; then: a pair stored since `seen` is success (repeat with it); a refresh that ended since
  // `seen` without storing a pair gives its failure; otherwise runs `refresh` as above.
  std::expected<void, ApiError> refresh_after(Mark seen, const Refresh& refresh) const;

 private:
  struct Shared {
    mutable std::shared_mutex lock;
    std::optional<Token> token;
    http_client::SecretHold masked;  // the pair, under `lock`
    Keeper keeper;                   // set once, at construction
    std::uint64_t stored = 0;
    std::mutex refreshing;  // held for a whole refresh
    std::atomic<std::uint64_t> refreshes{0};
    std::optional<ApiError> last_failure;  // of the last refresh, under `refreshing`
  };

  std::expected<void, ApiError> run_locked(const Refresh& refresh) const;

  std::shared_ptr<Shared> shared_;
};

}  // namespace tuvel_nuvolk::client
