#pragma once

// Floating point to integer without undefined behaviour: the value with its fraction dropped,
// held to the integer type's range; NaN gives 0.

#include <cmath>
#include <limits>

namespace tuvel_base {

template <class I>
I saturate_cast(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (v >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

}  // namespace tuvel_base
