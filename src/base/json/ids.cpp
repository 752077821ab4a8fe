/*
 * Converts identifiers between signed 64-bit integers and JSON values. Strings go through
 * parse_i64, the source of the number errors here; the single and optional readers also take
 * integers, and fall back to 0 for values they cannot use. The writers produce strings that
 * parse_i64 reads back to the same number.
 */
#include "base/json/ids.h"

#include <limits>
#include <string>

namespace tuvel_base::json {

Result<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  // Only one sign is removed, so "+-5" fails on the minus as an invalid digit.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::unexpected(Error::custom("cannot parse integer from empty string"));
  // Accumulate towards the sign so that the most negative value fits.
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(Error::custom("invalid digit found in string"));
    const int digit = c - '0';
    if (negative) {
      // Tested before multiplying, as signed overflow is undefined. Division truncates towards
      // zero, which makes the bound exact: after -922337203685477580 a digit 8 passes and gives
      // the minimum, while 9 is refused.
      if (n < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
        return std::unexpected(Error::custom("number too small to fit in target type"));
      }
      n = n * 10 - digit;
    } else {
      if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        return std::unexpected(Error::custom("number too large to fit in target type"));
      }
      n = n * 10 + digit;
    }
  }
  return n;
}

Result<std::int64_t> i64_from_str(const Value& value) {
  if (const std::string* s = value.if_string()) return parse_i64(*s);
  if (const std::uint64_t* u = value.if_unsigned()) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
    // Too large for a signed id: 0 rather than an error, unlike a string with the same digits,
    // which fails.
    return 0;
  }
  if (const std::int64_t* n = value.if_negative()) return *n;
  return 0;
}

Result<std::optional<std::int64_t>> opt_i64_from_str(const Value& value) {
  // Null must be caught first, because i64_from_str would turn it into 0.
  if (value.is_null()) return std::optional<std::int64_t>();
  auto id = i64_from_str(value);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<std::int64_t>(*id);
}

Result<std::vector<std::int64_t>> vec_i64_from_str(const Value& value) {
  const Array* array = value.if_array();
  if (array == nullptr) return std::unexpected(Error::invalid_type(value, "a sequence"));
  std::vector<std::int64_t> ids;
  ids.reserve(array->size());
  for (const Value& element : *array) {
    if (const std::string* s = element.if_string()) {
      auto id = parse_i64(*s);
      if (!id) return std::unexpected(std::move(id.error()));
      ids.push_back(*id);
    } else {
      // The 0 keeps later ids at their positions. Integers are not taken here as they are by
      // i64_from_str: ["5", 7] gives 5 and 0.
      ids.push_back(0);
    }
  }
  return ids;
}

Value i64_as_str(std::int64_t id) { return Value(std::to_string(id)); }

Value opt_i64_as_str(std::optional<std::int64_t> id) { return id ? i64_as_str(*id) : Value(); }

Value vec_i64_as_str(std::span<const std::int64_t> ids) {
  Array array;
  array.reserve(ids.size());
  for (std::int64_t id : ids) array.push_back(i64_as_str(id));
  return Value(std::move(array));
}

}  // namespace tuvel_base::json
