/*
 * Converts a file location to its name and from its number, with one range check for plain
 * integers and another for JSON values.
 */
#include "library/store/file_location.h"

#include <fmt/format.h>

namespace tuvel_library::models {

std::string_view to_string(FileLocation location) {
  switch (location) {
    case FileLocation::Local:
      return "Local";
    case FileLocation::Library:
      return "Library";
    case FileLocation::Remote:
      return "Remote";
  }
  // Reached only by a value outside the enum, which then shows as "Local".
  return "Local";
}

std::optional<FileLocation> file_location_from(std::int64_t value) {
  // Checked before the cast, since a cast of 3 would give a location with no enumerator.
  if (value < 0 || value > 2) return std::nullopt;
  return static_cast<FileLocation>(value);
}

json::Result<FileLocation> read_file_location(json::Value&& value) {
  if (const std::uint64_t* u = value.if_unsigned()) {
    if (*u <= 2) return static_cast<FileLocation>(*u);
    return std::unexpected(json::Error::custom(fmt::format("unknown FileLocation value: {}", *u)));
  }
  return std::unexpected(json::Error::invalid_type(value, "positive integer"));
}

}  // namespace tuvel_library::models
