#pragma once

// Typed values in the key-value table: stored as compact JSON text in the record's field order,
// read back with the document object model so that a key given twice is a duplicate-field error.

#include <expected>
#include <optional>
#include <string_view>

#include "base/json/engine.h"
#include "base/json/parse.h"
#include "library/error/error.h"
#include "library/error/json_error.h"
#include "library/store/database.h"

namespace tuvel_library::config {

namespace json = tuvel_base::json;

// The entry `key` read by `reader`: none when there is no entry; `Json` when its text does not
// read as the reader's type.
template <json::Reader R>
std::expected<std::optional<typename R::value_type>, error::Error> read_kv(
    const store::Database& db, std::string_view key, const R& reader) {
  auto text = db.read_json(key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  auto value = json::parse(**text, json::ObjectModel::Document);
  if (!value) return std::unexpected(error::Error(std::move(value.error())));
  auto read = reader.read(std::move(*value));
  if (!read) return std::unexpected(error::Error(std::move(read.error())));
  return std::optional<typename R::value_type>(std::move(*read));
}

// Replaces the entry `key` by the compact text of `value`, its members as stored.
std::expected<void, error::Error> write_kv(const store::Database& db, std::string_view key,
                                           const json::Value& value);

}  // namespace tuvel_library::config
