#pragma once

// The identifier forms of the library's records: read from a decimal string or a JSON integer
// (anything else reads as 0), written as decimal strings (base/json/ids.h has the one
// implementation).

#include <cstdint>
#include <span>
#include <string>

#include "base/json/ids.h"
#include "base/json/value.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

using tuvel_base::json::i64_as_str;
using tuvel_base::json::i64_from_str;
using tuvel_base::json::opt_i64_as_str;
using tuvel_base::json::opt_i64_from_str;
using tuvel_base::json::vec_i64_as_str;
using tuvel_base::json::vec_i64_from_str;

// Put `key` into an object being built (replacing a member already there) with the id, or the
// list of ids, as decimal strings.
void write_id_field(json::Object& object, std::string key, std::int64_t id);
void write_id_list_field(json::Object& object, std::string key, std::span<const std::int64_t> ids);

}  // namespace tuvel_library::models
