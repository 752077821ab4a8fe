// Pages with a month or day window, pages of the pinned virtual board and the times of a month,
// as the access layer reads them, against their statements run as they stand: a library whose ids
// do not follow creation time, with runs of equal times and pins on both sides of month starts
// and daylight-saving changes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "library/store/pin_plans.h"
#include "library/store/pin_rows.h"
#include "library/store/pin_statements.h"
#include "library/store/reference_reads.h"
#include "library/store/time_zone.h"

namespace tuvel_library::testing {
namespace {

using models::Pin;
using store::Query;
using store::QueryBuilder;
using store::Section;

class PinsWindows : public PinsDb {
 protected:
  ScopedTimeZone zone_{"Europe/Berlin"};

  void SetUp() override {
    add_board(5);
    add_board(6);
    std::mt19937_64 rng(11);
    std::set<std::int64_t> taken;
    const std::int64_t year_start =
        models::Timestamp::from_civil(2019, 1, 1, 0, 0, 0)->unix_seconds();
    std::vector<Pin> pins;
    while (pins.size() < 1500) {
      // Ids in no relation to the times: the order a first import happens to make.
      const std::int64_t id = 1 + static_cast<std::int64_t>(rng() % 1'000'000);
      if (!taken.insert(id).second) continue;
      std::int64_t at = year_start + static_cast<std::int64_t>(rng() % (365 * 86400));
      if (rng() % 4 == 0) at = march_end_ + static_cast<std::int64_t>(rng() % 7200) - 3600;
      if (rng() % 8 == 0) at = burst_;  // one second shared by many pins
      Pin pin = make_pin(id, std::nullopt);
      pin.created_at = *models::Timestamp::from_unix(at);
      switch (rng() % 7) {
        case 0: pin.board_id = 5; break;
        case 1: pin.board_id = 6; break;
        case 2: pin.board_id = Pin::kDeletedBoard; break;
        case 3: pin.is_local = 1; break;
        case 4: pin.remote_id = id + 7; break;
        case 5: pin.board_id = 5; pin.remote_id = id + 7; break;
        default: break;
      }
      pins.push_back(pin);
    }
    ASSERT_TRUE(db().insert_pins(pins));
    for (std::size_t i = 0; i < pins.size(); i += 3) {
      exec(fmt::format("INSERT INTO vboard_pins (id, board_id, added_at) VALUES ({}, 0, '{}')",
                       pins[i].id, models::datetime_text::format(pins[(i * 7) % pins.size()]
                                                                     .created_at)));
    }
    for (std::size_t i = 0; i < pins.size(); i += 97) middle_ids_.push_back(pins[i].id);
  }

  // Local 2019-04-01 00:00 lies at 2019-03-31 22:00 UTC.
  const std::int64_t march_end_ =
      models::Timestamp::from_civil(2019, 3, 31, 22, 0, 0)->unix_seconds();
  const std::int64_t burst_ = models::Timestamp::from_civil(2019, 7, 3, 8, 0, 0)->unix_seconds();
  std::vector<std::int64_t> middle_ids_;
};

TEST_F(PinsWindows, WindowedAndPinnedPagesAreTheStatementsPages) {
  std::vector<store::Scope> scopes = every_scope();
  std::vector<std::pair<std::string, QueryBuilder>> windows;
  for (unsigned month : {1u, 3u, 4u, 7u, 10u, 12u}) {
    windows.push_back({fmt::format("month {}", month),
                       QueryBuilder().section(Section{2019, month, 0})});
  }
  windows.push_back({"no window", QueryBuilder()});
  for (const store::Scope& scope : scopes) {
    // The day segments of the scope's busiest months are windows too.
    for (unsigned month : {3u, 7u}) {
      auto segments = db().load_pin_segments(scope_query(scope), Section{2019, month, 0});
      ASSERT_TRUE(segments) << segments.error().text();
      for (std::size_t i = 0; i < segments->size(); i += 3) {
        windows.push_back({fmt::format("segment {} of month {}", i, month),
                           QueryBuilder().segment((*segments)[i])});
      }
    }
  }
  for (const store::Scope& scope : scopes) {
    for (const auto& [name, window] : windows) {
      for (const bool reverse : {true, false}) {
        for (const std::optional<std::int64_t>& offset :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(middle_ids_[3]),
              std::optional<std::int64_t>(middle_ids_[9])}) {
          for (const std::int32_t limit : {20, -1}) {
            Query q = QueryBuilder(window).offset(offset).reverse(reverse).limit(limit).build();
            q.scope = scope;
            std::expected<std::vector<Pin>, error::Error> pins;
            bool walked = false;
            {
              StatementLog log(db());
              pins = db().search_pins(q);
              for (const std::string& sql : log.statements()) {
                walked = walked || sql.find(", 1, 10) = ?") != std::string::npos;
              }
            }
            ASSERT_TRUE(pins) << pins.error().text();
            const auto expected = reference_ids(db(), store::pin_sql::search(q));
            EXPECT_EQ(ids_of(*pins), expected)
                << "scope " << static_cast<int>(scope.kind) << " " << scope.id << ", " << name
                << (reverse ? ", newest first" : ", oldest first") << ", offset "
                << offset.value_or(0) << ", limit " << limit;
            // The lists of all pins and of boards walk the window's days (a list without pins
            // there has none to walk; one day of it may hold all the page).
            if (store::pin_plans::walked_list(q) && !expected.empty()) {
              EXPECT_TRUE(walked) << static_cast<int>(scope.kind) << " " << scope.id << ", "
                                  << name;
            }
          }
        }
      }
    }
  }
}

// The timeline's segment reads take a pin's cell columns alone (file_url only where the master
// lies outside the library): every cell is the one the whole pin makes, in the page's order.
TEST_F(PinsWindows, CellPinsMakeTheCellsOfTheWholePins) {
  exec("UPDATE pins SET file_location = id % 3, file_url = CASE WHEN id % 5 > 0 THEN "
       "'/elsewhere/' || id || '.png' END, file_bucket = CASE WHEN id % 2 = 0 THEN 'bucket' END, "
       "file_key = CASE WHEN id % 7 > 0 THEN 'key' || id END, img_palette = CASE WHEN id % 4 > 0 "
       "THEN (id % 16777216) || ',255' END, img_type = 'jpeg', img_width = id % 900, "
       "img_height = id % 700, img_frames = 1 + id % 2, status = id % 4, is_private = id % 2");
  const models::FilePlaces places{"/masters", "img.example"};
  const auto cells = [&](const std::vector<Pin>& pins) {
    std::vector<models::PinCell> out;
    for (const Pin& pin : pins) out.push_back(pin.as_cell(places));
    return out;
  };
  std::size_t local = 0;
  for (const store::Scope& scope : every_scope()) {
    std::vector<std::pair<std::string, QueryBuilder>> windows = {
        {"month 3", QueryBuilder().section(Section{2019, 3, 0})}, {"no window", QueryBuilder()}};
    for (unsigned month : {3u, 4u, 7u}) {
      auto segments = db().load_pin_segments(scope_query(scope), Section{2019, month, 0});
      ASSERT_TRUE(segments) << segments.error().text();
      for (std::size_t i = 0; i < segments->size(); i += 2) {
        windows.push_back({fmt::format("segment {} of month {}", i, month),
                           QueryBuilder().segment((*segments)[i])});
      }
    }
    for (const auto& [name, window] : windows) {
      for (const bool reverse : {true, false}) {
        for (const std::optional<std::int64_t>& offset :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(middle_ids_[6])}) {
          for (const std::int32_t limit : {7, 20, -1}) {
            Query q = QueryBuilder(window).offset(offset).reverse(reverse).limit(limit).build();
            q.scope = scope;
            auto whole = db().search_pins(q);
            auto read = db().search_cell_pins(q);
            ASSERT_TRUE(whole) << whole.error().text();
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(cells(*read), cells(*whole))
                << "scope " << static_cast<int>(scope.kind) << " " << scope.id << ", " << name
                << (reverse ? ", newest first" : ", oldest first") << ", offset "
                << offset.value_or(0) << ", limit " << limit;
            for (const Pin& pin : *whole) local += pin.file_location == models::FileLocation::Local;
          }
        }
      }
    }
  }
  EXPECT_GT(local, 0u);
}

TEST_F(PinsWindows, PagesStayTheStatementsWhereDaysMoveOrNoDayPlacesATime) {
  const auto expect_pages_match = [&](const char* when) {
    for (const store::Scope& scope : every_scope()) {
      for (unsigned month : {3u, 4u, 7u}) {
        for (const std::optional<std::int64_t>& offset :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(middle_ids_[5])}) {
          Query q = QueryBuilder().section(Section{2019, month, 0}).offset(offset).build();
          q.scope = scope;
          auto pins = db().search_pins(q);
          ASSERT_TRUE(pins) << pins.error().text();
          EXPECT_EQ(ids_of(*pins), reference_ids(db(), store::pin_sql::search(q)))
              << when << ", scope " << static_cast<int>(scope.kind) << " " << scope.id
              << ", month " << month << ", offset " << offset.value_or(0);
        }
      }
    }
  };
  // Pins change days, lists and ids; the burst's second moves to the first local second of
  // April (the last UTC day of March).
  exec(fmt::format("UPDATE pins SET created_at = '2019-03-31 22:00:00' WHERE created_at = '{}'",
                   models::datetime_text::format(*models::Timestamp::from_unix(burst_))));
  exec("UPDATE pins SET board_id = 6 WHERE id % 5 = 0; UPDATE pins SET id = id + 2000000 "
       "WHERE id % 7 = 0 AND id NOT IN (SELECT id FROM vboard_pins)");
  expect_pages_match("after the edits");
  // Texts whose first characters are no day of theirs: the lists that hold them read the window
  // whole, the others still walk.
  exec("UPDATE pins SET created_at = '2019-04-01T01:00:00' WHERE id IN (SELECT id FROM pins "
       "WHERE board_id = 5 ORDER BY id LIMIT 3)");
  exec("UPDATE pins SET created_at = 2019.25 WHERE id IN (SELECT id FROM pins WHERE board_id = 5 "
       "ORDER BY id DESC LIMIT 2)");
  expect_pages_match("with texts no day places");
}

TEST_F(PinsWindows, MonthTimesAreTheStatementsTimes) {
  for (const store::Scope& scope : every_scope()) {
    for (unsigned month = 1; month <= 12; ++month) {
      const Section section{2019, month, 0};
      auto segments = db().load_pin_segments(scope_query(scope), section);
      ASSERT_TRUE(segments) << segments.error().text();
      EXPECT_EQ(*segments, store::cut_segments(reference_times(
                               db(), store::pin_sql::segment_times(scope, section))))
          << "scope " << static_cast<int>(scope.kind) << " " << scope.id << ", month " << month;
    }
  }
}

// A window's page longer than the bound values one statement takes: pins of one day in an id
// order unrelated to their times, read whole, cut, from an offset, in both orders.
TEST_F(PinsDb, WalkedPagesLongerThanOneStatementsValuesAreTheStatementsPages) {
  ScopedTimeZone zone{"Europe/Berlin"};
  add_board(5);
  std::mt19937_64 rng(5);
  std::set<std::int64_t> taken;
  std::vector<Pin> pins;
  while (pins.size() < 2300) {
    const std::int64_t id = 1 + static_cast<std::int64_t>(rng() % 10'000'000);
    if (!taken.insert(id).second) continue;
    Pin pin = make_pin(id, rng() % 3 == 0 ? std::optional<std::int64_t>(5) : std::nullopt,
                       fmt::format("2019-07-03 {:02}:{:02}:{:02}", 6 + rng() % 12, rng() % 60,
                                   rng() % 60));
    pins.push_back(pin);
  }
  ASSERT_TRUE(db().insert_pins(pins));
  const std::int64_t middle = *std::next(taken.begin(), 1000);
  const store::Segment day{at("2019-07-03 00:00:00"), at("2019-07-03 23:59:59"),
                           at("2019-07-04 00:00:00"), 2300};
  for (const store::Scope& scope : every_scope()) {
    for (const bool reverse : {true, false}) {
      for (const std::int32_t limit : {2300, 2100, 1000, 999, 7}) {
        for (const std::optional<std::int64_t>& offset :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(middle)}) {
          Query q = QueryBuilder().segment(day).offset(offset).reverse(reverse).limit(limit).build();
          q.scope = scope;
          auto read = db().search_pins(q);
          ASSERT_TRUE(read) << read.error().text();
          EXPECT_EQ(ids_of(*read), reference_ids(db(), store::pin_sql::search(q)))
              << "scope " << static_cast<int>(scope.kind) << " " << scope.id
              << (reverse ? ", newest first" : ", oldest first") << ", limit " << limit
              << ", offset " << offset.value_or(0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tuvel_library::testing
