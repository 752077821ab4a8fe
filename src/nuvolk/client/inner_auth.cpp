// The token requests of sign-in and refresh, and the account record of the signed-in user.
#include <variant>

#include "base/json/write.h"
#include "base/log.h"
#include "nuvolk/client/inner_client.h"
#include "nuvolk/client/user_info_response.h"
#include "nuvolk/http_client/log_mask.h"

namespace tuvel_nuvolk::client {
namespace {

constexpr std::string_view kLogTarget = "tuvel_nuvolk::client";
namespace json = tuvel_base::json;

// The reply with every text masked: a reply that is no token pair may still carry the tokens,
// under other keys or by position.
json::Value masked(json::Value value) {
  // Works down through objects and arrays and replaces only texts; keys, numbers and the shape of
  // the reply stay readable. An object with "a": "x" and "n": [1, "y"] keeps both keys and the 1,
  // while "x" and "y" become the mask.
  if (value.if_string() != nullptr) return json::Value(http_client::kMask);
  if (json::Object* object = value.if_object()) {
    for (json::Member& m : object->members()) m.value = masked(std::move(m.value));
  } else if (json::Array* array = value.if_array()) {
    for (json::Value& v : *array) v = masked(std::move(v));
  }
  return value;
}

}  // namespace

// Two codes get a kind of their own, so that callers can tell them from the general server error.
// An absent text means the reply had an "error" member that was not a string.
ApiError auth_error(const std::optional<std::string>& error) {
  if (!error) return ApiError::server("Nuvolk API auth error");
  if (*error == "unauthorized_client") return ApiError::server("Nuvolk API client ID error");
  if (*error == "invalid_grant") return ApiError::invalid_grant();
  if (*error == "invalid_client_time") return ApiError::invalid_client_time();
  return ApiError::server("Nuvolk API auth error: " + *error);
}

// Both sign-in and refresh end here. The pair is stored only after it has been decoded, so a
// failure at any step leaves the stored one as it was.
std::expected<Token, ApiError> InnerClient::token_request(const Pairs& fields, bool refresh) const {
  auto reply = post_form("/oauth/access_token", urlencode(fields), AuthMode::Signature);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (const json::Object* object = reply->if_object()) {
    // This endpoint refuses under "error", a key that send() does not look for: it checks "err",
    // so such a reply arrives here as a success.
    if (const json::Value* error = object->find("error")) {
      const std::string* text = error->if_string();
      return std::unexpected(auth_error(text ? std::optional<std::string>(*text) : std::nullopt));
    }
  }
  // Decoding consumes the reply, so the copy for the log has to be taken first.
  json::Value copy = *reply;
  auto token = Token::deserialize(std::move(*reply));
  if (!token) {
    LOG_ERROR("Failed to decode Token: {}",
              http_client::logged_body(json::to_text(masked(std::move(copy)))));
    return std::unexpected(ApiError::json(token.error()));
  }
  // The two paths differ because the keeper is to get the pairs of a refresh, not that of a
  // sign-in.
  if (refresh) {
    tokens_.set_refreshed(*token);
  } else {
    set_token(*token);
  }
  return std::move(*token);
}

// A grant that is not a password is taken as a code; the store is written as for a sign-in.
std::expected<Token, ApiError> InnerClient::access_token(const models::GrantType& grant) const {
  Pairs fields;
  if (const auto* p = std::get_if<models::GrantType::Password>(&grant.value)) {
    fields = {{"grant_type", "password"}, {"username", p->username}, {"password", p->password}};
  } else {
    const auto& c = std::get<models::GrantType::Code>(grant.value);
    fields = {{"grant_type", "authorization_code"},
              {"code", c.code},
              {"redirect_uri", c.redirect_uri}};
  }
  return token_request(fields, false);
}

// Uses the refresh token passed in and does not look at the stored pair.
std::expected<Token, ApiError> InnerClient::refresh_token(std::string_view refresh_token) const {
  return token_request(
      {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}}, true);
}

std::expected<std::optional<models::Auth>, ApiError> InnerClient::get_auth() const {
  // Copied before the request, so the result keeps this pair even if the store changes while the
  // request runs.
  std::optional<Token> token = get_token();
  // Being signed out is a success holding an empty optional, not an error.
  if (!token) return std::nullopt;
  auto reply = get("/users/me");
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto user = UserInfoResponse::deserialize(std::move(*reply));
  if (!user) return std::unexpected(ApiError::json(user.error()));
  models::Auth auth;
  auth.access_token = std::move(token->access_token);
  auth.refresh_token = std::move(token->refresh_token);
  auth.user_id = user->user_id;
  auth.urlname = std::move(user->urlname);
  auth.username = std::move(user->username);
  auth.email = std::move(user->email);
  auth.avatar = std::move(user->avatar);
  return auth;
}

}  // namespace tuvel_nuvolk::client
