#pragma once

// Record identifiers: signed 64-bit integers that travel as decimal strings. One reader accepts
// both forms: a string must hold a decimal integer, a JSON integer in range is taken as it is, and
// any other value reads as 0 (the readers of front-end messages, stored records and library events
// all share this rule). The writers always write strings.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_base::json {

// An optional "+" or "-", then one or more ASCII digits and nothing else. A failure's text is the
// whole reason: "cannot parse integer from empty string" (empty, or a sign alone), "invalid digit
// found in string", "number too large to fit in target type", "number too small to fit in target
// type"; the first fault from the left decides.
Result<std::int64_t> parse_i64(std::string_view text);

// A string as `parse_i64`; an integer within the signed 64-bit range as it is; anything else 0.
Result<std::int64_t> i64_from_str(const Value& value);
// As `i64_from_str`, but null gives no value.
Result<std::optional<std::int64_t>> opt_i64_from_str(const Value& value);
// An array; each string element as `parse_i64`, each other element 0. A value that is not an
// array fails with the invalid-type error expecting "a sequence".
Result<std::vector<std::int64_t>> vec_i64_from_str(const Value& value);

// The decimal string of `id`: "-" for a negative id, no "+", no leading zeros.
Value i64_as_str(std::int64_t id);
// `i64_as_str` of the id, or null.
Value opt_i64_as_str(std::optional<std::int64_t> id);
// An array of such strings, in list order.
Value vec_i64_as_str(std::span<const std::int64_t> ids);

}  // namespace tuvel_base::json
