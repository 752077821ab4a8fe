// Pin lists on a real database file: scopes, paging by id, counts, and the months and day
// segments of the timeline in a zone with daylight saving time.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/store/pin_rows.h"
#include "library/store/time_zone.h"

namespace tuvel_library::testing {
namespace {

using models::Pin;
using store::Query;
using store::QueryBuilder;
using store::Section;

// Seeds pins through the base fixture's helpers and compares what the store returns with plain SQL
// or with lists worked out by hand. Each test gets a fresh instance, so rows and ids never carry
// over from one to the next.
class PinsListing : public PinsDb {
 protected:
  // Stored times are UTC, while months and segment starts are expected in this zone: one hour
  // ahead in winter, two in summer.
  ScopedTimeZone zone_{"Europe/Berlin"};

  // Pins 1..60 over the scopes: boards 5 and -1, none, local-only, synced, and members of the
  // pinned virtual board added at their own time.
  void mixed() {
    add_board(5);
    for (std::int64_t id = 1; id <= 60; ++id) {
      Pin pin = make_pin(id, std::nullopt);
      // Twelve ids fall in each case. Boards, local-only and synced pins are separate cases, so
      // "uncategorized" covers the last three (36 pins) and "not synced" covers cases 0, 1 and the
      // default (also 36).
      switch (id % 5) {
        case 0:
          pin.board_id = 5;
          break;
        case 1:
          pin.board_id = Pin::kDeletedBoard;
          break;
        case 2:
          pin.is_local = 1;
          break;
        case 3:
          pin.remote_id = 1000 + id;
          break;
        default:
          break;
      }
      add(pin);
      // Ids 4, 8, ... 60 give 15 members, three from each case above, so membership cuts across
      // the other scopes. Their added days cycle through 1 to 3 August and do not follow id order.
      if (id % 4 == 0) {
        exec("INSERT INTO vboard_pins (id, board_id, added_at) VALUES (" + std::to_string(id) +
             ", 0, '2019-08-0" + std::to_string(1 + id % 3) + " 12:00:00')");
      }
    }
  }

  // Reads the ids with a direct SQL statement, independent of the query code under test; an empty
  // `where` selects the whole table.
  std::vector<std::int64_t> expected(const std::string& where, bool reverse) {
    std::vector<std::int64_t> out;
    for (const auto& row :
         rows("SELECT id FROM pins " + where + " ORDER BY id " + (reverse ? "DESC" : "ASC"))) {
      out.push_back(std::stoll(row[0]));
    }
    return out;
  }

  // Every page of the query, each asking for the ids beyond the last one seen.
  std::vector<std::int64_t> walk(QueryBuilder builder) {
    std::vector<std::int64_t> out;
    std::optional<std::int64_t> offset;
    // The cap ends the walk if an offset is ever ignored and the same page keeps coming back; the
    // largest list here needs only ten reads, the last of them empty.
    for (int page = 0; page < 100; ++page) {
      // Copies the builder so that scope, limit and direction stay the same and only the offset
      // changes; the first page has none.
      auto pins = db().search_pins(QueryBuilder(builder).offset(offset).build());
      EXPECT_TRUE(pins) << pins.error().text();
      if (!pins || pins->empty()) break;
      for (const Pin& p : *pins) out.push_back(p.id);
      // The offset is exclusive and follows the direction: the next page starts below this id
      // newest first, above it oldest first.
      offset = pins->back().id;
    }
    return out;
  }
};

TEST_F(PinsListing, ScopesPagedByIdNeverRepeatOrSkip) {
  mixed();
  struct Case {
    const char* name;
    QueryBuilder builder;
    std::string where;
  } cases[] = {
      {"all", Query::builder(), ""},
      {"uncategorized", Query::builder().uncategorized(), "WHERE board_id IS NULL"},
      {"localized", Query::builder().localized(), "WHERE is_local = 1"},
      {"deleted", Query::builder().deleted(), "WHERE board_id = -1"},
      {"board", Query::builder().board(5), "WHERE board_id = 5"},
      {"pinned", Query::builder().pinned(),
       "WHERE id IN (SELECT id FROM vboard_pins WHERE board_id = 0)"},
      {"not synced", Query::builder().not_synced(), "WHERE remote_id IS NULL AND is_local = 0"},
  };
  for (Case& c : cases) {
    for (bool reverse : {true, false}) {
      const auto want = expected(c.where, reverse);
      ASSERT_FALSE(want.empty()) << c.name;
      // No scope's size is a multiple of 7, so each walk also crosses a short last page: 60 pins
      // make eight pages of 7 and one of 4.
      EXPECT_EQ(walk(QueryBuilder(c.builder).limit(7).reverse(reverse)), want)
          << c.name << (reverse ? " newest first" : " oldest first");
      EXPECT_EQ(*db().count_pins(c.builder.build()), static_cast<std::int64_t>(want.size()))
          << c.name;
    }
  }
  // Filters play no part in the database's answer.
  EXPECT_EQ(ids_of(*db().search_pins(Query::builder().keyword("cat").tag("x").build())),
            ids_of(*db().search_pins(Query::builder().build())));
}

TEST_F(PinsListing, FirstPagesAndOffsets) {
  for (std::int64_t id = 1; id <= 600; ++id) add(make_pin(id, std::nullopt));
  const auto first = ids_of(*db().search_pins(Query::builder().build()));
  // With no limit or direction set, a page holds 20 pins, newest first: 600 down to 581.
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first.front(), 600);
  EXPECT_EQ(first.back(), 581);
  const auto below = ids_of(*db().search_pins(Query::builder().offset(500).build()));
  EXPECT_EQ(below.front(), 499);
  // A limit of -1 lifts the page size altogether.
  EXPECT_EQ(db().search_pins(Query::builder().limit(-1).build())->size(), 600u);
  // Asks for three ids above 598, but only two exist, so the page comes back short.
  EXPECT_EQ(ids_of(*db().get_pins(3, 598, false)), (std::vector<std::int64_t>{599, 600}));
  EXPECT_EQ(ids_of(*db().get_pins(2, std::nullopt, true)), (std::vector<std::int64_t>{600, 599}));
}

TEST_F(PinsListing, IdRangesAndSizes) {
  mixed();
  const Query board = Query::builder().board(5).reverse(false).build();
  // The range includes its start and excludes its end: 10 is returned, 30 is not, and equal bounds
  // give nothing.
  EXPECT_EQ(*db().search_pin_ids(board, 10, 30), (std::vector<std::int64_t>{10, 15, 20, 25}));
  EXPECT_TRUE(db().search_pin_ids(board, 10, 10)->empty());
  EXPECT_EQ(*db().count_pins_length(board), 12 * 1000);
  // A scope without pins must total 0, not fail.
  EXPECT_EQ(*db().count_pins_length(Query::builder().board(6).build()), 0);
  EXPECT_EQ(*db().count_pins_length(Query::builder().pinned().build()), 15 * 1000);
}

TEST_F(PinsListing, PinnedWindowsFollowTheMembershipTime) {
  mixed();
  // The pins were created in July and added to the virtual board in August.
  const Query july = Query::builder().pinned().section(Section{2019, 7, 0}).build();
  EXPECT_TRUE(db().search_pins(july)->empty());
  const Query august = Query::builder().pinned().section(Section{2019, 8, 0}).offset(50).build();
  const auto ids = ids_of(*db().search_pins(august));
  // Members below 50 in id order, although they were added on different days: 48 on the 1st, 44 on
  // the 3rd, 40 on the 2nd.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{48, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4}));
  // The count is that of the whole scope, whatever the window or offset.
  EXPECT_EQ(*db().count_pins(august), 15);

  auto sections = db().load_pin_sections(Query::builder().pinned().build());
  ASSERT_TRUE(sections) << sections.error().text();
  EXPECT_EQ(*sections, (std::vector<Section>{{2019, 8, 15}}));
  auto segments = db().load_pin_segments(Query::builder().pinned().build(), Section{2019, 8, 0});
  ASSERT_TRUE(segments) << segments.error().text();
  // Three days with 15 members between them come back as one segment, starting at the earliest
  // added time, 12:00 UTC shown as 14:00.
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ(models::datetime_text::format(segments->front().first), "2019-08-01 14:00:00");
  EXPECT_EQ(segments->front().count, 15u);
}

TEST_F(PinsListing, MonthsAreLocalMonthsAndTheirWindowsFindTheirPins) {
  EXPECT_TRUE(db().load_pin_sections(Query::builder().build())->empty());
  // Each pin lies within two hours of a local month boundary, on either side of a change
  // between summer and winter time.
  const char* times[] = {"2019-02-28 22:30:00", "2019-02-28 23:30:00", "2019-03-31 21:30:00",
                         "2019-03-31 22:30:00", "2019-10-31 22:30:00", "2019-10-31 23:30:00",
                         "2018-12-31 23:30:00"};
  std::int64_t id = 1;
  for (const char* t : times) add(make_pin(id++, std::nullopt, t));

  auto sections = db().load_pin_sections(Query::builder().build());
  ASSERT_TRUE(sections) << sections.error().text();
  // For example, 22:30 UTC on 31 March is already 00:30 on 1 April in summer time, while the same
  // hour on 31 October is still 23:30 that day in winter time. The 2018 pin opens January 2019 and
  // comes first, though inserted last.
  EXPECT_EQ(
      *sections,
      (std::vector<Section>{
          {2019, 1, 1}, {2019, 2, 1}, {2019, 3, 2}, {2019, 4, 1}, {2019, 10, 1}, {2019, 11, 1}}));
  // A month's count must agree with three separate reads of its window: the page, the id range and
  // the sum of its segments.
  for (const Section& s : *sections) {
    const Query q = Query::builder().section(s).limit(-1).build();
    EXPECT_EQ(db().search_pins(q)->size(), s.count) << s.debug();
    EXPECT_EQ(db().search_pin_ids(q, 0, 100)->size(), s.count) << s.debug();
    std::uint32_t in_segments = 0;
    auto segments = db().load_pin_segments(Query::builder().build(), s);
    ASSERT_TRUE(segments) << segments.error().text();
    for (const auto& seg : *segments) in_segments += seg.count;
    EXPECT_EQ(in_segments, s.count) << s.debug();
  }
  // A month without pins gives an empty list, not an error.
  EXPECT_TRUE(db().load_pin_segments(Query::builder().build(), Section{2019, 6, 0})->empty());
}

TEST_F(PinsListing, SegmentWindowsReadTheirCounts) {
  // A busy day of July: bursts of pins in one second, including one across the 200th pin.
  std::vector<Pin> pins;
  std::int64_t id = 1;
  // `id` is captured by reference, so ids run on across bursts; the last burst has the highest ids
  // but the earliest times.
  auto burst = [&](const std::string& when, int n) {
    for (int i = 0; i < n; ++i) pins.push_back(make_pin(id++, 5, when));
  };
  for (int i = 0; i < 195; ++i) {
    burst(fmt::format("2019-07-03 08:{:02}:{:02}", i / 60, i % 60), 1);
  }
  // These are the 196th to 207th pins inserted, and the 198th to 209th by time, so the 200th falls
  // inside this second either way.
  burst("2019-07-03 09:00:00", 12);
  for (int i = 0; i < 230; ++i) burst(fmt::format("2019-07-03 10:{:02}:{:02}", i / 60, i % 60), 1);
  burst("2019-07-09 23:30:00", 3);  // already the 10th in local time
  burst("2019-06-30 22:30:00", 2);  // already July in local time
  ASSERT_TRUE(db().insert_pins(pins));

  const Query board = Query::builder().board(5).build();
  auto segments = db().load_pin_segments(board, Section{2019, 7, 0});
  ASSERT_TRUE(segments) << segments.error().text();
  std::uint32_t total = 0;
  for (const store::Segment& seg : *segments) {
    const Query q = Query::builder().board(5).segment(seg).limit(-1).build();
    // A segment is read back by its times, so pins sharing a second must not be split between two
    // segments, or the windows would not match the counts.
    EXPECT_EQ(db().search_pins(q)->size(), seg.count) << seg.debug();
    total += seg.count;
  }
  // Together with the check per segment, this shows that the segments cover all 442 pins of the
  // month with none counted twice.
  EXPECT_EQ(total, pins.size());
  ASSERT_GE(segments->size(), 4u);
  EXPECT_EQ(models::datetime_text::format(segments->front().first), "2019-07-01 00:30:00");
  EXPECT_EQ(models::datetime_text::format(segments->back().first), "2019-07-10 01:30:00");
}

TEST_F(PinsListing, UnmarkDownloadedMasters) {
  for (int i = 1; i <= 3; ++i) {
    Pin pin = make_pin(i, std::nullopt, "2019-07-01 10:00:00");
    pin.file_name = "same.jpg";
    // Three pins share name and time and differ only in location: 0, 1 and 2.
    pin.file_location = static_cast<models::FileLocation>(i - 1);
    add(pin);
  }
  ASSERT_TRUE(db().unmark_download_pins_with("same.jpg", at("2019-07-01 10:00:00")));
  // No pin has this time, one second later; the call must still succeed.
  ASSERT_TRUE(db().unmark_download_pins_with("same.jpg", at("2019-07-01 10:00:01")));
  // Only the pin at location 1 moves, to 2; the other two keep theirs.
  EXPECT_EQ(rows("SELECT file_location FROM pins ORDER BY id"), (Rows{{"0"}, {"2"}, {"2"}}));
}

}  // namespace
}  // namespace tuvel_library::testing
