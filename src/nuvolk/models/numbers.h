#pragma once

// The integer forms of the service's records: numbers that arrive either as JSON numbers or as
// decimal strings. (Ids use base/json/ids.h: a bad id text is an error there.)

#include <cstdint>

#include "base/json/reader.h"

namespace tuvel_nuvolk::models {

namespace json = tuvel_base::json;

// A decimal string within the signed 32-bit range as its value; a string that is not one is no
// error: it is logged ("invalid i32 value: " and the parser's reason) and reads as 1. An integer
// within the signed 64-bit range gives its low 32 bits (two's complement); anything else 0.
json::Result<std::int32_t> i32_from_str(const json::Value& value);

inline constexpr json::FnReader<&i32_from_str> i32_or_text{};

}  // namespace tuvel_nuvolk::models
