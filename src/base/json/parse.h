#pragma once

// Strict reading of JSON text: exactly one value, white space (space, tab, line feed, carriage
// return) around it and nothing else, strings well-formed UTF-8, no byte-order mark, nesting at
// most 128 deep (deeper text is refused before it can exhaust the stack of the readers that walk
// it).

#include <string_view>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_base::json {

enum class ObjectModel {
  // Each key once, the last value the text gave for it, members in ascending byte order of the
  // keys: front-end lines and service replies.
  Sorted,
  // Members in document order, repeated keys kept: stored record texts, where a repeated key is a
  // "duplicate field" error of the record reader.
  Document,
};

inline constexpr int kMaxDepth = 128;

// Fails with an `Error::Kind::Syntax` error whose text names the fault and where it was met.
Result<Value> parse(std::string_view text, ObjectModel model = ObjectModel::Sorted);

}  // namespace tuvel_base::json
