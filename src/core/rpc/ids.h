#pragma once

// The identifier forms of front-end messages: record ids are read from a decimal string or a JSON
// integer (anything else reads as 0) and written as decimal strings. One implementation serves
// the core, the library records and the job records (base/json/ids.h).

#include "base/json/ids.h"

namespace tuvel_core::rpc {

using tuvel_base::json::i64_as_str;
using tuvel_base::json::i64_from_str;
using tuvel_base::json::opt_i64_from_str;
using tuvel_base::json::vec_i64_as_str;
using tuvel_base::json::vec_i64_from_str;

}  // namespace tuvel_core::rpc
