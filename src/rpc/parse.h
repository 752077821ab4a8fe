#pragma once

// How an input line becomes a message object, and how a message object is told apart: an answer
// to one of the core's requests, a request of the front end, or a notification.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/error.h"
#include "rpc/io.h"
#include "rpc/json.h"

namespace tuvel_rpc {

// An answer: the "result" value, or the error it carries.
using Response = std::expected<Value, RemoteError>;

// One received message: a JSON object.
class RpcObject {
 public:
  // `value` must be an object.
  explicit RpcObject(Value value) : value_(std::move(value)) {}

  // "id" when it is an integer from 0 to 2^64-1.
  std::optional<std::uint64_t> get_id() const { return as_u64(member(value_, "id")); }
  // "method" when it is a text.
  std::optional<std::string_view> get_method() const;
  // Has an "id" (of any type) and no "method".
  bool is_response() const { return member(value_, "id") != nullptr && member(value_, "method") == nullptr; }

  // The answer, or the text of the rule it breaks.
  std::expected<Response, std::string> into_response() &&;

  const Value& value() const { return value_; }
  Value take_value() && { return std::move(value_); }

 private:
  Value value_;
};

// The input side's line reader. Its line buffer is reused, so reading allocates only for a line
// longer than any before it.
class MessageReader {
 public:
  std::expected<RpcObject, ReadError> next(Input& input);
  static std::expected<RpcObject, ReadError> parse(std::string_view line);

 private:
  std::string buffer_;
};

}  // namespace tuvel_rpc
