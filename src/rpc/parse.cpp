/*
 * Turns one input line into a message object and an answer object into its result or error.
 * `MessageReader::next` fetches the line, checks its encoding and hands it to `parse`;
 * `into_response` later consumes the object.
 */
#include "rpc/parse.h"

#include "base/text/utf8.h"
#include "trace/trace.h"

namespace tuvel_rpc {

namespace trace = tuvel_core::trace;

// The view points into this object, so copy it before `take_value` moves the value out.
std::optional<std::string_view> RpcObject::get_method() const {
  const Value* method = member(value_, "method");
  if (method == nullptr || method->if_string() == nullptr) return std::nullopt;
  return std::string_view(*method->if_string());
}

std::expected<Response, std::string> RpcObject::into_response() && {
  if (!get_id()) return std::unexpected(std::string("Response requires 'id' field."));
  Object& fields = *value_.if_object();
  Value* result = fields.find("result");
  Value* error = fields.find("error");
  // True when both or neither are present. A "result" of null still counts as present, because the
  // field is found.
  if ((result == nullptr) == (error == nullptr)) {
    return std::unexpected(std::string("RPC response must contain exactly one of'error' or 'result' fields."));
  }
  if (result != nullptr) return Response(std::move(*result));
  return Response(std::unexpected(RemoteError::read(std::move(*error))));
}

std::expected<RpcObject, ReadError> MessageReader::next(Input& input) {
  // `read_line` appends, so the previous line must go first.
  buffer_.clear();
  auto read = input.read_line(buffer_);
  if (!read) return std::unexpected(ReadError::io(read.error()));
  if (!*read) return std::unexpected(ReadError::disconnect());
  if (!tuvel_base::is_valid_utf8(buffer_)) {
    return std::unexpected(ReadError::io("stream did not contain valid UTF-8"));
  }
  return parse(buffer_);
}

std::expected<RpcObject, ReadError> MessageReader::parse(std::string_view line) {
  auto block = trace::global().block("parse", trace::kRpcCategories);
  auto value = parse_value(line);
  if (!value) return std::unexpected(ReadError::json(value.error()));
  if (value->if_object() == nullptr) return std::unexpected(ReadError::not_object());
  return RpcObject(std::move(*value));
}

}  // namespace tuvel_rpc
