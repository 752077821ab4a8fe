#pragma once

#include <chrono>
#include <string>

namespace tuvel_library::util {

// A duration with its unit, as log lines show how long something took: "12.5s", "850ms",
// "1.25µs", "40ns" (the largest unit that keeps the number at 1 or more, every digit kept,
// trailing zeros dropped).
std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace tuvel_library::util
