// Counts and month sections read from the pins per day: after every kind of write, from a second
// handle, across time zones, with created_at texts that no text comparison places, and on files
// whose counts are missing or out of step.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "library/schema/create.h"
#include "library/schema/pin_days.h"
#include "library/store/pin_rows.h"
#include "library/store/reference_reads.h"
#include "library/store/time_zone.h"

namespace tuvel_library::testing {
namespace {

using models::Pin;
using store::Connection;
using store::Database;
using store::Query;
using store::Scope;

class PinsCounted : public PinsDb {
 protected:
  ScopedTimeZone zone_{"Europe/Berlin"};

  // Pins 1..n over every list, created around the starts of local months of 2019 (summer and
  // winter time) with runs of equal times; every fourth one pinned.
  void mixed(int n) {
    add_board(5, 500);
    add_board(6, 600, 3);
    std::vector<Pin> pins;
    for (int id = 1; id <= n; ++id) {
      const int month = 1 + id % 12;
      const int hour = 20 + id % 4;  // 20:00 to 23:59 UTC on the last day of the month before
      Pin pin = make_pin(id, std::nullopt,
                         fmt::format("2019-{:02}-01 00:00:00", month == 1 ? 12 : month));
      pin.created_at = *models::Timestamp::from_unix(pin.created_at.unix_seconds() -
                                                    (24 - hour) * 3600 + (id % 7) * 600);
      switch (id % 6) {
        case 0: pin.board_id = 5; break;
        case 1: pin.board_id = 6; break;
        case 2: pin.board_id = Pin::kDeletedBoard; break;
        case 3: pin.is_local = 1; break;
        case 4: pin.remote_id = 10'000 + id; break;
        default: break;
      }
      pins.push_back(pin);
    }
    ASSERT_TRUE(db().insert_pins(pins));
    for (int id = 4; id <= n; id += 4) {
      exec(fmt::format("INSERT INTO vboard_pins (id, board_id, added_at) VALUES ({}, 0, "
                       "'2019-0{}-01 12:00:00')",
                       id, 1 + id % 9));
    }
  }
};

TEST_F(PinsCounted, EveryWriteKeepsCountsAndMonthsRight) {
  mixed(120);
  ASSERT_TRUE(db().enable_triggers());  // the change log's triggers beside the counts' own
  expect_counts_and_months_match(db(), "after the insert");
  auto worker = Database::open((dir_ / "database/tuvel.db").string(), false,
                               {.node = Flake::kWorkerNode, .key_dir = dir_ / "config"});
  ASSERT_TRUE(worker) << worker.error().text();

  struct Edit {
    const char* name;
    std::function<bool(Database&)> run;
  };
  const std::vector<std::int64_t> some = {7, 8, 9, 10, 11, 12, 500};
  const Edit edits[] = {
      {"create in a board", [](Database& d) { return d.create_pin(make_pin(1001, 5)).has_value(); }},
      {"create twice (fails, rolls back)",
       [](Database& d) { return !d.create_pin(make_pin(1001, 6)).has_value(); }},
      {"move to a board", [](Database& d) { return d.update_pin_board(2, 5).has_value(); }},
      {"move to the deleted pins", [](Database& d) { return d.update_pin_board(6, -1).has_value(); }},
      {"move many", [&](Database& d) { return d.update_pins_board(some, 6).has_value(); }},
      {"out of every board",
       [](Database& d) {
         return d.update_pin_basic(1, std::nullopt, std::nullopt, "l", "t", std::nullopt)
             .has_value();
       }},
      {"local on", [](Database& d) { return d.localize_pin(5, true).has_value(); }},
      {"local off", [](Database& d) { return d.localize_pin(3, false).has_value(); }},
      {"stored on the service",
       [](Database& d) {
         models::UpdatePin changes;
         changes.remote_id = 77'777;
         return d.update_pin(13, changes).has_value();
       }},
      {"board's service id onto its pins",
       [](Database& d) { return d.update_pin_remote_board_id(5, 555).has_value(); }},
      {"delete one", [](Database& d) { return d.delete_pin(17).has_value(); }},
      {"delete many", [](Database& d) {
         const std::int64_t ids[] = {18, 19, 20, 404};
         return d.delete_pins(ids).has_value();
       }},
      {"board deleted, pins kept", [](Database& d) { return d.delete_board(6, true).has_value(); }},
      {"board deleted with its pins",
       [](Database& d) { return d.delete_board(5, false).has_value(); }},
      {"new times and ids by hand",
       [](Database& d) {
         return d.with_conn([](Connection& c) {
           return c.batch("UPDATE pins SET created_at = '2020-02-29 23:30:00' WHERE id % 5 = 0;"
                          "UPDATE pins SET id = id + 100000 WHERE id % 7 = 0 AND id % 4 <> 0;"
                          "UPDATE pins SET remote_id = NULL WHERE id % 3 = 0;");
         }).has_value();
       }},
      {"bulk insert", [](Database& d) {
         std::vector<Pin> pins;
         for (int id = 2000; id < 2040; ++id) pins.push_back(make_pin(id, id % 2 ? 99 : -1));
         return d.insert_pins(pins).has_value();
       }},
  };
  for (const Edit& e : edits) {
    // Alternate the handles: the worker's writes go through the same triggers.
    Database& by = (&e - edits) % 2 ? *worker : db();
    ASSERT_TRUE(e.run(by)) << e.name;
    expect_counts_and_months_match(db(), e.name);
  }
}

TEST_F(PinsCounted, MonthsAreTheMonthCountsInEveryZone) {
  // Pins on every hour and half hour around the starts of months, from 1968 to 2041 (SQLite
  // reads years outside 1971..2037 with the offset of 2000), and on the DST changes of the zones
  // below; written once, read in each zone.
  std::vector<Pin> pins;
  std::int64_t id = 1;
  std::mt19937 rng(7);
  for (int year : {1968, 1970, 1971, 1999, 2011, 2017, 2019, 2024, 2037, 2038, 2041}) {
    for (int month = 1; month <= 12; ++month) {
      const auto start = models::Timestamp::from_civil(year, month, 1, 0, 0, 0)->unix_seconds();
      for (int half_hours = -30; half_hours <= 30; half_hours += 1 + static_cast<int>(rng() % 3)) {
        Pin pin = make_pin(id, id % 3 ? std::optional<std::int64_t>(5) : std::nullopt);
        ++id;
        pin.created_at = *models::Timestamp::from_unix(start + half_hours * 1800 +
                                                      (rng() % 2 ? 0 : -1));
        pins.push_back(pin);
      }
    }
  }
  // Equal times and fractions just before a month starts in Berlin.
  for (const char* t : {"2019-03-31 21:59:59.999", "2019-03-31 22:00:00", "2019-03-31 22:00:00",
                        "2019-10-31 22:59:59.5", "2019-10-31 23:00:00.25"}) {
    pins.push_back(make_pin(id++, 5, t));
  }
  ASSERT_TRUE(db().insert_pins(pins));

  for (const char* zone : {"Europe/Berlin", "UTC", "America/Asuncion", "America/Sao_Paulo",
                           "Asia/Kolkata", "Asia/Kathmandu", "America/St_Johns",
                           "Australia/Lord_Howe", "Pacific/Apia", "Pacific/Kiritimati"}) {
    ScopedTimeZone in(zone);
    expect_counts_and_months_match(db(), zone);
  }
}

TEST_F(PinsCounted, CreatedAtTextsThatNoComparisonPlaces) {
  mixed(30);
  // Another text form, a Julian day number, a fraction that rounds into the next second, and a
  // zone suffix: the month count reads each, text comparisons would not.
  const char* odd[] = {"2019-03-31T23:30:00", "2458574.5", "2019-04-30 21:59:59.9996",
                       "2019-05-31 23:30:00+02:00"};
  for (std::size_t i = 0; i < std::size(odd); ++i) {
    exec(fmt::format("UPDATE pins SET created_at = '{}' WHERE id = {}", odd[i], 6 * i + 1));
    // Pins 1, 7, 13 and 19 lie on board 6 and are not synced.
    expect_counts_and_months_match(db(), odd[i], [](const Scope& s) {
      return s.kind == Scope::Kind::All || s.kind == Scope::Kind::NotSynced ||
             (s.kind == Scope::Kind::InBoard && s.id == 6);
    });
  }
  exec("UPDATE pins SET created_at = '2019-06-01 10:00:00' WHERE id IN (1, 7, 13, 19)");
  expect_counts_and_months_match(db(), "all placed again");
  EXPECT_EQ(value("SELECT COUNT(*) FROM pin_days WHERE day = ''"), "0");
}

TEST_F(PinsCounted, AFileWithoutCountsOrWithStaleOnesIsCountedAgain) {
  mixed(60);
  const std::string file = (dir_ / "database/tuvel.db").string();
  const auto reopen = [&](const std::string& change) {
    db_.reset();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, change.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << change;
    sqlite3_close(raw);
    auto again = Database::open(file, false, {.key_dir = dir_ / "config"});
    ASSERT_TRUE(again) << again.error().text();
    db_.emplace(std::move(*again));
  };
  const std::string cases[] = {
      // A file of a build without the counts.
      "DROP TABLE pin_days; DROP TRIGGER pin_days_after_insert; DROP TRIGGER "
      "pin_days_after_delete; DROP TRIGGER pin_days_after_update;",
      // One trigger lost, and writes made without it.
      "DROP TRIGGER pin_days_after_delete; DELETE FROM pins WHERE id % 4 = 1;",
      // A REPLACE deletes the row it replaces without the delete triggers.
      "REPLACE INTO pins (id, board_id, media_type, file_name, file_length, img_type, img_width, "
      "img_height, created_at) VALUES (6, NULL, 0, 'r.jpg', 1, 'jpeg', 1, 1, "
      "'2018-05-05 05:05:05');",
      // A trigger of another build that counts nothing yet.
      "DROP TRIGGER pin_days_after_delete; CREATE TRIGGER pin_days_after_delete AFTER DELETE ON "
      "pins BEGIN SELECT 1; END;",
  };
  std::int64_t next_deleted = 40;
  for (const std::string& change : cases) {
    reopen(change);
    expect_counts_and_months_match(db(), change.c_str());
    EXPECT_EQ(value("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'pin_days%'"), "4");
    // The triggers found or made keep counting.
    ASSERT_TRUE(db().delete_pin(next_deleted++));
    expect_counts_and_months_match(db(), (change + ", then a deletion").c_str());
  }
}

// The update trigger as the build before moves had statements of their own made it: every change
// through every list, no statement guarded.
std::string previous_update_trigger() {
  std::string sql = schema::pin_days::create_statements()[3];
  const std::string others =
      "NOT (old.is_local IS new.is_local AND (old.remote_id IS NULL) = (new.remote_id IS NULL) "
      "AND old.created_at IS new.created_at)";
  const std::size_t body = sql.find("BEGIN") + 5;
  const std::size_t every_list =
      sql.find("\n  INSERT INTO pin_days (scope, board, day, pins) SELECT scope, board, day,");
  if (every_list == std::string::npos) return sql;
  sql.erase(body, every_list - body);
  const auto replace_all = [&](const std::string& from, const std::string& to) {
    for (std::size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at)) {
      sql.replace(at, from.size(), to);
      at += to.size();
    }
  };
  replace_all("WHERE " + others + " ON CONFLICT", "WHERE true ON CONFLICT");
  replace_all("WHERE " + others + " AND ", "WHERE ");
  return sql;
}

TEST_F(PinsCounted, AFileWithThePreviousUpdateTriggerGetsTheCurrentOneAndKeepsItsCounts) {
  mixed(60);
  const std::string current = schema::pin_days::create_statements()[3];
  const std::string previous = previous_update_trigger();
  ASSERT_NE(previous, current);
  // Writes that the previous trigger counted: moves, and changes of the other counted columns.
  exec("DROP TRIGGER pin_days_after_update; " + previous);
  exec("UPDATE pins SET board_id = 5 WHERE id % 5 = 0; UPDATE pins SET board_id = NULL WHERE "
       "id % 9 = 0; UPDATE pins SET is_local = 1 - is_local WHERE id % 7 = 0;");
  expect_counts_and_months_match(db(), "under the previous trigger");
  const std::string all_counts = "SELECT scope, board, day, pins FROM pin_days ORDER BY 1, 2, 3";
  const Rows counted = rows(all_counts);

  const std::string file = (dir_ / "database/tuvel.db").string();
  db_.reset();
  auto again = Database::open(file, false, {.key_dir = dir_ / "config"});
  ASSERT_TRUE(again) << again.error().text();
  db_.emplace(std::move(*again));
  EXPECT_EQ(value("SELECT sql FROM sqlite_master WHERE name = 'pin_days_after_update'"),
            schema::pin_days::stored_form(current));
  EXPECT_EQ(rows(all_counts), counted);

  // The trigger made on opening counts moves and the other changes.
  const std::int64_t moved[] = {1, 2, 3, 4, 5, 9};
  ASSERT_TRUE(db().update_pins_board(moved, 6));
  expect_counts_and_months_match(db(), "moved after the upgrade");
  exec("UPDATE pins SET is_local = 1 - is_local, board_id = 5 WHERE id % 4 = 0");
  expect_counts_and_months_match(db(), "changed after the upgrade");
}

TEST(PinsCountedFile, AFileWithoutPinsTableOpensAndCountsNothing) {
  // Nothing to count where there are no pins: the statements answer.
  TempDir dir;
  const auto file = dir / "tuvel.db";
  {
    auto conn = store::Connection::open(file.string());
    ASSERT_TRUE(conn->batch(schema::schema_sql_v1() + "DROP TABLE vboard_pins; DROP TABLE pins;"));
  }
  auto db = Database::open(file.string(), false, {.key_dir = dir / "config"});
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(db->with_conn([](Connection& c) {
    return sql_rows(c, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'pin_days%'");
  }),
            (Rows{{"0"}}));
  EXPECT_FALSE(db->count_pins(Query::builder().build()));  // no such table, as the statement says
}

}  // namespace
}  // namespace tuvel_library::testing
