#pragma once

// The request layer of the API client: the address of a request, its authorisation, the token
// requests, and the common judgement of every reply. Every call runs synchronously on the
// calling thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "nuvolk/client/api_error.h"
#include "nuvolk/client/credentials.h"
#include "nuvolk/client/query_string.h"
#include "nuvolk/client/token.h"
#include "nuvolk/client/token_store.h"
#include "nuvolk/http/request.h"
#include "nuvolk/http_client/transport.h"
#include "nuvolk/models/auth.h"
#include "nuvolk/models/grant_type.h"

namespace tuvel_nuvolk::client {

using ApiResult = std::expected<tuvel_base::json::Value, ApiError>;

// How a request is authorised: the client signature (the token requests only), the user's
// access token, or not at all.
enum class AuthMode { Signature, Bearer, None };

class InnerClient {
 public:
  // Without `transport` every request uses the process's (`Transport::process`). `keeper` gets
  // each pair a refresh stores (TokenStore).
  InnerClient(std::string host, bool secure, std::optional<Token> token,
              ClientCredentials credentials, std::optional<http_client::Transport> transport,
              TokenStore::Keeper keeper = {});

  const std::string& host() const { return host_; }
  // "https://host" ("http" when not secure), no trailing "/".
  const std::string& base_url() const { return base_url_; }
  bool secure() const { return secure_; }
  // The transport its requests go through (the process's when none was given).
  http_client::Transport transport() const {
    return transport_ ? *transport_ : http_client::Transport::process();
  }

  // A request for the base URL, "/" and `path` without its leading slashes, authorised by
  // `mode`; method GET, empty body. Fails when the URL does not parse, or, for a signature, when
  // the client key and secret are not set.
  std::expected<http::Request, ApiError> builder(std::string_view path, AuthMode mode) const;

  // GET with "?" and the query when it is not empty.
  ApiResult get(std::string_view path, std::optional<std::string_view> query = std::nullopt) const;
  // POST of a form-encoded body (empty when none).
  ApiResult post_form(std::string_view path, std::optional<std::string> body,
                      AuthMode mode = AuthMode::Bearer) const;
  ApiResult del(std::string_view path) const;
  // "since" (use_max off: the cursor or 0) or "max" (use_max on, only with a cursor), then
  // "limit" when given, then the extra pairs.
  ApiResult get_paged(std::string_view path, std::optional<std::int64_t> cursor,
                      std::optional<std::uint64_t> limit, bool use_max,
                      const Pairs& extra = {}) const;

  // Sends `request` and judges the reply. `secret_reply`: the reply carries credentials (the
  // token endpoint's), so a reply that does not parse is not written into the log.
  ApiResult send(http::Request request, bool secret_reply = false) const;

  void set_token(Token token) const;
  std::optional<Token> get_token() const;
  const TokenStore& tokens() const { return tokens_; }

  // The token requests of a sign-in and of a refresh; a pair read from the reply is stored.
  std::expected<Token, ApiError> access_token(const models::GrantType& grant) const;
  std::expected<Token, ApiError> refresh_token(std::string_view refresh_token) const;
  // None, with no request, when no pair is stored; else the account of "/users/me" with the
  // pair stored when the request was made.
  std::expected<std::optional<models::Auth>, ApiError> get_auth() const;

  // The multipart upload of a local image file as a new pin.
  ApiResult create_pin(std::optional<std::int64_t> board_id, const std::optional<std::string>& text,
                       const std::optional<std::vector<std::string>>& tags,
                       const std::optional<std::string>& link, const std::string& file_path) const;

 private:
  std::expected<Token, ApiError> token_request(const Pairs& fields, bool refresh) const;

  std::string host_;
  std::string base_url_;
  bool secure_;
  TokenStore tokens_;  // shared by the copies
  ClientCredentials credentials_;
  std::optional<http_client::Transport> transport_;
};

// The error of the token endpoint's "error" member: a text or nothing.
ApiError auth_error(const std::optional<std::string>& error);

}  // namespace tuvel_nuvolk::client
