/*
 * Runs the pin grid over a store filled with test pins and checks three results of each step:
 * which pin ids are loaded, where their cells are placed, and which changes are recorded for the
 * state tree. Pins go into the store before a load, and each later scroll, zoom, resize or pin
 * change works on the cells that load placed. Reading the recorded changes also empties the
 * record, so a bare recorded() drops the writes of the setup before the step under test. Unless a
 * test changes the window or the zoom, the numbers rest on a 1200 wide window and zoom 50: five
 * columns of 200 with a gap of 20.
 */
#include "core/library/layout/waterfall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "core/library/pins_fixture.h"
#include "library/store/pin_changes.h"

namespace tuvel_core::library::layout::waterfall {
namespace {

using router::route::RouteMatch;
using testing::member;
using testing::RecordedChange;

using Xy = std::pair<std::uint64_t, std::uint64_t>;
Xy at(const ui::waterfall::WaterfallCell& cell) { return {cell.x, cell.y}; }

Route route_of(RouteId id, RouteMatch match = RouteMatch{RouteMatch::PinsAll{}}) {
  return Route{id, std::move(match), false};
}

// The pin ids of a "pins" merge, as the keys name them.
std::vector<std::int64_t> written_pins(const RecordedChange& change) {
  std::vector<std::int64_t> out;
  // A key is a two-character prefix followed by the pin id, such as "~s30", so dropping two
  // characters leaves 30. The change must hold an object, since the result of if_object() is used
  // without a check.
  for (const auto& m : change.value.if_object()->members()) out.push_back(std::stoll(m.key.substr(2)));
  return out;
}

// Leaves the values out, so that a test can state which writes came and in what order without
// spelling out their content.
std::vector<std::string> paths(const std::vector<RecordedChange>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.type + " " + c.path);
  return out;
}

class WaterfallLayoutTest : public testing::PinsFixture {
 protected:
  WaterfallLayout make() {
    EventContext context = ctx();
    return WaterfallLayout(context, {});
  }
  void load(WaterfallLayout& layout, const Route& route) {
    EventContext context = ctx();
    layout.load(context, route);
  }
  // Asks under route 1 whatever route was loaded. The load test calls this before it reads the
  // recorded changes and still expects writes for route 3 only, so listing loaded ids must write
  // nothing.
  std::vector<std::int64_t> ids(WaterfallLayout& layout) {
    EventContext context = ctx();
    return layout.loaded_ids(context, route_of(1));
  }
  // Both ends are included: descending(30, 11) is 20 ids, the first page of 30 pins with the
  // newest first.
  static std::vector<std::int64_t> descending(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (std::int64_t id = from; id >= to; --id) out.push_back(id);
    return out;
  }
  // No two cells of a column overlap: each begins at least a gap below the one above it.
  static void expect_no_overlap(const Waterfall& w) {
    // The cells are copied into groups by their x, so sorting them below leaves the layout's own
    // order alone.
    std::map<std::uint64_t, std::vector<ui::waterfall::WaterfallCell>> columns;
    for (const auto& cell : w.cells) columns[cell.x].push_back(cell);
    for (auto& [x, cells] : columns) {
      // Sorting by y makes neighbours in the vector neighbours on screen, so comparing each cell
      // with the one before it is enough.
      std::sort(cells.begin(), cells.end(), [](auto& a, auto& b) { return a.y < b.y; });
      for (std::size_t i = 1; i < cells.size(); ++i) {
        EXPECT_GE(cells[i].y, cells[i - 1].y + cells[i - 1].height + w.cell_spacing)
            << "column " << x << ", cell " << cells[i].id;
      }
    }
  }
};

TEST(ZoomOptions, ColumnWidthGapAndMarginFollowTheZoomFactor) {
  struct Case {
    std::uint64_t zoom;
    ZoomOptions options;
  };
  // The widths fit 100 + 2 × zoom cut down to a multiple of 5: zoom 53 gives 206 and so 205. The
  // gaps fit a tenth of the width with a limit of 20: width 140 has 14, width 300 still 20. The
  // margin stays 32 throughout.
  for (const Case& c : {Case{50, {200, 20, 32}}, Case{0, {100, 10, 32}}, Case{53, {205, 20, 32}},
                        Case{20, {140, 14, 32}}, Case{100, {300, 20, 32}}}) {
    EXPECT_EQ(zoom_options(c.zoom), c.options) << c.zoom;
  }
  // Snapped to multiples of 5, and never above 100.
  for (auto [factor, snapped] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {52, 50}, {55, 55}, {4, 0}, {100, 100}, {101, 100}, {250, 100}, {~0ull, 100}}) {
    // Snapping goes down, so 4 becomes 0 and 52 becomes 50. The largest 64-bit value is among the
    // inputs because the limit has to hold without the arithmetic wrapping round.
    EXPECT_EQ(snap_zoom_factor(factor), snapped) << factor;
  }
}

TEST_F(WaterfallLayoutTest, LoadPlacesTheFirstPageAndWritesEachCellOncePerRoute) {
  // Ten more pins than one page holds, so that have_more is still true after the load.
  add_square_pins(30);
  WaterfallLayout layout = make();
  EXPECT_EQ(layout.options(), (ZoomOptions{200, 20, 32}));
  EXPECT_EQ(layout.loader().limit(), 20u) << "13 by the viewport, raised to 20";
  load(layout, route_of(3));
  EXPECT_EQ(ids(layout), descending(30, 11));
  const auto& w = layout.waterfall();
  EXPECT_EQ(w.cols, 5u);
  ASSERT_EQ(w.cells.size(), 20u);
  // Column 4 starts at 4 × (200 + 20) = 880. The sixth cell opens the second row at 200 + 20 =
  // 220, since a square pin is as high as the column is wide.
  EXPECT_EQ(at(w.cells[4]), Xy(880, 0));
  EXPECT_EQ(at(w.cells[5]), Xy(0, 220));

  auto changes = recorded();
  ASSERT_EQ(paths(changes),
            (std::vector<std::string>{"merge /props/~i3/pins", "merge /props/~i3"}));
  EXPECT_EQ(written_pins(changes[0]), descending(30, 11));
  EXPECT_EQ(tuvel_base::json::to_text(member(changes[0].value, "~s30")),
            tuvel_base::json::to_text(layout.cells()[0].to_json()));
  EXPECT_EQ(member(changes[1].value, "have_more"), tuvel_base::json::Value(true));
  EXPECT_EQ(tuvel_base::json::to_text(member(changes[1].value, "zoom")),
            R"({"factor":50,"label":"200px"})");
  EXPECT_EQ(member(member(changes[1].value, "waterfall"), "cells").if_array()->size(), 20u);

  // Again: the state, but no cell record.
  EventContext context = ctx();
  // Which cells were written is remembered per route, so a second pass for route 3 sends the state
  // alone.
  layout.sync_state(context, route_of(3));
  EXPECT_EQ(paths(recorded()), (std::vector<std::string>{"merge /props/~i3"}));
  // The page reused for another route writes every cell of the range to that route.
  layout.sync_state(context, route_of(4));
  changes = recorded();
  ASSERT_EQ(paths(changes),
            (std::vector<std::string>{"merge /props/~i4/pins", "merge /props/~i4"}));
  EXPECT_EQ(written_pins(changes[0]).size(), 20u);
}

TEST_F(WaterfallLayoutTest, ScrollingToTheBottomLoadsEveryPinOnceInListOrder) {
  std::vector<tuvel_library::models::Pin> pins;
  for (std::int64_t id = 1; id <= 300; ++id) {
    // The heights run from 300 to 2999 for a width of 1000, and no two of the 300 pins share one.
    // Uneven columns are what puts the placement to the test.
    pins.push_back(make_pin(id, 1000, static_cast<std::int32_t>(300 + (id * 397) % 2700)));
  }
  add(std::move(pins));
  WaterfallLayout layout = make();
  const Route route = route_of(3);
  load(layout, route);
  // A multiset keeps duplicates, so a cell written twice makes the final comparison fail just as a
  // missing one does.
  std::multiset<std::int64_t> written;
  // Has to run after every step, since each call takes only the writes made since the last one.
  // Writes to the route's own state are passed over.
  auto collect = [&] {
    for (const auto& change : recorded()) {
      if (change.path == "/props/~i3/pins") {
        for (auto id : written_pins(change)) written.insert(id);
      }
    }
  };
  collect();
  EventContext context = ctx();
  // The height is read again on every pass because each loaded page makes the grid taller; a
  // height saved before the loop would end it too early.
  for (std::uint64_t y = 0; y <= layout.waterfall().height; y += 536) {
    layout.scroll(context, route, 0, y);
    collect();
  }
  EXPECT_FALSE(layout.loader().have_more());
  EXPECT_EQ(ids(layout), descending(300, 1));
  std::multiset<std::int64_t> all;
  for (std::int64_t id = 1; id <= 300; ++id) all.insert(id);
  EXPECT_EQ(written, all) << "every cell record written exactly once";
  expect_no_overlap(layout.waterfall());
  EXPECT_EQ(layout.waterfall().boundary.high, 320u) << "the window reaches past the end: 300 + 20";
}

TEST_F(WaterfallLayoutTest, AFailedLoadWritesNothingAndLeavesTheLayout) {
  add_square_pins(5);
  EventContext context = ctx();
  // The search refuses a colour that is none.
  WaterfallLayout layout(context, {Filter::color("no colour")});
  layout.load(context, route_of(3));
  EXPECT_TRUE(layout.cells().empty());
  // A failed search is not the end of the list, so have_more must stay true.
  EXPECT_TRUE(layout.loader().have_more());
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(layout.count(context, route_of(3)), 0u) << "a failed count is an empty list";
  EXPECT_EQ(layout.get_context(context, route_of(3), 5), (PinNeighbours{}));
}

TEST_F(WaterfallLayoutTest, ASmallScrollWritesNothing) {
  add_square_pins(100);
  WaterfallLayout layout = make();
  load(layout, route_of(3));
  EventContext context = ctx();
  // The first scroll widens the boundary past the first page and loads the second one.
  layout.scroll(context, route_of(3), 0, 0);
  EXPECT_EQ(layout.cells().size(), 40u);
  recorded();
  // Ten pixels do not move the window of cells far enough to need a new range, so neither cells
  // nor state are sent.
  layout.scroll(context, route_of(3), 0, 10);
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(layout.cells().size(), 40u);
}

TEST_F(WaterfallLayoutTest, ZoomSnapsStoresAndPlacesEveryCellAgain) {
  add_square_pins(30);
  WaterfallLayout layout = make();
  const Route route = route_of(3);
  load(layout, route);
  recorded();
  EventContext context = ctx();
  // 52 snaps to 50, the zoom already in force, so the call returns false and writes nothing.
  EXPECT_FALSE(layout.set_zoom_factor(context, route, 52));
  EXPECT_TRUE(recorded().empty());

  EXPECT_TRUE(layout.set_zoom_factor(context, route, 55));
  EXPECT_EQ(lib().config().get_layout().pin_cell_zoom_factor, 55u);
  // A reference, not a copy: the checks after the second zoom read the new placement through it.
  const auto& w = layout.waterfall();
  EXPECT_EQ(w.cell_width, 210u);
  EXPECT_EQ(w.cell_spacing, 20u);
  EXPECT_EQ(w.cols, 5u);  // (1200 + 20 − 64) ÷ 230
  // Placing again widens the boundary from the page size to the cells + 20: the rest loads.
  ASSERT_EQ(w.cells.size(), 30u);
  // At zoom 55 a column is 210 wide, so the fifth starts at 4 × (210 + 20) = 920 and the second
  // row at 210 + 20 = 230.
  EXPECT_EQ(at(w.cells[4]), Xy(920, 0));
  EXPECT_EQ(w.cells[5].y, 230u);
  auto changes = recorded();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(tuvel_base::json::to_text(member(changes.back().value, "zoom")),
            R"({"factor":55,"label":"210px"})");

  // Past the control's end: taken as 100, never wider.
  EXPECT_TRUE(layout.set_zoom_factor(context, route, 250));
  EXPECT_EQ(layout.zoom_factor(), 100u);
  EXPECT_EQ(w.cell_width, 300u);
  EXPECT_EQ(lib().config().get_layout().pin_cell_zoom_factor, 100u);
  expect_no_overlap(w);
}

TEST_F(WaterfallLayoutTest, AStoredZoomAboveTheRangeIsTakenAsTheLargest) {
  auto layout_config = lib().config().get_layout();
  layout_config.pin_cell_zoom_factor = 400;
  // Saved before the layout is made, because the zoom is checked straight after construction with
  // no call in between.
  ASSERT_TRUE(lib().config().save_layout(layout_config));
  WaterfallLayout layout = make();
  EXPECT_EQ(layout.zoom_factor(), 100u);
  EXPECT_EQ(layout.waterfall().cell_width, 300u);
}

TEST_F(WaterfallLayoutTest, ResizeWritesOnlyWhenTheColumnCountChanges) {
  add_square_pins(30);
  WaterfallLayout layout = make();
  const Route route = route_of(3);
  load(layout, route);
  recorded();
  EventContext context = ctx();
  // (1210 + 20 − 64) ÷ 220 is still 5 whole columns, so the ten extra pixels change nothing.
  window_.width = 1210;
  layout.resize(context, route);
  EXPECT_TRUE(recorded().empty());

  // (800 + 20 − 64) ÷ 220 gives 3, so the fourth cell drops to the start of the second row.
  window_.width = 800;  // three columns
  layout.resize(context, route);
  EXPECT_EQ(layout.waterfall().cols, 3u);
  EXPECT_EQ(layout.waterfall().cells[3].x, 0u);
  EXPECT_EQ(layout.waterfall().cells[3].y, 220u);
  auto changes = recorded();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(member(member(changes.back().value, "waterfall"), "cols"),
            tuvel_base::json::Value(3));

  // A width of 0 places nothing and writes nothing.
  window_.width = 0;
  layout.resize(context, route);
  EXPECT_TRUE(recorded().empty());
  // The last good placement is kept, so a window without a width does not lose the grid.
  EXPECT_EQ(layout.waterfall().cols, 3u);
}

TEST_F(WaterfallLayoutTest, AChangedPinIsReplacedInPlaceOrTakenOutOfItsList) {
  // The same pins are shown by two layouts, one for a board and one for all pins, so that a single
  // change in the store can remove a pin from one list and only update it in the other.
  auto board = lib().create_board("b", std::nullopt, false, std::nullopt, std::nullopt);
  auto other = lib().create_board("o", std::nullopt, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(board && other);
  std::vector<tuvel_library::models::Pin> pins;
  for (std::int64_t id = 1; id <= 6; ++id) {
    pins.push_back(make_pin(id));
    pins.back().board_id = board->id;
  }
  add(std::move(pins));
  const Route board_route = route_of(5, RouteMatch{RouteMatch::PinsBoard{board->id}});
  WaterfallLayout on_board = make();
  load(on_board, board_route);
  WaterfallLayout on_all = make();
  load(on_all, route_of(6));
  recorded();
  EventContext context = ctx();

  // Pin 6 gets a tall image and moves to the other board.
  tuvel_library::models::UpdatePin tall;
  tall.img_type = "image/jpeg";
  tall.img_width = 1000;
  tall.img_height = 3000;
  // Written straight to the database: neither layout learns of it until update_cell is called.
  ASSERT_TRUE(lib().config().database().update_pin(6, tall));
  ASSERT_TRUE(lib().config().database().update_pin_board(6, other->id));

  // Pin 6 no longer belongs to this board's list, so its cell goes and pin 5 takes the first
  // place.
  EXPECT_EQ(on_board.update_cell(context, board_route, 6), CellUpdate::Removed);
  EXPECT_EQ(on_board.loaded_ids(context, board_route), descending(5, 1));
  EXPECT_EQ(on_board.waterfall().cells[0].id, 5);
  EXPECT_EQ(on_board.waterfall().cells[0].x, 0u) << "the rest placed again";
  recorded();

  EXPECT_EQ(on_all.update_cell(context, route_of(6), 6), CellUpdate::Updated);
  EXPECT_EQ(on_all.cells()[0].img_height, 3000);
  // Three times as high as wide would make 600 in a 200 column, but an update replaces the record
  // without placing again.
  EXPECT_EQ(on_all.waterfall().cells[0].height, 200u) << "the placed cell keeps its height";
  auto changes = recorded();
  ASSERT_EQ(paths(changes),
            (std::vector<std::string>{"merge /props/~i6/pins", "merge /props/~i6"}));
  EXPECT_EQ(written_pins(changes[0]), (std::vector<std::int64_t>{6}));

  // Pin 999 is not loaded, so both calls must report that nothing happened and write nothing.
  EXPECT_EQ(on_all.update_cell(context, route_of(6), 999), CellUpdate::Unchanged);
  EXPECT_FALSE(on_all.delete_cell(context, route_of(6), 999));
  EXPECT_TRUE(recorded().empty());
  EXPECT_TRUE(on_all.delete_cell(context, route_of(6), 5));
  EXPECT_EQ(on_all.loaded_ids(context, route_of(6)), (std::vector<std::int64_t>{6, 4, 3, 2, 1}));
  // Pin 4 moves up into the place pin 5 had, the second column at 220.
  EXPECT_EQ(on_all.waterfall().cells[1].x, 220u);
  EXPECT_FALSE(recorded().empty());
}

TEST_F(WaterfallLayoutTest, TheLastLoadedPinsNextIsTheFirstOfTheNextPage) {
  add_square_pins(30);
  WaterfallLayout layout = make();
  const Route route = route_of(3);
  load(layout, route);
  EventContext context = ctx();
  // Pin 11 is the last of the first page (30 to 11), so naming its next one makes the layout load
  // the second page, which the count of 30 below confirms.
  EXPECT_EQ(layout.get_context(context, route, 11), (PinNeighbours{12, 10}));
  EXPECT_EQ(layout.loaded_ids(context, route).size(), 30u);
  EXPECT_EQ(layout.get_context(context, route, 30), (PinNeighbours{std::nullopt, 29}));
  EXPECT_EQ(layout.get_context(context, route, 1), (PinNeighbours{2, std::nullopt}));
  EXPECT_EQ(layout.get_context(context, route, 999), (PinNeighbours{}));
  // The answer is the pin that follows the selected ones in list order, not one of them.
  EXPECT_EQ(layout.selected(context, route, {30, 29}), std::optional<std::int64_t>(28));
}

TEST_F(WaterfallLayoutTest, ClearStartsOverAndClearStateRemovesTheKeys) {
  add_square_pins(50);
  WaterfallLayout layout = make();
  const Route route = route_of(3);
  load(layout, route);
  EventContext context = ctx();
  // Moves the window and the loader away from their starting values, so that the checks after
  // clear() mean something.
  layout.scroll(context, route, 0, 2000);
  layout.clear();
  EXPECT_TRUE(layout.cells().empty());
  EXPECT_EQ(layout.waterfall().boundary, (ui::waterfall::Boundary{0, 20}));
  EXPECT_EQ(layout.waterfall().scroll_top, 0u);
  EXPECT_EQ(layout.loader().offset(), std::nullopt);
  recorded();
  load(layout, route);
  EXPECT_EQ(written_pins(recorded()[0]).size(), 20u) << "written again after a clear";

  layout.clear_state(context, 3);
  EXPECT_EQ(paths(recorded()),
            (std::vector<std::string>{"dissoc /props/~i3/pins", "dissoc /props/~i3/have_more",
                                      "dissoc /props/~i3/waterfall", "dissoc /props/~i3/zoom"}));
  // Only an object can be merged, so a bare number writes nothing.
  layout.merge(context, 3, tuvel_base::json::Value(5));
  EXPECT_TRUE(recorded().empty());
  // A range past the loaded cells reads none of them.
  layout.clear_cache();
  layout.sync_cells(context, route, 40, 60, true);
  EXPECT_TRUE(recorded().empty());
  // With 20 cells loaded the range is cut to indexes 15 to 19, which makes 5 records.
  layout.sync_cells(context, route, 15, 60, true);
  auto changes = recorded();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(written_pins(changes[0]).size(), 5u);
}

}  // namespace
}  // namespace tuvel_core::library::layout::waterfall
