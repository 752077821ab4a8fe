/*
 * Checks that a nonzero duration is printed in the largest unit that it fills at least once,
 * without trailing zeros: 850'000'000 ns gives "850ms", not "0.85s".
 */
#include "base/text/duration_debug.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tuvel_base {
namespace {

TEST(DurationDebug, PicksTheUnit) {
  using std::chrono::nanoseconds;
  const std::pair<std::int64_t, const char*> cases[] = {
      {2'345'000'000, "2.345s"}, {850'000'000, "850ms"}, {1'500, "1.5µs"},
      {12, "12ns"},              {1'000'000'000, "1s"},  {1'000'000'001, "1.000000001s"},
      {1'234'567, "1.234567ms"}, {0, "0ns"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(duration_debug(nanoseconds(n)), text);
}

}  // namespace
}  // namespace tuvel_base
