/*
 * Turns a flag set into readable names and reads one from a JSON integer; only the number
 * round-trips, since `deserialize` refuses the text form.
 */
#include "library/store/pin_flags.h"

#include <array>
#include <string_view>

namespace tuvel_library::models {

std::string PinFlags::to_string() const {
  // A name's position is its bit number, so the order must follow the header's constants: bits 18
  // (2 + 16) give "FETCH | HASH".
  static constexpr std::array<std::string_view, 5> kNames = {"SYNC", "FETCH", "THUMB", "COLOR",
                                                             "HASH"};
  if (bits_ == 0) return "(empty)";
  std::string out;
  for (std::size_t bit = 0; bit < kNames.size(); ++bit) {
    if ((bits_ & (1u << bit)) == 0) continue;
    if (!out.empty()) out += " | ";
    out += kNames[bit];
  }
  return out;
}

json::Result<PinFlags> PinFlags::deserialize(json::Value&& value) {
  if (const std::uint64_t* u = value.if_unsigned()) {
    // Compared at 64 bits before the narrowing cast, or 4294967297 would pass as 1.
    if (*u <= kAllBits) return PinFlags(static_cast<std::uint32_t>(*u));
    return std::unexpected(json::Error::custom(fmt::format("unknown PinFlags value: {}", *u)));
  }
  if (const std::int64_t* n = value.if_negative()) {
    return std::unexpected(json::Error::custom(fmt::format("unknown PinFlags value: {}", *n)));
  }
  return std::unexpected(json::Error::invalid_type(value, "positive integer"));
}

}  // namespace tuvel_library::models
