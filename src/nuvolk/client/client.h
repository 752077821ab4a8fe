#pragma once

// The remote service's API client. One per process; copies share one token store, so a pair that
// any copy stores is sent by every copy from its next request on. Every call runs synchronously
// on the calling thread.
//
// Every endpoint call, the user information, the account and the pin upload follow one rule: a
// refusal 403 whose message holds "Token" refreshes the pair once and repeats the call once; the
// repeat's result is returned as it is.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuvolk/client/inner_client.h"
#include "nuvolk/client/user_key.h"

namespace tuvel_nuvolk::client {

class Client;

class ClientBuilder {
 public:
  // No token, secure, automatic refresh on, the key and secret of the environment, the
  // process's transport.
  explicit ClientBuilder(std::string host);

  ClientBuilder& token(std::optional<Token> token);
  ClientBuilder& secure(bool on);
  ClientBuilder& auto_refresh_token(bool on);
  ClientBuilder& credentials(ClientCredentials credentials);
  // A transport of the caller's own in place of the process's (tests, benchmarks).
  ClientBuilder& transport(http_client::Transport transport);
  // Gets each pair a refresh obtains, as soon as it is stored (to store it where it outlives
  // the process).
  ClientBuilder& keep_refreshed(TokenStore::Keeper keeper);

  Client build() const;

 private:
  std::string host_;
  std::optional<Token> token_;
  bool secure_ = true;
  bool auto_refresh_token_ = true;
  ClientCredentials credentials_;
  std::optional<http_client::Transport> transport_;
  TokenStore::Keeper keeper_;
};

class Client {
 public:
  Client(InnerClient inner, bool auto_refresh_token)
      : inner_(std::move(inner)), auto_refresh_token_(auto_refresh_token) {}

  const InnerClient& inner() const { return inner_; }
  std::optional<Token> get_token() const { return inner_.get_token(); }

  // Sign-in and refresh (outside the rule).
  std::expected<Token, ApiError> access_token(const models::GrantType& grant) const;
  std::expected<Token, ApiError> refresh_token(std::string_view refresh_token) const;
  // The token request of `grant`, then the account.
  std::expected<models::Auth, ApiError> login(const models::GrantType& grant) const;
  // The stored pair's refresh token exchanged for a new pair, then the account. One refresh of
  // this client's copies runs at a time.
  std::expected<models::Auth, ApiError> refresh() const;
  // "/users/me" as the service's reply.
  ApiResult get_user_info() const;
  // None when no pair is stored.
  std::expected<std::optional<models::Auth>, ApiError> get_auth() const;
  // "/v2/config" (outside the rule).
  ApiResult get_config() const;

  // Paged lists: a cursor sent as "max" (none: nothing), the limit when given.
  ApiResult get_user_boards(const UserKey& user, std::optional<std::int64_t> cursor,
                            std::optional<std::uint64_t> limit) const;
  // With "file" = "true"; `use_max` off sends "since" with the cursor or 0.
  ApiResult get_user_pins(const UserKey& user, std::optional<std::int64_t> cursor,
                          std::optional<std::uint64_t> limit, bool use_max) const;
  ApiResult get_user_likes(const UserKey& user, std::optional<std::int64_t> cursor,
                           std::optional<std::uint64_t> limit) const;
  ApiResult get_all_pins(std::optional<std::int64_t> cursor,
                         std::optional<std::uint64_t> limit) const;
  ApiResult get_home_pins(std::optional<std::int64_t> cursor,
                          std::optional<std::uint64_t> limit) const;
  ApiResult get_explore(std::string_view name, std::optional<std::int64_t> cursor,
                        std::optional<std::uint64_t> limit) const;
  ApiResult get_board_pins(std::int64_t board_id, std::optional<std::int64_t> cursor,
                           std::optional<std::uint64_t> limit) const;

  // Single reads.
  ApiResult get_current_user_boards() const;
  ApiResult get_pin(std::int64_t pin_id) const;
  ApiResult get_deleted_pin(std::int64_t pin_id) const;
  ApiResult get_board(std::int64_t board_id) const;
  ApiResult get_deleted_board(std::int64_t board_id) const;
  ApiResult get_user_by_urlname(std::string_view urlname) const;
  ApiResult get_user_collections(std::int64_t user_id) const;
  ApiResult get_collection(std::int64_t collection_id) const;

  // Writes; a field whose argument is none is left out.
  ApiResult follow_board(std::int64_t board_id) const;
  ApiResult unfollow_board(std::int64_t board_id) const;
  ApiResult follow_user(std::int64_t user_id) const;
  ApiResult unfollow_user(std::int64_t user_id) const;
  ApiResult create_board(std::string_view title, bool is_private,
                         const std::optional<std::string>& description,
                         const std::optional<std::string>& category) const;
  ApiResult update_board(std::int64_t board_id, const std::optional<std::string>& title,
                         const std::optional<std::string>& description,
                         const std::optional<std::string>& category,
                         std::optional<std::int16_t> is_private) const;
  ApiResult update_pin(std::int64_t pin_id, std::optional<std::int64_t> board_id,
                       const std::optional<std::string>& text,
                       const std::optional<std::string>& link,
                       const std::optional<std::vector<std::string>>& tags) const;
  ApiResult move_pin(std::int64_t pin_id, std::optional<std::int64_t> board_id) const;
  // The pin id -1 removes the cover (a DELETE).
  ApiResult set_board_cover(std::int64_t board_id, std::int64_t pin_id) const;
  ApiResult reorder_boards(const std::vector<std::int64_t>& board_ids) const;
  ApiResult create_collection(std::string_view title,
                              const std::optional<std::string>& description) const;
  ApiResult update_collection(std::int64_t collection_id, const std::optional<std::string>& title,
                              const std::optional<std::string>& description,
                              const std::optional<std::vector<std::int64_t>>& board_ids,
                              std::optional<std::int32_t> seq) const;
  ApiResult delete_pin(std::int64_t pin_id) const;
  ApiResult delete_board(std::int64_t board_id) const;
  ApiResult delete_collection(std::int64_t collection_id) const;

  // The upload of a local image file as a new pin; the file's name goes with it, not its folder.
  ApiResult create_pin(std::optional<std::int64_t> board_id, const std::optional<std::string>& text,
                       const std::optional<std::vector<std::string>>& tags,
                       const std::optional<std::string>& link, const std::string& file_path) const;

  // `call` under the rule above, for a request of this client's token made elsewhere (the sync
  // server's, which the service refuses alike): defined in with_refresh.h.
  template <class F>
  auto with_refresh(F&& call) const -> decltype(call());

 private:
  std::expected<void, ApiError> refresh_for_rule(TokenStore::Mark seen) const;
  std::expected<models::Auth, ApiError> refresh_unlocked() const;

  InnerClient inner_;
  bool auto_refresh_token_;
};

}  // namespace tuvel_nuvolk::client
