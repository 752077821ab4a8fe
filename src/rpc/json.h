#pragma once

// The JSON helpers the channel uses on parsed lines (keys sorted by byte, a repeated key keeps
// its last value, number kinds kept apart).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace tuvel_rpc {

using Value = tuvel_base::json::Value;
using Object = tuvel_base::json::Object;
using Array = tuvel_base::json::Array;

// Reads `text` as exactly one JSON value with only white space around it.
std::expected<Value, std::string> parse_value(std::string_view text);

// Compact, keys in ascending byte order.
std::string to_compact(const Value& value);

const Value* member(const Value& object, std::string_view key);

// A plain integer from 0 to 2^64-1 (no fraction, no exponent), else nothing.
std::optional<std::uint64_t> as_u64(const Value* value);

}  // namespace tuvel_rpc
