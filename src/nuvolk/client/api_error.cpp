/*
 * Gives an API failure its display and debug wording and decides whether it calls for a new access
 * token. The kind selects which fields mean something: the code for a service refusal, the message
 * for the textual kinds, the transport error for HTTP failures.
 */
#include "nuvolk/client/api_error.h"

#include <fmt/format.h>

#include "base/json/error.h"
#include "base/text/debug_quoted.h"

namespace tuvel_nuvolk::client {

ApiError ApiError::http(http_client::Error error) {
  ApiError e(Kind::Http, 0, {});
  // The constructor leaves `transport_` empty, and text() and debug() dereference it unchecked for
  // this kind, so an Http error has to be made here.
  e.transport_ = std::move(error);
  return e;
}

ApiError ApiError::json(const tuvel_base::json::Error& error) {
  return server("Invalid json response: " + error.message());
}

bool ApiError::is_token_refusal() const {
  // The flag covers refusals the text cannot show: api(403, "Token expired") counts by its
  // message, but a 401 counts only when made by token_refused.
  return kind_ == Kind::Api &&
         (token_refused_ || (code_ == 403 && message_.find("Token") != std::string::npos));
}

std::string ApiError::text() const {
  switch (kind_) {
    case Kind::Server:
      return "server error: " + message_;
    case Kind::InvalidGrant:
      return "invalid grant";
    case Kind::InvalidClientTime:
      return "invalid client time";
    case Kind::Api:
      return fmt::format("api error: {}, {}", code_, message_);
    case Kind::Io:
      return "io error: " + message_;
    case Kind::Utf8:
      return "invalid UTF-8 data";
    case Kind::Http:
      return "http error: " + transport_->text();
  }
  // Reached only if `kind_` holds none of the listed values.
  return {};
}

std::string ApiError::debug() const {
  switch (kind_) {
    case Kind::Server:
      return "Server(" + tuvel_base::debug_quoted(message_) + ")";
    case Kind::InvalidGrant:
      return "InvalidGrant";
    case Kind::InvalidClientTime:
      return "InvalidClientTime";
    case Kind::Api:
      return fmt::format("Api {{ code: {}, msg: {} }}", code_, tuvel_base::debug_quoted(message_));
    case Kind::Io:
      return "Io(" + tuvel_base::debug_quoted(message_) + ")";
    case Kind::Utf8:
      return "Utf8";
    case Kind::Http:
      return "Http(" + transport_->debug() + ")";
  }
  return {};
}

}  // namespace tuvel_nuvolk::client
