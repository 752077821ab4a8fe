#include "core/ui/justified.h"

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic.h"

namespace tuvel_core::ui::justified {
namespace {

struct Case {
  std::string name;
  std::vector<ItemSize> items;
  std::uint32_t width;
  std::uint32_t spacing;
  std::uint32_t height;
  std::vector<ItemRect> expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace

void PrintTo(const ItemRect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

namespace {

std::vector<ItemSize> squares(std::size_t n) { return std::vector<ItemSize>(n, {150, 150}); }

std::vector<ItemSize> concat(std::vector<ItemSize> a, const std::vector<ItemSize>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class JustifiedCases : public ::testing::TestWithParam<Case> {};

TEST_P(JustifiedCases, PlacesEveryItemInTheBestRows) {
  const Case& c = GetParam();
  EXPECT_EQ(layout(c.items, c.width, c.spacing, c.height, 0.2f), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, JustifiedCases,
    ::testing::Values(
        // Rows of 6 and 4 (cost 64 + 92 * 92 = 8528) beat 7 and 3 (256 + 176 * 176); the first
        // row's last item is snapped from 158 to 160, the too-tall last row keeps height 150.
        Case{"SixAndFour", squares(10), 1000, 10, 150,
             {{0, 0, 158, 158}, {168, 0, 158, 158}, {336, 0, 158, 158}, {504, 0, 158, 158},
              {672, 0, 158, 158}, {840, 0, 160, 158}, {0, 168, 150, 150}, {160, 168, 150, 150},
              {320, 168, 150, 150}, {480, 168, 150, 150}}},
        Case{"TwoRowsOfSix", squares(12), 1000, 10, 150,
             {{0, 0, 158, 158}, {168, 0, 158, 158}, {336, 0, 158, 158}, {504, 0, 158, 158},
              {672, 0, 158, 158}, {840, 0, 160, 158}, {0, 168, 158, 158}, {168, 168, 158, 158},
              {336, 168, 158, 158}, {504, 168, 158, 158}, {672, 168, 158, 158},
              {840, 168, 160, 158}}},
        Case{"SingleTallItem", {{100, 150}}, 1000, 10, 150, {{0, 0, 100, 150}}},
        Case{"WideFirstItemAlone", concat({{1000, 150}}, squares(6)), 1000, 10, 150,
             {{0, 0, 1000, 150}, {0, 160, 158, 158}, {168, 160, 158, 158}, {336, 160, 158, 158},
              {504, 160, 158, 158}, {672, 160, 158, 158}, {840, 160, 160, 158}}},
        // Cost 0 found first wins against the later sequence of cost 2329.
        Case{"EqualOrFirstFoundWins", {{1000, 150}, {200, 150}, {390, 150}, {390, 150}}, 1000, 10,
             150, {{0, 0, 1000, 150}, {0, 160, 200, 150}, {210, 160, 390, 150},
                   {610, 160, 390, 150}}},
        // The expansion from item 0 reaches the last item, so the node after six items, which
        // would start at the last item, ends the search unexpanded: one row of seven.
        Case{"ReachingTheEndStopsTheSearch", concat(squares(6), {{1000, 150}}), 1000, 10, 150,
             {{0, 0, 74, 74}, {84, 0, 74, 74}, {168, 0, 74, 74}, {252, 0, 74, 74},
              {336, 0, 74, 74}, {420, 0, 74, 74}, {504, 0, 496, 74}}},
        // The last item is 44 wide with 46 left: under 5 per cent, it meets the edge.
        Case{"SnapsUnderFivePerCent", {{25, 30}, {34, 25}}, 75, 2, 30,
             {{0, 0, 27, 33}, {29, 0, 46, 33}}},
        // 60 wide with 63 left is exactly 5 per cent: it keeps its width.
        Case{"KeepsAtFivePerCent", {{28, 6}}, 63, 2, 30, {{0, 0, 60, 13}}},
        // The row ends [0 | 1 2] cost (102590 - 20000)^2 for the second row, past 32 bits:
        // wrapped, it would look cheaper than the one row of all three (cost 1027^2).
        Case{"CostsDoNotWrap", {{42, 1000}, {14, 2000}, {16, 6000}}, 1000, 10, 20000,
             {{0, 0, 796, 18973}, {806, 0, 132, 18973}, {948, 0, 52, 18973}}}),
    [](const auto& info) { return info.param.name; });

TEST(Justified, EmptyListGivesNoRectangles) {
  EXPECT_TRUE(layout({}, 1000, 10, 150, 0.2f).empty());
  EXPECT_TRUE(layout({}, 1000, 10, 150, 0.999f).empty());
}

TEST(Justified, ItemWithoutASizeIsASquare) {
  std::vector<ItemSize> items = squares(10);
  items[2] = {0, 150};
  items[5] = {150, 0};
  items[8] = {0, 0};
  EXPECT_EQ(layout(items, 1000, 10, 150, 0.2f), layout(squares(10), 1000, 10, 150, 0.2f));
}

TEST(Justified, BrokenPreconditionsAreFatal) {
  const std::vector<ItemSize> items = squares(3);
  for (float ratio : {0.0f, 1.0f, -0.5f, std::nanf("")}) {
    EXPECT_THROW(layout(items, 1000, 10, 150, ratio), tuvel_base::Panic) << ratio;
  }
  // No width for the gaps of a row.
  EXPECT_THROW(layout(items, 0, 10, 150, 0.2f), tuvel_base::Panic);
  const std::vector<ItemSize> slim(2, {1, 150});
  EXPECT_THROW(layout(slim, 10, 10, 150, 0.2f), tuvel_base::Panic);
}

}  // namespace
}  // namespace tuvel_core::ui::justified
