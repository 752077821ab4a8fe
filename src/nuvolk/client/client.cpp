/*
 * Assembles a client from its settings and routes the sign-in, refresh, account and upload calls
 * to the inner client. Calls wrapped in with_refresh can be repeated after a token refusal; the
 * others return their first result. Both refresh paths run refresh_unlocked inside a callback
 * given to the token store. That function uses the inner client directly, so it does not start a
 * second refresh from within the first.
 */
#include "nuvolk/client/client.h"

#include "nuvolk/client/with_refresh.h"

namespace tuvel_nuvolk::client {

// The environment is read here, at construction; a later credentials() call replaces what it gave.
ClientBuilder::ClientBuilder(std::string host)
    : host_(std::move(host)), credentials_(ClientCredentials::from_environment()) {}

ClientBuilder& ClientBuilder::token(std::optional<Token> token) {
  token_ = std::move(token);
  return *this;
}

ClientBuilder& ClientBuilder::secure(bool on) {
  secure_ = on;
  return *this;
}

ClientBuilder& ClientBuilder::auto_refresh_token(bool on) {
  auto_refresh_token_ = on;
  return *this;
}

ClientBuilder& ClientBuilder::credentials(ClientCredentials credentials) {
  credentials_ = std::move(credentials);
  return *this;
}

ClientBuilder& ClientBuilder::transport(http_client::Transport transport) {
  transport_ = std::move(transport);
  return *this;
}

ClientBuilder& ClientBuilder::keep_refreshed(TokenStore::Keeper keeper) {
  keeper_ = std::move(keeper);
  return *this;
}

// Settings are copied, not moved, so one builder can build several clients.
Client ClientBuilder::build() const {
  return Client(InnerClient(host_, secure_, token_, credentials_, transport_, keeper_),
                auto_refresh_token_);
}

std::expected<Token, ApiError> Client::access_token(const models::GrantType& grant) const {
  return inner_.access_token(grant);
}

std::expected<Token, ApiError> Client::refresh_token(std::string_view refresh_token) const {
  return inner_.refresh_token(refresh_token);
}

namespace {

// The account of the pair just stored.
std::expected<models::Auth, ApiError> stored_account(const InnerClient& inner) {
  // Two layers to unwrap: the outer one is a failed call, the inner one a store without a pair,
  // which becomes an error here because the callers need an account.
  auto auth = inner.get_auth();
  if (!auth) return std::unexpected(std::move(auth.error()));
  if (!*auth) return std::unexpected(ApiError::server("no token pair is stored"));
  return std::move(**auth);
}

}  // namespace

std::expected<models::Auth, ApiError> Client::login(const models::GrantType& grant) const {
  // The returned pair is only checked for failure; the account is then read with the pair in the
  // store.
  if (auto token = inner_.access_token(grant); !token) {
    return std::unexpected(std::move(token.error()));
  }
  return stored_account(inner_);
}

std::expected<models::Auth, ApiError> Client::refresh_unlocked() const {
  // Works on a copy of the stored pair, and fails before sending anything if there is none.
  const std::optional<Token> token = inner_.get_token();
  if (!token) return std::unexpected(ApiError::server("no token pair is stored to refresh"));
  if (auto pair = inner_.refresh_token(token->refresh_token); !pair) {
    return std::unexpected(std::move(pair.error()));
  }
  return stored_account(inner_);
}

std::expected<models::Auth, ApiError> Client::refresh() const {
  // The store's callback can return only success or an error, so the account travels through this
  // variable. The store's own result is dropped because the same error is already in here. The
  // final dereference relies on the callback having run before refresh returns.
  std::optional<std::expected<models::Auth, ApiError>> result;
  (void)inner_.tokens().refresh([&]() -> std::expected<void, ApiError> {
    result = refresh_unlocked();
    if (!*result) return std::unexpected(result->error());
    return {};
  });
  return std::move(*result);
}

std::expected<void, ApiError> Client::refresh_for_rule(TokenStore::Mark seen) const {
  // The rule drops the account record the refresh reads; the new pair is in the store.
  return inner_.tokens().refresh_after(seen, [this]() -> std::expected<void, ApiError> {
    auto auth = refresh_unlocked();
    // An account read that fails also counts as a failed refresh, even after the token exchange
    // succeeded.
    if (!auth) return std::unexpected(std::move(auth.error()));
    return {};
  });
}

ApiResult Client::get_user_info() const {
  // The request sits inside the lambda so that a repeat issues it afresh instead of reusing the
  // first reply.
  return with_refresh([&] { return inner_.get("/users/me"); });
}

std::expected<std::optional<models::Auth>, ApiError> Client::get_auth() const {
  return with_refresh([&] { return inner_.get_auth(); });
}

ApiResult Client::get_config() const { return inner_.get("/v2/config"); }

ApiResult Client::create_pin(std::optional<std::int64_t> board_id,
                             const std::optional<std::string>& text,
                             const std::optional<std::vector<std::string>>& tags,
                             const std::optional<std::string>& link,
                             const std::string& file_path) const {
  // The arguments are captured by reference and not moved from, so a repeated upload sends the
  // same values.
  return with_refresh([&] { return inner_.create_pin(board_id, text, tags, link, file_path); });
}

}  // namespace tuvel_nuvolk::client
