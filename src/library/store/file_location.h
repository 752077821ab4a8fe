#pragma once

// Where a pin's master file (the full-size image) is.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

enum class FileLocation : std::uint8_t {
  Local = 0,    // outside the library, named by the pin's file_url
  Library = 1,  // under the masters folder, at the pin's master path
  Remote = 2,   // only on the service's image host
};

// "Local", "Library" or "Remote".
std::string_view to_string(FileLocation location);

// 0, 1 or 2; anything else is no location.
std::optional<FileLocation> file_location_from(std::int64_t value);

// A JSON integer 0, 1 or 2. A larger one fails with "unknown FileLocation value: <n>"; a negative
// one, and any value that is no integer, with the invalid-type error expecting "positive integer".
// No record writes a location to JSON.
json::Result<FileLocation> read_file_location(json::Value&& value);

}  // namespace tuvel_library::models
