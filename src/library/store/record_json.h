#pragma once

// Pieces shared by the JSON forms of the library's records.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/engine.h"
#include "base/json/parse.h"
#include "library/util/timestamp.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

// The timestamp text form as a field reader.
inline constexpr auto kTimestampReader = json::reader<&datetime_text::read>;

// A text, or null when absent.
inline json::Value opt_text_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// One record of type T (read by T::deserialize) from one JSON text. Members are taken in document
// order, so a key given twice is the duplicate-field error; only whitespace may follow the value.
template <class T>
json::Result<T> read_json_text(std::string_view text) {
  auto value = json::parse(text, json::ObjectModel::Document);
  if (!value) return std::unexpected(std::move(value.error()));
  return T::deserialize(std::move(*value));
}

}  // namespace tuvel_library::models
