#include "core/ui/waterfall.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/json/write.h"
#include "library/store/pin.h"

namespace tuvel_core::ui::waterfall {
namespace {

using tuvel_library::models::PinCell;

PinCell pin(std::int64_t id, std::int32_t w, std::int32_t h) {
  PinCell cell;
  cell.id = id;
  cell.img_width = w;
  cell.img_height = h;
  return cell;
}

// Column width 200, gap 20, margin 32: a viewport of 300 holds one column, 1804 eight.
Waterfall build(std::uint64_t viewport_width, std::uint64_t viewport_height = 600,
                std::optional<std::uint64_t> page_size = std::nullopt) {
  return WaterfallBuilder{viewport_width, viewport_height, 200, 20, 32, page_size}.build();
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> positions(const Waterfall& w) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& cell : w.cells) out.emplace_back(cell.x, cell.y);
  return out;
}

TEST(Waterfall, BuildCountsColumnsAndThePageSize) {
  const Waterfall one = build(300, 536);
  EXPECT_EQ(one.cols, 1u);
  EXPECT_EQ(one.width, 200u);
  EXPECT_EQ(one.boundary, (Boundary{0, 20})) << "2 rows of one column are raised to 20";
  const Waterfall eight = build(1804, 1016);
  EXPECT_EQ(eight.cols, 8u);
  EXPECT_EQ(eight.width, 8u * 220 - 20);
  EXPECT_EQ(eight.boundary, (Boundary{0, 40}));
  EXPECT_EQ(build(1804, 1016, 7).boundary, (Boundary{0, 7})) << "a given page size is kept";
  // Narrower than the margins: no column, no width, and nothing fails.
  const Waterfall none = build(10);
  EXPECT_EQ(none.cols, 0u);
  EXPECT_EQ(none.width, 0u);
  EXPECT_EQ(none.boundary, (Boundary{0, 20}));
}

TEST(Waterfall, FeedPutsEachCellIntoTheLowestColumnLeftmostFirst) {
  Waterfall w = build(750);  // three columns
  ASSERT_EQ(w.cols, 3u);
  w.feed(std::vector{pin(1, 100, 100), pin(2, 100, 50), pin(3, 100, 150), pin(4, 100, 100),
                     pin(5, 100, 100)});
  // Heights 200, 100, 300; then 4 goes under 2 (lowest), 5 under 1.
  EXPECT_EQ(positions(w),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                {0, 0}, {220, 0}, {440, 0}, {220, 120}, {0, 220}}));
  EXPECT_EQ(w.column_heights, (std::vector<std::uint64_t>{440, 340, 320}));
  EXPECT_EQ(w.height, 440u);
}

TEST(Waterfall, CellHeightsFollowTheImageUpToFiveColumnWidths) {
  struct Case {
    std::int32_t w, h;
    std::uint64_t height;
  };
  // The last three have no ratio: they are placed as squares instead of dividing by zero.
  for (const Case& c : {Case{1000, 4000, 800}, Case{1000, 10000, 1000}, Case{3, 2, 133},
                        Case{0, 500, 200}, Case{500, 0, 200}, Case{-4, 10, 200}}) {
    Waterfall w = build(300);
    w.feed(std::vector{pin(1, c.w, c.h)});
    ASSERT_EQ(w.cells.size(), 1u);
    EXPECT_EQ(w.cells[0].height, c.height) << c.w << " x " << c.h;
  }
}

TEST(Waterfall, TheBoundaryFollowsTheWindowInStepsOfTen) {
  Waterfall w = build(300, 100, 10);  // one column of cells 200 high, spacing 20
  std::vector<PinCell> pins;
  for (int i = 0; i < 25; ++i) pins.push_back(pin(i + 1, 100, 100));
  w.feed(pins);
  // The window from the top past every cell: high is the count + 20, rounded up.
  w.window_top = 0;
  w.window_bottom = 100'000;
  EXPECT_TRUE(w.update_boundary());
  EXPECT_EQ(w.boundary, (Boundary{0, 50}));
  EXPECT_FALSE(w.update_boundary()) << "unchanged";
  // Cell i begins at 220 × i. Walking back, cell 12 (at 2640) is the first at or above the window
  // top and covers the one column: the start is the next cell looked at, 11. The end is the
  // first cell below the bottom, 19 (at 4180).
  w.window_top = 2700;
  w.window_bottom = 4000;
  EXPECT_TRUE(w.update_boundary());
  EXPECT_EQ(w.boundary, (Boundary{10, 20}));
}

TEST(Waterfall, RepositionPlacesAgainOnlyWhenTheColumnsChangeOrWhenForced) {
  Waterfall w = build(750);
  w.feed(std::vector{pin(1, 100, 100), pin(2, 100, 100), pin(3, 100, 100), pin(4, 100, 100)});
  const auto before = positions(w);
  w.viewport_width = 760;  // still three columns
  EXPECT_FALSE(w.reposition(false));
  EXPECT_EQ(positions(w), before);
  EXPECT_TRUE(w.reposition(true));
  EXPECT_EQ(positions(w), before);
  w.viewport_width = 300;
  EXPECT_TRUE(w.reposition(false));
  EXPECT_EQ(w.cols, 1u);
  EXPECT_EQ(positions(w), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                              {0, 0}, {0, 220}, {0, 440}, {0, 660}}));
  EXPECT_EQ(w.height, 880u);
  // A width of 0 has no column: nothing is placed again and nothing fails.
  w.viewport_width = 0;
  EXPECT_FALSE(w.reposition(false));
  EXPECT_EQ(w.cols, 1u);
  EXPECT_EQ(w.cells.size(), 4u);
}

TEST(Waterfall, ClearCellsKeepsScrollWindowAndBoundary) {
  Waterfall w = build(750);
  w.feed(std::vector{pin(1, 100, 100)});
  w.scroll_top = 300;
  w.window_top = 100;
  w.window_bottom = 500;
  w.boundary = Boundary{10, 30};
  w.clear_cells();
  EXPECT_TRUE(w.cells.empty());
  EXPECT_EQ(w.height, 0u);
  EXPECT_EQ(w.column_heights, (std::vector<std::uint64_t>{0, 0, 0}));
  EXPECT_EQ(w.scroll_top, 300u);
  EXPECT_EQ(w.window_top, 100u);
  EXPECT_EQ(w.window_bottom, 500u);
  EXPECT_EQ(w.boundary, (Boundary{10, 30}));
}

TEST(Waterfall, StateCarriesTheCellsOfTheBoundaryRangeOnly) {
  Waterfall w = build(750);
  std::vector<PinCell> pins;
  for (int i = 0; i < 35; ++i) pins.push_back(pin(100 + i, 100, 100));
  w.feed(pins);
  w.boundary = Boundary{30, 40};
  EXPECT_EQ(tuvel_base::json::to_text(w.get_state()),
            R"({"boundary":{"high":40,"low":30},"cell_margin":32,"cell_spacing":20,)"
            R"("cell_width":200,"cells":[{"id":"130","x":0,"y":2200},{"id":"131","x":220,)"
            R"("y":2200},{"id":"132","x":440,"y":2200},{"id":"133","x":0,"y":2420},)"
            R"({"id":"134","x":220,"y":2420}],"cols":3,"height":2640,"viewport_height":600,)"
            R"("viewport_width":750,"width":640})");
  // A boundary above the cell count reads no cell.
  w.boundary = Boundary{40, 50};
  const auto state = w.get_state();
  EXPECT_TRUE(state.if_object()->find("cells")->if_array()->empty());
}

TEST(Waterfall, PlaceIsThePlacementRuleForCellsOfAnyHeight) {
  // The boards page: tiles 150 wide, spacing 20, 216 high, three columns.
  Waterfall w = WaterfallBuilder{530, 600, 150, 20, 20, std::nullopt}.build();
  ASSERT_EQ(w.cols, 3u);
  for (int id = 1; id <= 4; ++id) w.place(id, 216);
  w.update_height();
  EXPECT_EQ(positions(w), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                              {0, 0}, {170, 0}, {340, 0}, {0, 236}}));
  EXPECT_EQ(w.height, 472u);
}

}  // namespace
}  // namespace tuvel_core::ui::waterfall
