#pragma once

#include <cstdint>

#include "library/util/timestamp.h"

namespace tuvel_library::util {

// Now in UTC, the fraction of the second dropped: every updated_at and used_at the library writes.
models::Timestamp current_time();

// Whole seconds since 1970-01-01 00:00:00 UTC.
std::int64_t current_timestamp();

}  // namespace tuvel_library::util
