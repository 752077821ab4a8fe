/*
 * Checks the arithmetic behind the timeline with plain numbers, without a library or a database.
 * Window sizes give the content width and view height, a row estimate stands in for sections that
 * are not laid out, and section heights are turned into scrollbar anchors and scroll positions.
 * The results are whole pixels, so the cases concentrate on rounding down, on minimum values and
 * on subtractions that would fall below zero.
 */
#include "core/library/layout/timeline_geometry.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/json/write.h"
#include "core/library/layout/timeline.h"
#include "core/window.h"

namespace tuvel_core::library::layout::timeline {
namespace {

using tuvel_library::store::Section;

TEST(TimelineGeometry, ContentWidthAndViewHeightFromTheWindow) {
  Window window;  // 800 x 600, navbar 64, sidebar and inspector 220 shown, scrollbar 0
  // A further 82 pixels around the content are taken off: 800 - 220 - 220 - 82 = 278. Without the
  // inspector and with a scrollbar of 8 it is 800 - 220 - 8 - 82 = 490.
  EXPECT_EQ(TimelineLayout::content_width_of(window), 278u);
  EXPECT_EQ(TimelineLayout::view_height_of(window), 536u);
  window.show_inspector = false;
  window.scrollbar_width = 8;
  EXPECT_EQ(TimelineLayout::content_width_of(window), 490u);
  // Panels wider than the window leave no width, never a wrapped one.
  window.width = 300;
  // The plain differences would be 300 - 220 - 8 - 82 = -10 and 600 - 700 = -100; both must stop
  // at 0.
  window.navbar_height = 700;
  EXPECT_EQ(TimelineLayout::content_width_of(window), 0u);
  EXPECT_EQ(TimelineLayout::view_height_of(window), 0u);
}

// The row count is rounded down, 150 / 4 giving 37, but is at least 1, so 3 pins and 0 pins both
// get 250 + 40 = 290.
TEST(TimelineGeometry, EstimatesRowsOfTheColumnsThatFit) {
  // Width 1200 at row height 250 holds 4 columns.
  EXPECT_EQ(estimate_height(1200, 250, 10, 150), 37u * 250 + 36 * 10 + 40);  // 9650
  EXPECT_EQ(estimate_height(1200, 250, 10, 3), 290u);
  EXPECT_EQ(estimate_height(1200, 250, 10, 0), 290u);
  // No column fits: one a row.
  EXPECT_EQ(estimate_height(0, 150, 10, 2), 2u * 150 + 10 + 40);
}

TEST(TimelineGeometry, AnchorsLabelMonthsAndShareTheViewHeight) {
  const std::vector<Section> sections{{2019, 5, 3}, {2019, 4, 9}, {2018, 12, 1}};
  const std::vector<std::uint64_t> heights{10, 990, 1000};
  // Weights are rounded down: 10 * 536 / 2000 is 2 and 990 * 536 / 2000 is 265. Each top adds up
  // the rounded weights before it, so the third is 2 + 265 = 267, not the 268 that the summed
  // heights would give.
  const auto anchors = make_anchors(sections, heights, 2000, 536);
  ASSERT_EQ(anchors.size(), 3u);
  EXPECT_EQ(anchors[0], (Anchor{"section-0", "2019.5", "2019", 0, 2}));
  EXPECT_EQ(anchors[1], (Anchor{"section-1", "2019.4", std::nullopt, 2, 265}));
  EXPECT_EQ(anchors[2], (Anchor{"section-2", "2018.12", "2018", 267, 268}));
  EXPECT_EQ(tuvel_base::json::to_text(anchors[1].to_json()),
            R"({"id":"section-1","label":"2019.4","section":null,"top":2,"weight":265})");

  // A tiny section weighs 1 but moves nothing after it; a total of 0 shares nothing.
  const std::vector<Section> two{{2020, 1, 1}, {2020, 2, 1}};
  const auto small = make_anchors(two, std::vector<std::uint64_t>{1, 99999}, 100000, 536);
  EXPECT_EQ(small[0].weight, 1u);
  EXPECT_EQ(small[1].top, 0u);
  const auto empty = make_anchors(two, std::vector<std::uint64_t>{0, 0}, 0, 536);
  EXPECT_EQ(empty[1].weight, 1u);
  EXPECT_EQ(empty[1].top, 0u);
}

TEST(TimelineGeometry, PointInASection) {
  const std::vector<std::uint64_t> heights{1000, 2000, 3000};
  // The point is 98 plus the sections before it plus a fraction of its own height: 98 + 1000 +
  // 2000 + 1500 = 4598. An index past the last section gives 0, without the 98.
  EXPECT_EQ(section_point(heights, 98, 2, 0.5f), 4598u);
  EXPECT_EQ(section_point(heights, 98, 1, 0.0f), 1098u);
  EXPECT_EQ(section_point(heights, 98, 1, 1.0f), 3098u);
  EXPECT_EQ(section_point(heights, 98, 9, 0.5f), 0u);
}

}  // namespace
}  // namespace tuvel_core::library::layout::timeline
