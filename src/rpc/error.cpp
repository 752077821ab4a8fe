/*
 * Builds and prints the channel's errors, and converts the error inside an answer from and to
 * JSON. An incoming error goes through `RemoteError::read`, which picks the variant by shape and
 * code; an outgoing one comes from a factory and is written by `to_json`. Debug texts nest: an
 * `error::Error` that holds a remote error prints that error's own debug text in its parentheses.
 */
#include "rpc/error.h"

#include <fmt/format.h>

#include "base/json/error.h"
#include "base/panic.h"

namespace tuvel_rpc {

std::string ReadError::text() const {
  switch (kind_) {
    case Kind::Io: return "I/O Error: " + detail_;
    case Kind::Json: return "JSON Error: " + detail_;
    case Kind::NotObject: return "JSON message was not an object.";
    case Kind::UnknownRequest: return "Unknown request: " + detail_;
    case Kind::Disconnect: return "Peer closed the connection.";
  }
  return {};
}

std::string ReadError::debug() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("Io({})", detail_);
    case Kind::Json: return fmt::format("Json({})", detail_);
    case Kind::NotObject: return "NotObject";
    case Kind::UnknownRequest: return fmt::format("UnknownRequest({})", detail_);
    case Kind::Disconnect: return "Disconnect";
  }
  return {};
}

// The code and message are fixed, so `data` is the only place for details.
RemoteError RemoteError::invalid_request(std::optional<Value> data) {
  return RemoteError(Kind::InvalidRequest, kInvalidRequestCode, "Invalid request", std::move(data));
}

RemoteError RemoteError::custom(std::int64_t code, std::string message, std::optional<Value> data) {
  return RemoteError(Kind::Custom, code, std::move(message), std::move(data));
}

// The raw value sits in `data_`, while code 0 and the empty message are mere fillers: check
// `kind()` before using them.
RemoteError RemoteError::unknown(Value raw) { return RemoteError(Kind::Unknown, 0, {}, std::move(raw)); }

// With the message "bad", `to_json` gives code -32600, message "Invalid request" and data "bad".
RemoteError RemoteError::from_read_error(const std::string& message) {
  return invalid_request(Value(message));
}

RemoteError RemoteError::read(Value value) {
  // The wire form: an object with "code" and "message" (and "data", null meaning none), or an
  // array of exactly code, message and data.
  const Value* code = nullptr;
  const Value* message = nullptr;
  const Value* data = nullptr;
  if (value.if_object() != nullptr) {
    code = member(value, "code");
    message = member(value, "message");
    data = member(value, "data");
  } else if (const auto* items = value.if_array(); items != nullptr && items->size() == 3) {
    code = &(*items)[0];
    message = &(*items)[1];
    data = &(*items)[2];
  }
  std::optional<std::int64_t> code_value;
  if (code != nullptr && code->if_negative() != nullptr) code_value = *code->if_negative();
  // A larger unsigned number does not fit the signed code: 9223372036854775808 leaves `code_value`
  // empty, so the whole value becomes `Unknown`.
  if (code != nullptr && code->if_unsigned() != nullptr && *code->if_unsigned() <= INT64_MAX) {
    code_value = static_cast<std::int64_t>(*code->if_unsigned());
  }
  // `code`, `message` and `data` point into `value`, so it may be moved away only on this path,
  // which no longer reads them.
  if (!code_value || message == nullptr || message->if_string() == nullptr) return unknown(std::move(value));
  std::optional<Value> payload;
  if (data != nullptr && !data->is_null()) payload = *data;
  // The received message is dropped here: code -32600 with message "bad" comes out as "Invalid
  // request".
  if (*code_value == kInvalidRequestCode) return invalid_request(std::move(payload));
  return custom(*code_value, *message->if_string(), std::move(payload));
}

Value RemoteError::to_json() const {
  if (kind_ == Kind::Unknown) tuvel_base::panic("The 'Unknown' error variant is not intended for client use.");
  Object out;
  out.emplace_back("code", code_);
  out.emplace_back("message", message_);
  if (data_) out.emplace_back("data", *data_);
  return out;
}

std::string RemoteError::debug() const {
  switch (kind_) {
    case Kind::InvalidRequest:
      return data_ ? fmt::format("InvalidRequest(Some({}))", to_compact(*data_)) : "InvalidRequest(None)";
    case Kind::Custom:
      // Doubled braces print as single ones: code 5 without data starts with "Custom { code: 5"
      // and ends with "data: None }".
      return fmt::format("Custom {{ code: {}, message: {}, data: {} }}", code_,
                         tuvel_base::json::debug_quoted(message_),
                         data_ ? fmt::format("Some({})", to_compact(*data_)) : std::string("None"));
    case Kind::Unknown: return fmt::format("Unknown({})", data_ ? to_compact(*data_) : "null");
  }
  return {};
}

namespace error {

std::string Error::debug() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("Io({})", io_);
    // `remote_` is filled whenever the kind is `RemoteError`, since only the constructor taking a
    // remote error sets that kind.
    case Kind::RemoteError: return fmt::format("RemoteError({})", remote_->debug());
    case Kind::PeerDisconnect: return "PeerDisconnect";
    case Kind::InvalidResponse: return "InvalidResponse";
    case Kind::TimedOut: return "TimedOut";
  }
  return {};
}

}  // namespace error
}  // namespace tuvel_rpc
