#pragma once

// The channel's three error types: why input cannot be read (`ReadError`), the error an answer
// carries (`RemoteError`), and why one of the core's own requests failed (`error::Error`).

#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "rpc/json.h"

namespace tuvel_rpc {

class ReadError {
 public:
  enum class Kind { Io, Json, NotObject, UnknownRequest, Disconnect };

  static ReadError io(std::string error) { return {Kind::Io, std::move(error)}; }
  static ReadError json(std::string error) { return {Kind::Json, std::move(error)}; }
  static ReadError not_object() { return {Kind::NotObject, {}}; }
  static ReadError unknown_request(std::string error) { return {Kind::UnknownRequest, std::move(error)}; }
  static ReadError disconnect() { return {Kind::Disconnect, {}}; }

  Kind kind() const { return kind_; }
  bool is_disconnect() const { return kind_ == Kind::Disconnect; }
  // "I/O Error: …", "JSON Error: …", "JSON message was not an object.", "Unknown request: …",
  // "Peer closed the connection."
  std::string text() const;
  // The kind's name with the carried error in parentheses: "Json(…)", "Disconnect".
  std::string debug() const;

 private:
  ReadError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

class RemoteError {
 public:
  enum class Kind { InvalidRequest, Custom, Unknown };
  static constexpr std::int64_t kInvalidRequestCode = -32600;

  static RemoteError invalid_request(std::optional<Value> data = std::nullopt);
  static RemoteError custom(std::int64_t code, std::string message, std::optional<Value> data = std::nullopt);
  static RemoteError unknown(Value raw);
  // An `InvalidRequest` whose data is the reading error's message as a JSON text.
  static RemoteError from_read_error(const std::string& message);
  // Never fails: a value that is not a well-formed error object is `Unknown`.
  static RemoteError read(Value value);

  Kind kind() const { return kind_; }
  std::int64_t code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::optional<Value>& data() const { return data_; }

  // The wire object {"code","message","data"?}; `Unknown` is never written (a programming error).
  Value to_json() const;
  std::string debug() const;

 private:
  RemoteError(Kind kind, std::int64_t code, std::string message, std::optional<Value> data)
      : kind_(kind), code_(code), message_(std::move(message)), data_(std::move(data)) {}
  Kind kind_;
  std::int64_t code_;
  std::string message_;
  std::optional<Value> data_;  // the data, or the raw value of `Unknown`
};

namespace error {

// Why one of the core's own requests to the front end failed.
class Error {
 public:
  // `TimedOut`: no answer came within the request's time limit.
  enum class Kind { Io, RemoteError, PeerDisconnect, InvalidResponse, TimedOut };

  static Error io(std::string error) { return Error(Kind::Io, std::move(error)); }
  static Error remote(tuvel_rpc::RemoteError error) { return Error(std::move(error)); }
  static Error peer_disconnect() { return Error(Kind::PeerDisconnect, {}); }
  static Error invalid_response() { return Error(Kind::InvalidResponse, {}); }
  static Error timed_out() { return Error(Kind::TimedOut, {}); }

  Kind kind() const { return kind_; }
  const std::optional<tuvel_rpc::RemoteError>& remote_error() const { return remote_; }
  std::string debug() const;

 private:
  Error(Kind kind, std::string io) : kind_(kind), io_(std::move(io)) {}
  explicit Error(tuvel_rpc::RemoteError remote) : kind_(Kind::RemoteError), remote_(std::move(remote)) {}
  Kind kind_;
  std::string io_;
  std::optional<tuvel_rpc::RemoteError> remote_;
};

}  // namespace error

// The outcome of an outgoing request: the answer's result, or why there is none.
using Outcome = std::expected<Value, error::Error>;

}  // namespace tuvel_rpc
