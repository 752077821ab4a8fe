#pragma once

// JSON values kept as text (the key-value store): the check that a text holds exactly one JSON
// value, with only whitespace around it.

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "library/error/error.h"

namespace tuvel_library::store {

struct JsonTextError {
  std::string message;

  const std::string& text() const { return message; }
  std::string debug() const { return "JsonTextError(" + error::debug_quoted(message) + ")"; }
};

std::expected<void, JsonTextError> validate_json(std::string_view text);

}  // namespace tuvel_library::store

template <>
struct tuvel_library::error::KindOf<tuvel_library::store::JsonTextError>
    : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::Json> {};
