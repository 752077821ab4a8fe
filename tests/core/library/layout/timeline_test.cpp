// The timeline on a real library: pins written into the test library's database with their
// creation times, the layout driven as the pins page drives it.

#include "core/library/layout/timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "core/library/pins_fixture.h"

namespace tuvel_core::library::layout::timeline {
namespace {

namespace json = tuvel_base::json;
using router::route::RouteMatch;
using testing::member;
using tuvel_library::models::Pin;
using tuvel_library::models::Timestamp;
using tuvel_library::store::Section;

std::size_t size_of(const json::Value& value) {
  if (const auto* a = value.if_array()) return a->size();
  if (const auto* o = value.if_object()) return o->size();
  return 0;
}

std::uint64_t number(const json::Value& value) {
  const auto* n = value.if_unsigned();
  return n ? *n : ~std::uint64_t{0};
}

class TimelineTest : public testing::PinsFixture {
 protected:
  // Content 1200 wide (the fixture's window has no side panels), 536 high.
  TimelineTest() { window_.width = 1282; }

  // `count` pins created at noon UTC of that day, ids from `first_id` up (newer pins, higher ids).
  void add_day(std::int64_t first_id, int count, int year, unsigned month, unsigned day,
               std::int32_t w = 1000, std::int32_t h = 1000,
               std::optional<std::int64_t> board = std::nullopt) {
    std::vector<Pin> pins;
    for (int i = 0; i < count; ++i) {
      Pin pin = Pin::empty();
      pin.id = first_id + i;
      pin.img_width = w;
      pin.img_height = h;
      pin.board_id = board;
      pin.file_name = "p" + std::to_string(pin.id) + ".jpg";
      pin.created_at = *Timestamp::from_civil(year, month, day, 12, 0, static_cast<unsigned>(i));
      pins.push_back(std::move(pin));
    }
    add(std::move(pins));
  }
  // December 2018: pin 1; April 2019: 11-13; May 2019: 20 pins on each of the 10th (101-120),
  // 11th (121-140) and 12th (141-160).
  void add_three_months() {
    add_day(1, 1, 2018, 12, 3);
    add_day(11, 3, 2019, 4, 5);
    add_day(101, 20, 2019, 5, 10);
    add_day(121, 20, 2019, 5, 11);
    add_day(141, 20, 2019, 5, 12);
  }

  // The value of the last Merge at exactly `path` that holds `key`.
  json::Value last_merge(const std::vector<testing::RecordedChange>& changes,
                         const std::string& path, std::string_view key = {}) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      if (it->type == "merge" && it->path == path &&
          (key.empty() || !member(it->value, key).is_null())) {
        return it->value;
      }
    }
    return nullptr;
  }

  // The three months' timeline with its first state written and taken.
  std::unique_ptr<TimelineLayout> opened_three_months() {
    add_three_months();
    auto c = ctx();
    auto timeline = std::make_unique<TimelineLayout>(c, std::vector<Filter>{});
    timeline->load(c, route_);
    timeline->sync_state(c, route_);
    recorded();
    return timeline;
  }

  Route route_{1, RouteMatch{RouteMatch::PinsAll{}}, false};
  const std::string props_ = "/props/~i1";
};

TEST_F(TimelineTest, OpensWithTheNewestMonthAndWritesTheVisibleSegments) {
  add_three_months();
  auto c = ctx();
  TimelineLayout timeline(c, {});
  EXPECT_EQ(timeline.content_width(), 1200u);
  EXPECT_EQ(timeline.row_height(), 250u);
  timeline.load(c, route_);
  EXPECT_EQ(timeline.sections(),
            (std::vector<Section>{{2019, 5, 60}, {2019, 4, 3}, {2018, 12, 1}}));
  // Estimates only: 15 rows of four for May, one row each for the others.
  EXPECT_EQ(timeline.section_heights(), (std::vector<std::uint64_t>{3930, 290, 290}));
  EXPECT_TRUE(recorded().empty());

  timeline.sync_state(c, route_);
  auto changes = recorded();
  // May's three days are three segments, newest first; the window (to 1536) holds two.
  ASSERT_NE(timeline.segments(0), nullptr);
  EXPECT_EQ(timeline.segments(0)->size(), 3u);
  EXPECT_EQ(timeline.visible(), (std::vector<SegmentKey>{{0, 0}, {0, 1}}));

  const json::Value head = last_merge(changes, props_, "scrollbar");
  const auto& anchors = *member(member(head, "scrollbar"), "anchors").if_array();
  ASSERT_EQ(anchors.size(), 3u);
  EXPECT_EQ(*member(anchors[0], "label").if_string(), "2019.5");
  EXPECT_EQ(*member(anchors[2], "section").if_string(), "2018");
  EXPECT_EQ(json::to_text(member(head, "zoom")), R"({"factor":50,"label":"250px"})");

  const json::Value pins = last_merge(changes, props_ + "/pins");
  EXPECT_EQ(size_of(pins), 40u);
  EXPECT_FALSE(member(pins, "~s160").is_null());  // the newest pin

  const json::Value window = last_merge(changes, props_, "segments");
  const auto& segments = *member(window, "segments").if_array();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(size_of(member(member(window, "cells"), "~s0-0")), 20u);
  EXPECT_EQ(size_of(member(member(window, "cells"), "~s0-1")), 20u);
  // The 12th at noon UTC is 14:00 in Berlin; the segment runs oldest to newest pin.
  EXPECT_EQ(*member(segments[0], "from").if_string(), "2019-05-12 14:00:00");
  EXPECT_EQ(*member(segments[0], "to").if_string(), "2019-05-12 14:00:19");
  EXPECT_EQ(number(member(segments[0], "top")), 98u);
  EXPECT_EQ(number(member(segments[0], "offset")), 0u);
  const std::uint64_t first_height = number(member(segments[0], "height"));
  EXPECT_EQ(number(member(segments[1], "top")), 98 + first_height);
  EXPECT_EQ(number(member(segments[1], "offset")), first_height);
  // Placed segments have their real heights; the third keeps its estimate (5 rows: 1330).
  const std::uint64_t second_height = number(member(segments[1], "height"));
  EXPECT_NE(first_height, 1330u);
  EXPECT_EQ(number(member(segments[0], "section-height")), first_height + second_height + 1330);
  EXPECT_EQ(number(member(window, "height")), timeline.total_height());
  EXPECT_EQ(timeline.total_height(), first_height + second_height + 1330 + 290 + 290);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().type, "dissoc");
  EXPECT_EQ(changes.back().path, props_ + "/scrollbar/scroll-to");

  // The second time the pins are not written again; the window is.
  timeline.sync_state(c, route_);
  changes = recorded();
  EXPECT_TRUE(last_merge(changes, props_ + "/pins").is_null());
  EXPECT_FALSE(last_merge(changes, props_, "segments").is_null());
  // A scroll inside the same window writes nothing.
  timeline.scroll(c, route_, 0, 10);
  EXPECT_TRUE(recorded().empty());
  // Another route writes every record again.
  Route other = route_;
  other.id = 2;
  timeline.sync_state(c, other);
  EXPECT_EQ(size_of(last_merge(recorded(), "/props/~i2/pins")), 40u);
}

TEST_F(TimelineTest, PlacesEveryPinOfASegmentInJustifiedRows) {
  // One day of 30 pins (more than a page of 20), a day of 5 squares, a tall and a sizeless pin.
  add_day(1, 1, 2020, 1, 10, 0, 0);
  add_day(2, 1, 2020, 2, 10, 100, 800);
  add_day(3, 5, 2020, 3, 10);
  add_day(10, 30, 2020, 4, 10);
  window_.width = 922;  // content 840
  window_.height = 20000;
  auto c = ctx();
  TimelineLayout timeline(window_, 0, {});  // row height 150
  timeline.load(c, route_);
  timeline.sync_state(c, route_);
  const auto& cells = timeline.cells();
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells.at({0, 0}).size(), 30u);
  // Five squares in one row of height 160 at 840: the segment is 200 high, and so its month.
  const auto& five = cells.at({1, 0});
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five.front(), (Cell{7, 0, 0, 160, 160}));
  EXPECT_EQ(five.back().x + five.back().w, 840u);
  EXPECT_EQ(timeline.section_heights()[1], 200u);
  // 100 x 800 is packed as 100 x 400; a pin without a size as a square.
  EXPECT_EQ(cells.at({2, 0}), (std::vector<Cell>{{2, 0, 0, 37, 150}}));
  EXPECT_EQ(cells.at({3, 0}), (std::vector<Cell>{{1, 0, 0, 150, 150}}));
}

TEST_F(TimelineTest, AWindowWithoutContentWidthPlacesNothingUntilResized) {
  add_day(1, 3, 2020, 1, 10);
  window_.width = 60;  // narrower than the 82 around the content
  auto c = ctx();
  TimelineLayout timeline(c, {});
  EXPECT_EQ(timeline.content_width(), 0u);
  timeline.load(c, route_);
  timeline.sync_state(c, route_);
  ASSERT_EQ(timeline.cells().size(), 1u);
  // Placed with no cells, the segment keeps its estimate: one pin a row.
  EXPECT_TRUE(timeline.cells().begin()->second.empty());
  EXPECT_EQ(timeline.section_heights(), (std::vector<std::uint64_t>{3 * 250 + 2 * 10 + 40}));
  recorded();
  window_.width = 1282;
  timeline.resize(c, route_);
  EXPECT_EQ(timeline.cells().begin()->second.size(), 3u);
  EXPECT_FALSE(last_merge(recorded(), props_, "cells").is_null());
}

TEST_F(TimelineTest, ScrollToJumpsToAPointOfAMonth) {
  auto opened = opened_three_months();
  TimelineLayout& timeline = *opened;
  auto c = ctx();

  timeline.scroll_to(c, route_, "section-2", 0.5f);
  auto changes = recorded();
  const auto& h = timeline.section_heights();
  const std::uint64_t expected = 98 + h[0] + h[1] + h[2] / 2;
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().type, "assoc");
  EXPECT_EQ(changes.back().path, props_ + "/scrollbar/scroll-to");
  EXPECT_EQ(number(changes.back().value), expected);
  EXPECT_EQ(timeline.scroll_y(), expected);

  for (const char* target : {"section", "section-1-2", "section-x", "section-"}) {
    timeline.scroll_to(c, route_, target, 0.5f);
    EXPECT_TRUE(recorded().empty()) << target;
  }
  for (float offset : {-0.1f, 1.5f, std::nanf("")}) {
    timeline.scroll_to(c, route_, "section-0", offset);
    EXPECT_TRUE(recorded().empty()) << offset;
  }
  timeline.scroll_to(c, route_, "x-9", 0.5f);
  changes = recorded();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(number(changes.back().value), 0u);
  timeline.scroll_to(c, route_, "section-1", 1.0f);
  EXPECT_EQ(timeline.scroll_y(), 98 + h[0] + h[1]);
}

TEST_F(TimelineTest, NeighboursSelectionAndIdsFollowListOrder) {
  add_three_months();
  auto c = ctx();
  TimelineLayout timeline(c, {});
  timeline.load(c, route_);
  EXPECT_TRUE(timeline.loaded_ids(c, route_).empty());
  timeline.sync_state(c, route_);
  recorded();

  // Newest pin: nothing before it.
  EXPECT_EQ(timeline.get_context(c, route_, 160), (PinNeighbours{std::nullopt, 159}));
  // Across the segments of a month, and into the month after (placed on the way).
  EXPECT_EQ(timeline.get_context(c, route_, 141), (PinNeighbours{142, 140}));
  EXPECT_EQ(timeline.get_context(c, route_, 140), (PinNeighbours{141, 139}));
  EXPECT_EQ(timeline.get_context(c, route_, 121), (PinNeighbours{122, 120}));
  EXPECT_EQ(timeline.get_context(c, route_, 101), (PinNeighbours{102, 13}));
  EXPECT_EQ(timeline.get_context(c, route_, 999), PinNeighbours{});
  EXPECT_TRUE(recorded().empty());

  EXPECT_EQ(timeline.selected(c, route_, {160, 159}), 158);
  // From the newest placed pin to the oldest, unplaced ones between included.
  const auto ids = timeline.loaded_ids(c, route_);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), 160);
  EXPECT_EQ(ids.back(), 11);
  EXPECT_EQ(ids.size(), 63u);
}

TEST_F(TimelineTest, ChangedPinsAreWrittenAgainOrTakenOut) {
  add_day(1, 4, 2021, 6, 1, 1000, 1000, 7);
  add_day(5, 4, 2021, 6, 2, 1000, 1000, 7);
  auto c = ctx();
  const Route board{3, RouteMatch{RouteMatch::PinsBoard{7}}, false};
  TimelineLayout timeline(c, {});
  timeline.load(c, board);
  timeline.sync_state(c, board);
  recorded();

  EXPECT_FALSE(timeline.delete_cell(c, board, 99));
  EXPECT_EQ(timeline.update_cell(c, board, 99), CellUpdate::Unchanged);
  EXPECT_TRUE(recorded().empty());

  // Still in the board: its record is written again.
  EXPECT_EQ(timeline.update_cell(c, board, 6), CellUpdate::Updated);
  auto changes = recorded();
  EXPECT_EQ(size_of(last_merge(changes, "/props/~i3/pins")), 1u);

  // Moved away: the segment is read again without it.
  sql("UPDATE pins SET board_id = 8 WHERE id = 6");
  EXPECT_EQ(timeline.update_cell(c, board, 6), CellUpdate::Removed);
  changes = recorded();
  const auto window = last_merge(changes, "/props/~i3", "cells");
  EXPECT_EQ(json::to_text(member(member(window, "cells"), "~s0-0")).find("\"6\""),
            std::string::npos);
  EXPECT_EQ(size_of(member(member(window, "cells"), "~s0-0")), 7u);

  EXPECT_TRUE(timeline.delete_cell(c, board, 5));
  EXPECT_EQ(timeline.cells().at({0, 0}).size(), 7u);  // read again: the pin is still stored
}

// A segment keeps its pins' records and whether they were all written: each change of a pin, of
// the route or of what was written must show in the next write.
TEST_F(TimelineTest, KeptRecordsFollowChangedPinsAndForgottenWrites) {
  auto opened = opened_three_months();
  TimelineLayout& timeline = *opened;
  auto c = ctx();
  const auto width_of = [&](const std::vector<testing::RecordedChange>& changes,
                            std::string_view key) {
    return number(member(member(last_merge(changes, props_ + "/pins"), key), "img_width"));
  };

  // A pin of a written segment changes: its new record goes out, and only it.
  sql("UPDATE pins SET img_width = 640 WHERE id = 150");
  EXPECT_EQ(timeline.update_cell(c, route_, 150), CellUpdate::Updated);
  auto changes = recorded();
  EXPECT_EQ(size_of(last_merge(changes, props_ + "/pins")), 1u);
  EXPECT_EQ(width_of(changes, "~s150"), 640u);
  timeline.sync_state(c, route_);
  EXPECT_TRUE(last_merge(recorded(), props_ + "/pins").is_null());

  // Written records forgotten: every visible pin goes out again, as it is now.
  sql("UPDATE pins SET img_width = 320 WHERE id = 149");
  timeline.clear_cache();
  timeline.sync_state(c, route_);
  changes = recorded();
  EXPECT_EQ(size_of(last_merge(changes, props_ + "/pins")), 40u);
  EXPECT_EQ(width_of(changes, "~s150"), 640u);
  EXPECT_EQ(width_of(changes, "~s160"), 1000u);

  // A removed pin's segment is read again: the record of a pin changed since goes out only when
  // the records are forgotten, and then as read.
  sql("UPDATE pins SET img_width = 480 WHERE id = 148");
  EXPECT_TRUE(timeline.delete_cell(c, route_, 160));
  EXPECT_TRUE(last_merge(recorded(), props_ + "/pins").is_null());
  timeline.clear_cache();
  timeline.sync_state(c, route_);
  changes = recorded();
  EXPECT_EQ(width_of(changes, "~s148"), 480u);
  EXPECT_EQ(width_of(changes, "~s149"), 320u);

  // After a resize places the segments again, a changed pin is written with its new record.
  window_.height = 700;
  timeline.resize(c, route_);
  recorded();
  sql("UPDATE pins SET img_width = 800 WHERE id = 130");
  EXPECT_EQ(timeline.update_cell(c, route_, 130), CellUpdate::Updated);
  changes = recorded();
  EXPECT_EQ(size_of(last_merge(changes, props_ + "/pins")), 1u);
  EXPECT_EQ(width_of(changes, "~s130"), 800u);
}

TEST_F(TimelineTest, ResizeAndZoomPlaceTheVisibleSegmentsAgain) {
  auto opened = opened_three_months();
  TimelineLayout& timeline = *opened;
  auto c = ctx();

  timeline.resize(c, route_);
  EXPECT_TRUE(recorded().empty());
  window_.height = 700;
  timeline.resize(c, route_);
  auto changes = recorded();
  EXPECT_EQ(timeline.view_height(), 636u);
  EXPECT_FALSE(last_merge(changes, props_, "cells").is_null());
  EXPECT_TRUE(last_merge(changes, props_ + "/pins").is_null());

  EXPECT_FALSE(timeline.set_zoom_factor(c, route_, 50));
  EXPECT_TRUE(recorded().empty());
  EXPECT_TRUE(timeline.set_zoom_factor(c, route_, 0));
  changes = recorded();
  EXPECT_EQ(json::to_text(member(last_merge(changes, props_, "zoom"), "zoom")),
            R"({"factor":0,"label":"150px"})");
  EXPECT_EQ(timeline.cells().at({0, 0}).front().h, timeline.cells().at({0, 0}).front().w);
  EXPECT_LE(timeline.cells().at({0, 0}).front().h, 180u);
  EXPECT_EQ(lib().config().get_layout().pin_cell_zoom_factor, 0u);

  timeline.clear_state(c, route_.id);
  changes = recorded();
  ASSERT_EQ(changes.size(), 6u);
  EXPECT_EQ(changes[0].path, props_ + "/pins");
  EXPECT_EQ(changes[5].path, props_ + "/zoom");
}

}  // namespace
}  // namespace tuvel_core::library::layout::timeline
