/*
 * Formats a duration by integer arithmetic, so no digit is lost to floating-point rounding.
 */
#include "library/util/duration_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace tuvel_library::util {

std::string duration_text(std::chrono::nanoseconds duration) {
  // A negative duration is shown as 0ns.
  const std::uint64_t ns = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* name;
  };
  for (const Unit unit :
       {Unit{1'000'000'000, 9, "s"}, Unit{1'000'000, 6, "ms"}, Unit{1'000, 3, "µs"}}) {
    if (ns < unit.size) continue;
    std::string text = fmt::format("{}", ns / unit.size);
    if (const std::uint64_t rest = ns % unit.size; rest != 0) {
      // Padding keeps the leading zeros: 1,050,000 ns leaves 50,000, padded to 050000 and trimmed
      // to 05, giving 1.05ms. The nonzero rest stops the trimming.
      std::string fraction = fmt::format("{:0{}}", rest, unit.digits);
      while (fraction.back() == '0') fraction.pop_back();
      text += '.' + fraction;
    }
    return text + unit.name;
  }
  return fmt::format("{}ns", ns);
}

}  // namespace tuvel_library::util
