/*
 * Pins down conversions that clamp to the target type's limits where a plain cast would wrap or be
 * undefined, and a subtraction that stops at zero.
 */
#include "base/saturate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tuvel_base {
namespace {

template <class T>
constexpr T lo = std::numeric_limits<T>::min();
template <class T>
constexpr T hi = std::numeric_limits<T>::max();

TEST(SaturateTest, FloatsLoseTheirFractionAndStayInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturate_cast<std::int32_t>(3.9), 3);
  EXPECT_EQ(saturate_cast<std::int32_t>(-3.9), -3);
  // NaN has no nearest limit, so it maps to 0, while the infinities go to the ends of the range.
  EXPECT_EQ(saturate_cast<std::int32_t>(nan), 0);
  EXPECT_EQ(saturate_cast<std::int32_t>(inf), hi<std::int32_t>);
  EXPECT_EQ(saturate_cast<std::int32_t>(-inf), lo<std::int32_t>);
  EXPECT_EQ(saturate_cast<std::int32_t>(2147483647.5), hi<std::int32_t>);
  EXPECT_EQ(saturate_cast<std::int32_t>(3e9f), hi<std::int32_t>);
  EXPECT_EQ(saturate_cast<std::int64_t>(9.3e18), hi<std::int64_t>);
  EXPECT_EQ(saturate_cast<std::int64_t>(-9.3e18), lo<std::int64_t>);
  // 1.8e19 is above the int64 maximum but below the uint64 one (about 1.845e19), so it must come
  // through unclamped.
  EXPECT_EQ(saturate_cast<std::uint64_t>(1.8e19), 18000000000000000000ull);
  EXPECT_EQ(saturate_cast<std::uint64_t>(2e19), hi<std::uint64_t>);
  EXPECT_EQ(saturate_cast<std::uint32_t>(-0.5), 0u);
  EXPECT_EQ(saturate_cast<std::uint32_t>(-1e9), 0u);
}

TEST(SaturateTest, IntegersAreHeldToTheTargetsRange) {
  EXPECT_EQ(saturate_cast<std::int32_t>(hi<std::uint64_t>), hi<std::int32_t>);
  EXPECT_EQ(saturate_cast<std::int32_t>(std::uint64_t{2147483648u}), hi<std::int32_t>);
  EXPECT_EQ(saturate_cast<std::int32_t>(std::uint64_t{220}), 220);
  EXPECT_EQ(saturate_cast<std::uint64_t>(std::int64_t{-5}), 0u);
  // Plain narrowing would keep the low 16 bits and give -4464.
  EXPECT_EQ(saturate_cast<std::int16_t>(std::int64_t{-70000}), lo<std::int16_t>);
  EXPECT_EQ(saturating_sub<std::uint64_t>(800, 220), 580u);
  EXPECT_EQ(saturating_sub<std::uint64_t>(220, 800), 0u);
  // Wrapping arithmetic would give 1 here, a small and plausible result.
  EXPECT_EQ(saturating_sub<std::uint64_t>(0, hi<std::uint64_t>), 0u);
}

}  // namespace
}  // namespace tuvel_base
