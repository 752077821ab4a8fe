/*
 * Chooses the largest unit whose whole part is not zero, then splits the count into whole and
 * remainder with integers only, so no floating-point rounding reaches the text.
 */
#include "base/text/duration_debug.h"

#include <cstdint>

namespace tuvel_base {
namespace {

// `whole`, then the digits of fraction / (10 * divisor) without trailing zeros, then the unit.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, std::uint64_t divisor,
                    const char* unit) {
  std::string out = std::to_string(whole);
  if (fraction > 0) {
    out += '.';
    // The divisor starts at the weight of the first decimal, which keeps inner zeros: 1'050'000 ns
    // leaves fraction 50'000 with divisor 100'000, giving "0", then "5", so "1.05ms".
    while (fraction > 0 && divisor > 0) {
      out += static_cast<char>('0' + fraction / divisor);
      fraction %= divisor;
      divisor /= 10;
    }
  }
  return out + unit;
}

}  // namespace

std::string duration_debug(std::chrono::nanoseconds duration) {
  // A negative duration counts as zero and prints "0ns".
  const auto total = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  const std::uint64_t secs = total / 1'000'000'000;
  const std::uint64_t nanos = total % 1'000'000'000;
  if (secs > 0) return decimal(secs, nanos, 100'000'000, "s");
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 100'000, "ms");
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 100, "µs");
  return decimal(nanos, 0, 1, "ns");
}

}  // namespace tuvel_base
