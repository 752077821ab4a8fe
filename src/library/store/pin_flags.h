#pragma once

// The status bits of a pin: which of its local parts exist. Values 0 to 31; no other bit exists.

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

class PinFlags {
 public:
  static const PinFlags SYNC;   // taken from the service, or uploaded and created there
  static const PinFlags FETCH;  // master file downloaded into the masters folder
  static const PinFlags THUMB;  // thumbnail made and stored
  static const PinFlags COLOR;  // colour palette stored
  static const PinFlags HASH;   // image hash stored

  constexpr PinFlags() = default;

  // The set, or nothing when a bit outside the five is set.
  static constexpr std::optional<PinFlags> from_bits(std::int64_t bits) {
    if (bits < 0 || bits > kAllBits) return std::nullopt;
    return PinFlags(static_cast<std::uint32_t>(bits));
  }
  static constexpr PinFlags all() { return PinFlags(kAllBits); }

  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool contains(PinFlags other) const { return (bits_ & other.bits_) == other.bits_; }
  constexpr void insert(PinFlags other) { bits_ |= other.bits_; }
  constexpr void remove(PinFlags other) { bits_ &= ~other.bits_; }

  constexpr PinFlags operator|(PinFlags other) const { return PinFlags(bits_ | other.bits_); }
  constexpr PinFlags operator&(PinFlags other) const { return PinFlags(bits_ & other.bits_); }
  constexpr bool operator==(const PinFlags&) const = default;

  // The names of the set bits in bit order joined by " | " ("THUMB | COLOR"), or "(empty)".
  std::string to_string() const;

  // A JSON integer from 0 to 31. Another integer fails with "unknown PinFlags value: <n>";
  // any other value with the invalid-type error expecting "positive integer".
  static json::Result<PinFlags> deserialize(json::Value&& value);
  // The integer value as a JSON number.
  json::Value to_json() const { return json::Value(bits_); }

 private:
  static constexpr std::uint32_t kAllBits = 31;
  constexpr explicit PinFlags(std::uint32_t bits) : bits_(bits) {}

  std::uint32_t bits_ = 0;
};

inline constexpr PinFlags PinFlags::SYNC = PinFlags(1);
inline constexpr PinFlags PinFlags::FETCH = PinFlags(2);
inline constexpr PinFlags PinFlags::THUMB = PinFlags(4);
inline constexpr PinFlags PinFlags::COLOR = PinFlags(8);
inline constexpr PinFlags PinFlags::HASH = PinFlags(16);

}  // namespace tuvel_library::models

// {} gives the names; {:b}, {:o}, {:x}, {:X} the integer value in base 2, 8 or 16.
template <>
struct fmt::formatter<tuvel_library::models::PinFlags> {
  char presentation = 0;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && (*it == 'b' || *it == 'o' || *it == 'x' || *it == 'X')) {
      presentation = *it++;
    }
    return it;
  }

  template <class Context>
  auto format(const tuvel_library::models::PinFlags& flags, Context& ctx) const {
    switch (presentation) {
      case 'b':
        return fmt::format_to(ctx.out(), "{:b}", flags.bits());
      case 'o':
        return fmt::format_to(ctx.out(), "{:o}", flags.bits());
      case 'x':
        return fmt::format_to(ctx.out(), "{:x}", flags.bits());
      case 'X':
        return fmt::format_to(ctx.out(), "{:X}", flags.bits());
      default:
        return fmt::format_to(ctx.out(), "{}", flags.to_string());
    }
  }
};
