/*
 * Wraps the base JSON library for the channel: parsing with sorted keys, compact writing and field
 * lookup. Lookups chain without checks between them, because `member` gives null for a non-object
 * or a missing key and `as_u64` accepts null.
 */
#include "rpc/json.h"

#include "base/json/parse.h"
#include "base/json/write.h"

namespace tuvel_rpc {

std::expected<Value, std::string> parse_value(std::string_view text) {
  auto value = tuvel_base::json::parse(text, tuvel_base::json::ObjectModel::Sorted);
  if (!value) return std::unexpected(value.error().message());
  return std::move(*value);
}

std::string to_compact(const Value& value) { return tuvel_base::json::to_text(value); }

const Value* member(const Value& object, std::string_view key) {
  const Object* fields = object.if_object();
  return fields == nullptr ? nullptr : fields->find(key);
}

std::optional<std::uint64_t> as_u64(const Value* value) {
  if (value == nullptr || value->if_unsigned() == nullptr) return std::nullopt;
  return *value->if_unsigned();
}

}  // namespace tuvel_rpc
