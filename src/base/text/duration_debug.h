#pragma once

#include <chrono>
#include <string>

namespace tuvel_base {

// A duration in the unit that fits it, with as many decimals as it needs: "2.345s", "850ms",
// "1.5µs", "12ns", "1s".
std::string duration_debug(std::chrono::nanoseconds duration);

}  // namespace tuvel_base
