/*
 * Builds, sends and judges the requests to the service. The GET, POST and DELETE calls take a
 * request from builder(), which sets address and authorisation, adjust it and hand it to send().
 * There the reply's Date header goes to the process-wide service clock and the body is turned into
 * a JSON value or an error. The clock's offset comes back into use when the next token request is
 * signed, so each reply can correct later signatures.
 */
#include "nuvolk/client/inner_client.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "base/json/parse.h"
#include "base/log.h"
#include "base/text/utf8.h"
#include "nuvolk/client/service_clock.h"
#include "nuvolk/http_client/log_mask.h"

namespace tuvel_nuvolk::client {
namespace {

constexpr std::string_view kLogTarget = "tuvel_nuvolk::client";
namespace json = tuvel_base::json;

// Now on the service's clock, as far as its replies have shown it: the service refuses a token
// request signed with a time far from its own.
std::uint64_t unix_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count() +
                       ServiceClock::shared().offset_seconds();
  // The sum is signed because the offset can be negative. Without the clamp, -5 would turn into
  // 18446744073709551611 in the cast.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The code of an "err" member: an integer that fits 64 signed bits, else 400.
std::int64_t error_code(const json::Value& err) {
  // Values above the signed maximum would change sign in the cast, so they fall through to 400.
  // The number 403 gives 403 and -7 gives -7, but the text "403" gives 400.
  if (const std::uint64_t* u = err.if_unsigned();
      u != nullptr && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(*u);
  }
  if (const std::int64_t* n = err.if_negative()) return *n;
  return 400;
}

// The reply's body judged, whatever its HTTP status.
ApiResult judge(const std::string& url, const std::string& body, bool secret_reply) {
  // Checked before anything else, so bytes that are not UTF-8 reach neither the parser nor the
  // log; only the address is logged.
  if (!tuvel_base::is_valid_utf8(body)) {
    LOG_ERROR("Invalid response: non utf8 data: {}", url);
    return std::unexpected(ApiError::utf8());
  }
  auto value = json::parse(body, json::ObjectModel::Sorted);
  if (!value) {
    // A token reply that does not parse may still hold the pair.
    LOG_ERROR("Invalid response: {} \n{}", url,
              secret_reply ? std::string(http_client::kMask) : http_client::logged_body(body));
    return std::unexpected(ApiError::json(value.error()));
  }
  if (const json::Object* object = value->if_object()) {
    // The mere presence of "err" makes the reply an error, even when its value is 0 or null.
    if (const json::Value* err = object->find("err")) {
      const std::int64_t code = error_code(*err);
      std::optional<std::string> msg;
      // A "msg" that is not a text becomes "unknown error". Without any "msg" the returned error
      // says "api error", while the log line says "unknown error".
      if (const json::Value* m = object->find("msg")) {
        const std::string* text = m->if_string();
        msg = text != nullptr ? *text : std::string("unknown error");
      }
      // Has to come before the return, which moves the message away.
      LOG_WARN("API error, uri: {}, code: {}, msg: {}", url, code,
               msg ? http_client::logged_body(*msg) : std::string("unknown error"));
      return std::unexpected(ApiError::api(code, msg ? std::move(*msg) : "api error"));
    }
  }
  return std::move(*value);
}

}  // namespace

// The base URL is built from the member host_, since the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so host_ must stay declared before
// base_url_.
InnerClient::InnerClient(std::string host, bool secure, std::optional<Token> token,
                         ClientCredentials credentials,
                         std::optional<http_client::Transport> transport, TokenStore::Keeper keeper)
    : host_(std::move(host)),
      base_url_(std::string(secure ? "https" : "http") + "://" + host_),
      secure_(secure),
      tokens_(std::move(token), std::move(keeper)),
      credentials_(std::move(credentials)),
      transport_(std::move(transport)) {}

std::expected<http::Request, ApiError> InnerClient::builder(std::string_view path,
                                                            AuthMode mode) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  auto request = http::Request::make("GET", base_url_ + "/" + std::string(path));
  if (!request) return std::unexpected(ApiError::http(http_client::Error::http(request.error())));
  switch (mode) {
    case AuthMode::None:
      break;
    case AuthMode::Bearer:
      // With no stored token the request goes out without an authorization header instead of
      // failing, so reads also work while signed out as far as the service allows it.
      if (auto token = tokens_.get()) {
        request->headers.insert("authorization", "Bearer " + token->access_token);
      }
      break;
    case AuthMode::Signature:
      // Checked here because signature() would build a value even from empty credentials; failing
      // now means nothing is sent.
      if (!credentials_.valid()) {
        LOG_ERROR("The client key and secret are not set: TUVEL_CLIENT_KEY and "
                  "TUVEL_CLIENT_SECRET must hold 20 and 32 lower-case hexadecimal characters");
        return std::unexpected(ApiError::server("client key and secret are not set"));
      }
      request->headers.insert("authorization", signature(credentials_, unix_seconds()));
      break;
  }
  return std::move(*request);
}

ApiResult InnerClient::get(std::string_view path, std::optional<std::string_view> query) const {
  std::string full(path);
  // An empty query adds no "?". get_paged relies on this when it has neither cursor, limit nor
  // extra pairs.
  if (query && !query->empty()) {
    full += '?';
    full += *query;
  }
  auto request = builder(full, AuthMode::Bearer);
  if (!request) return std::unexpected(std::move(request.error()));
  return send(std::move(*request));
}

ApiResult InnerClient::post_form(std::string_view path, std::optional<std::string> body,
                                 AuthMode mode) const {
  auto request = builder(path, mode);
  if (!request) return std::unexpected(std::move(request.error()));
  request->method = "POST";
  request->headers.insert("content-type", "application/x-www-form-urlencoded");
  request->body = body::Body::bytes(body ? std::move(*body) : std::string());
  // The signature mode also marks the reply as secret, since only token requests use it. A request
  // in another mode whose reply carries tokens would have to pass that flag itself.
  return send(std::move(*request), mode == AuthMode::Signature);
}

ApiResult InnerClient::del(std::string_view path) const {
  auto request = builder(path, AuthMode::Bearer);
  if (!request) return std::unexpected(std::move(request.error()));
  request->method = "DELETE";
  return send(std::move(*request));
}

ApiResult InnerClient::get_paged(std::string_view path, std::optional<std::int64_t> cursor,
                                 std::optional<std::uint64_t> limit, bool use_max,
                                 const Pairs& extra) const {
  QueryString query;
  // With cursor 90 and limit 20 the query is max=90&limit=20 when use_max is on, and
  // since=90&limit=20 when it is off. Without a cursor, "max" is left out but "since" is sent as
  // 0.
  if (!use_max) {
    query.push("since", cursor ? std::to_string(*cursor) : "0");
  } else if (cursor) {
    query.push("max", std::to_string(*cursor));
  }
  if (limit) query.push("limit", std::to_string(*limit));
  for (const auto& [key, value] : extra) query.push(key, value);
  return get(path, query.str());
}

ApiResult InnerClient::send(http::Request request, bool secret_reply) const {
  // Taken before the request is moved into execute(), and masked because it is written into the
  // log.
  const std::string url = http_client::mask_secrets(request.uri.text());
  const std::string* authorization = request.headers.get("authorization");
  // The pointer looks into the request's own headers, so the answer is kept as a flag before the
  // request is moved away.
  const bool bearer = authorization != nullptr && authorization->starts_with("Bearer ");
  const auto sent = std::chrono::system_clock::now();
  auto response = transport_ ? http_client::execute(*transport_, std::move(request))
                             : http_client::execute(std::move(request));
  if (!response) return std::unexpected(ApiError::http(std::move(response.error())));
  // The times just before and after the exchange go along with the Date header. This runs before
  // the body is judged, so a reply that refuses a token request still informs the clock.
  ServiceClock::shared().observe(response->headers.get("date"), sent,
                                 std::chrono::system_clock::now());
  auto judged = judge(url, response->body, secret_reply);
  // HTTP's own refusal of the token sent, where the service's API gave no answer of its own (a
  // body without "err": a gateway's page, an empty object): the refresh-and-repeat rule answers
  // it as it answers the service's 403. The service's own refusal keeps its code and message.
  const bool answered = !judged && judged.error().kind() == ApiError::Kind::Api;
  // A body of {} passes judge() as a value, so without this check a 401 carrying it would count as
  // success. A request sent without a token keeps the judged result, as there was no token to
  // refuse.
  if (bearer && response->status == 401 && !answered) {
    LOG_WARN("API error, uri: {}, HTTP status 401", url);
    return std::unexpected(ApiError::token_refused(401, "Unauthorized"));
  }
  return judged;
}

// Can be const because the pair lives in the store that copies of this client share, so a token
// set through one copy is seen by the others.
void InnerClient::set_token(Token token) const { tokens_.set(std::move(token)); }

std::optional<Token> InnerClient::get_token() const { return tokens_.get(); }

}  // namespace tuvel_nuvolk::client
