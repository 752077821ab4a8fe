#pragma once

// Conversions and subtraction without undefined behaviour or wrap-around: a value outside the
// target's range is held to that range's nearest end. Sizes from the front end and the results of
// float layout arithmetic reach integers only through these.

#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace tuvel_base {

// A floating value loses its fraction (towards zero) and NaN gives 0; an integer is held to the
// target's range.
template <std::integral To, class From>
requires std::is_arithmetic_v<From> To saturate_cast(From v) {
  constexpr To lo = std::numeric_limits<To>::min();
  constexpr To hi = std::numeric_limits<To>::max();
  if constexpr (std::is_floating_point_v<From>) {
    if (v != v) return 0;
    // The range ends as floats are exact or rounded outwards (2^63, 2^64), so values that compare
    // beyond them never reach the conversion.
    if (v <= static_cast<From>(lo)) return lo;
    if (v >= static_cast<From>(hi)) return hi;
    return static_cast<To>(v);
  } else {
    if (std::cmp_less(v, lo)) return lo;
    if (std::cmp_greater(v, hi)) return hi;
    return static_cast<To>(v);
  }
}

// a - b, or 0 when b is larger.
template <std::unsigned_integral U>
constexpr U saturating_sub(U a, U b) {
  return a > b ? a - b : U{0};
}

}  // namespace tuvel_base
