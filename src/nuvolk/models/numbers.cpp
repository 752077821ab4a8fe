/*
 * Reads a 32-bit integer leniently from a JSON number or text, giving a substitute value instead
 * of an error.
 */
#include "nuvolk/models/numbers.h"

#include <limits>

#include "base/log.h"

namespace tuvel_nuvolk::models {
namespace {

constexpr std::string_view kLogTarget = "tuvel_nuvolk::models";

}  // namespace

json::Result<std::int32_t> i32_from_str(const json::Value& value) {
  if (const std::string* text = value.if_string()) {
    // Parsed as 64 bits first, so "3000000000" is seen as too large, logged and read as 1 instead
    // of wrapping.
    auto parsed = json::parse_i64(*text);
    std::string reason;
    if (!parsed) {
      reason = parsed.error().message();
    } else if (*parsed > std::numeric_limits<std::int32_t>::max()) {
      reason = "number too large to fit in target type";
    } else if (*parsed < std::numeric_limits<std::int32_t>::min()) {
      reason = "number too small to fit in target type";
    } else {
      return static_cast<std::int32_t>(*parsed);
    }
    LOG_ERROR("invalid i32 value: {}", reason);
    return 1;
  }
  if (const std::uint64_t* u = value.if_unsigned()) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    // Numbers wrap where texts do not: 4294967297 is 2^32 + 1, so its low 32 bits give 1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*u));
  }
  if (const std::int64_t* n = value.if_negative()) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*n)));
  }
  return 0;
}

}  // namespace tuvel_nuvolk::models
