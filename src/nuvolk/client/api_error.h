#pragma once

// The error of every call of the API client. Its text is what the error displays; no kind reports
// an underlying cause.

#include <cstdint>
#include <optional>
#include <string>

#include "nuvolk/http_client/error.h"

namespace tuvel_base::json {
class Error;
}

namespace tuvel_nuvolk::client {

class ApiError {
 public:
  enum class Kind { Server, InvalidGrant, InvalidClientTime, Api, Io, Utf8, Http };

  // A text of the client's own, such as an unreadable reply.
  static ApiError server(std::string text) { return ApiError(Kind::Server, 0, std::move(text)); }
  static ApiError invalid_grant() { return ApiError(Kind::InvalidGrant, 0, {}); }
  static ApiError invalid_client_time() { return ApiError(Kind::InvalidClientTime, 0, {}); }
  // The service's own refusal.
  static ApiError api(std::int64_t code, std::string msg) {
    return ApiError(Kind::Api, code, std::move(msg));
  }
  // HTTP's refusal of the access token the request carried (status 401) with no refusal of
  // the service's own in the body: `Api` with `code` and `msg`, a refusal of the token.
  static ApiError token_refused(std::int64_t code, std::string msg) {
    ApiError e(Kind::Api, code, std::move(msg));
    e.token_refused_ = true;
    return e;
  }
  // A local I/O failure, with the failure's own text.
  static ApiError io(std::string text) { return ApiError(Kind::Io, 0, std::move(text)); }
  static ApiError utf8() { return ApiError(Kind::Utf8, 0, {}); }
  static ApiError http(http_client::Error error);
  // A reply that does not read: `server` with "Invalid json response: " and the reader's text.
  static ApiError json(const tuvel_base::json::Error& error);

  Kind kind() const { return kind_; }
  // The service's code (`Api`), 0 otherwise.
  std::int64_t code() const { return code_; }
  // The text of `Server` and `Io`, the message of `Api`; empty otherwise.
  const std::string& message() const { return message_; }
  // The transport's error (`Http`).
  const std::optional<http_client::Error>& transport() const { return transport_; }

  // "server error: …", "invalid grant", "invalid client time", "api error: 403, Token expired",
  // "io error: …", "invalid UTF-8 data", "http error: …".
  std::string text() const;
  // The kind with its contents: `Server("…")`, `Api { code: 403, msg: "…" }`, `Http(Curl(…))`.
  std::string debug() const;

  // An `Api` refusal with the code 404.
  bool is_not_found() const { return kind_ == Kind::Api && code_ == 404; }
  // An `Api` refusal with the code 403 whose message holds "Token" (case matters), or one made
  // by `token_refused`: the access token has run out.
  bool is_token_refusal() const;

  bool operator==(const ApiError&) const = default;

 private:
  ApiError(Kind kind, std::int64_t code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}

  Kind kind_;
  std::int64_t code_;
  std::string message_;
  std::optional<http_client::Error> transport_;
  bool token_refused_ = false;
};

}  // namespace tuvel_nuvolk::client
