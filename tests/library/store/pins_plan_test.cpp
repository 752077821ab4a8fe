// How SQLite runs the browsing reads on a library opened by `Database::open`: a first page walks an
// index in id order and stops after the page, whatever the library's size, a window's page walks
// each of its days in id order, the timeline's other reads take only the entries of their window,
// and counts read the list's days. (Without statistics the planner's choice does not depend on how
// many rows there are, so a small file shows the plan a big one gets.)

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/schema/indexes.h"
#include "library/store/library_db.h"
#include "library/store/pin_plans.h"
#include "library/store/pin_query.h"
#include "library/store/pin_statements.h"

namespace tuvel_library::store {
namespace {

class PinsPlan : public testing::LibraryDb {
 protected:
  std::vector<std::string> plan(const Statement& stmt) {
    Statement explain = stmt;
    explain.sql = "EXPLAIN QUERY PLAN " + stmt.sql;
    explain.cacheable = false;
    auto lines = db().with_conn([&](Connection& c) {
      return c.query(explain, [](Row& r) { return std::string(r.cell(3).text()); });
    });
    EXPECT_TRUE(lines) << lines.error().text();
    return lines.value_or(std::vector<std::string>{});
  }
};

// A whole-table read: a SCAN with no index, or a sort of everything the scope holds.
bool reads_everything(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.starts_with("SCAN ") && line.find(" USING ") == std::string::npos) return true;
    if (line.starts_with("USE TEMP B-TREE")) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + " / ";
  return out;
}

TEST_F(PinsPlan, FirstPagesOfEveryScopeWalkAnIndexInIdOrder) {
  struct Case {
    const char* name;
    QueryBuilder builder;
    const char* index;  // the index the page walks
  };
  const Case cases[] = {
      {"all", Query::builder(), "sqlite_autoindex_pins_1"},
      {"all, oldest first", Query::builder().reverse(false), "sqlite_autoindex_pins_1"},
      {"uncategorized", Query::builder().uncategorized(), "idx_pins_board_id_id"},
      {"deleted", Query::builder().deleted(), "idx_pins_board_id_id"},
      {"a board", Query::builder().board(42), "idx_pins_board_id_id"},
      {"localized", Query::builder().localized(), "idx_pins_is_local_id"},
      {"not synced", Query::builder().not_synced(), "idx_pins_remote_id_is_local_id"},
  };
  for (const Case& c : cases) {
    for (const bool deep : {false, true}) {
      QueryBuilder b = c.builder;
      if (deep) b.offset(1'000'000);
      const auto lines = plan(pin_sql::search(b.build()));
      EXPECT_FALSE(reads_everything(lines)) << c.name << ": " << joined(lines);
      EXPECT_NE(joined(lines).find(c.index), std::string::npos) << c.name << ": " << joined(lines);
    }
  }
}

TEST_F(PinsPlan, AVirtualBoardPageWalksItsMembersInOrder) {
  for (const bool reverse : {true, false}) {
    for (const std::optional<std::int64_t> offset : {std::optional<std::int64_t>(), {1'000'000}}) {
      const auto lines =
          plan(pin_plans::search(Query::builder().pinned().reverse(reverse).offset(offset).build()));
      ASSERT_FALSE(lines.empty());
      // The members come from the membership index in id order: no walk through all pins, no
      // sort of all members.
      EXPECT_TRUE(lines[0].starts_with("SEARCH vboard_pins USING COVERING INDEX "
                                       "idx_vboard_pins_board_id_id"))
          << joined(lines);
      EXPECT_FALSE(reads_everything(lines)) << joined(lines);
    }
  }
}

// The window's pins of the list from a time index holding everything the list tests, and only
// the page's pins from the table.
TEST_F(PinsPlan, WindowsReadOnlyTheirListsEntries) {
  const Section month{2021, 3, 0};
  struct Case {
    const char* name;
    QueryBuilder builder;
    const char* index;
  };
  const Case cases[] = {
      {"all", Query::builder(), "idx_pins_created_at_id_is_local_remote_id"},
      {"uncategorized", Query::builder().uncategorized(), "idx_pins_board_id_day_id"},
      {"deleted", Query::builder().deleted(), "idx_pins_board_id_day_id"},
      {"a board", Query::builder().board(42), "idx_pins_board_id_day_id"},
      {"localized", Query::builder().localized(), "idx_pins_created_at_id_is_local_remote_id"},
      {"not synced", Query::builder().not_synced(), "idx_pins_created_at_id_is_local_remote_id"},
  };
  for (const Case& c : cases) {
    const Scope scope = c.builder.build().scope;
    std::vector<std::pair<std::string, Statement>> reads = {
        {"segment times", pin_plans::segment_times(scope, month)},
        {"count created", pin_plans::count_created(scope, month.time_range().first,
                                                   month.time_range().second)},
    };
    for (const bool reverse : {true, false}) {
      for (const std::optional<std::int64_t> offset :
           {std::optional<std::int64_t>(), {1'000'000}}) {
        reads.push_back({"page", pin_plans::search(QueryBuilder(c.builder)
                                                       .section(month)
                                                       .reverse(reverse)
                                                       .offset(offset)
                                                       .build())});
      }
    }
    for (const auto& [what, stmt] : reads) {
      const auto lines = plan(stmt);
      const std::string all = joined(lines);
      EXPECT_NE(all.find(std::string("COVERING INDEX ") + c.index), std::string::npos)
          << c.name << ", " << what << ": " << all;
      for (const std::string& line : lines) {
        EXPECT_FALSE(line.starts_with("SCAN ")) << c.name << ", " << what << ": " << all;
      }
      if (what == "page") {
        EXPECT_NE(all.find("SEARCH pins USING INDEX sqlite_autoindex_pins_1 (id=?)"),
                  std::string::npos)
            << c.name << ": " << all;
      }
    }
  }
}

TEST_F(PinsPlan, AWindowsPageWalksEachDayInIdOrder) {
  struct Case {
    const char* name;
    QueryBuilder builder;
    const char* search;  // how the day's entries are found
  };
  const Case cases[] = {
      {"all", Query::builder(), "idx_pins_day_id (<expr>=?"},
      {"uncategorized", Query::builder().uncategorized(),
       "idx_pins_board_id_day_id (board_id=? AND <expr>=?"},
      {"deleted", Query::builder().deleted(), "idx_pins_board_id_day_id (board_id=? AND <expr>=?"},
      {"a board", Query::builder().board(42), "idx_pins_board_id_day_id (board_id=? AND <expr>=?"},
      {"localized", Query::builder().localized(),
       "idx_pins_is_local_day_id (is_local=? AND <expr>=?"},
      {"not synced", Query::builder().not_synced(),
       "idx_pins_remote_id_is_local_day_id (remote_id=? AND is_local=? AND <expr>=?"},
  };
  for (const Case& c : cases) {
    for (const bool reverse : {true, false}) {
      for (const std::optional<std::int64_t> offset :
           {std::optional<std::int64_t>(), {1'000'000}}) {
        for (const bool section : {true, false}) {
          QueryBuilder b = QueryBuilder(c.builder).reverse(reverse).offset(offset);
          if (section) {
            b.section(Section{2021, 3, 0});
          } else {
            b.segment(Segment{*models::Timestamp::from_civil(2021, 3, 1, 8, 0, 0),
                              *models::Timestamp::from_civil(2021, 3, 1, 9, 0, 0),
                              *models::Timestamp::from_civil(2021, 3, 2, 0, 0, 0), 30});
          }
          const Query q = b.build();
          ASSERT_TRUE(pin_plans::walked_list(q)) << c.name;
          // The day's entries in id order, from the offset on, up to the page: no sort.
          const auto lines = plan(pin_plans::day_page(q, "2021-03-01"));
          ASSERT_EQ(lines.size(), 1u) << c.name << ": " << joined(lines);
          EXPECT_TRUE(lines[0].starts_with(std::string("SEARCH pins USING COVERING INDEX ") +
                                           c.search + (offset ? (reverse ? " AND id<?)" : " AND id>?)") : ")")))
              << c.name << ": " << joined(lines);
        }
      }
    }
    // A count within one day reads the list's entries of that day; all pins read the range's
    // entries of their time index, fewer than the day's.
    const bool all = std::string_view(c.name) == "all";
    const auto count = plan(pin_plans::count_created_on(
        c.builder.build().scope, *models::Timestamp::from_civil(2021, 2, 28, 23, 0, 0),
        *models::Timestamp::from_civil(2021, 3, 1, 0, 0, 0)));
    ASSERT_EQ(count.size(), 1u) << c.name << ": " << joined(count);
    EXPECT_EQ(count[0], std::string("SEARCH pins USING COVERING INDEX ") +
                            (all ? "idx_pins_created_at_id_is_local_remote_id (created_at>? AND "
                                   "created_at<?)"
                                 : std::string(c.search) + ")"))
        << c.name;
  }
  // The list's days of the window come from its day counts.
  for (const auto& line : plan(pin_plans::window_days(
           *pin_plans::walked_list(Query::builder().section(Section{2021, 3, 0}).build()),
           Query::builder().section(Section{2021, 3, 0}).build()))) {
    if (line.starts_with("SEARCH") || line.starts_with("SCAN")) {
      EXPECT_TRUE(line.starts_with("SEARCH pin_days USING PRIMARY KEY (scope=? AND board=? AND day"))
          << line;
    }
  }
  // A virtual board's page reads its members' window whole.
  EXPECT_FALSE(pin_plans::walked_list(Query::builder().pinned().section(Section{2021, 3, 0}).build()));
  // Nor do pages without a window or without a limit.
  EXPECT_FALSE(pin_plans::walked_list(Query::builder().build()));
  EXPECT_FALSE(pin_plans::walked_list(Query::builder().section(Section{2021, 3, 0}).limit(-1).build()));
}

// A segment's pins with their cells' columns: all pins read a day's entries of the cells' index
// alone, in id order; every list walks its day's entries in id order and sorts nothing.
TEST_F(PinsPlan, ASegmentsCellsWalkTheDaysEntriesInIdOrder) {
  const QueryBuilder lists[] = {Query::builder(),           Query::builder().uncategorized(),
                                Query::builder().deleted(), Query::builder().board(42),
                                Query::builder().localized(), Query::builder().not_synced()};
  const store::Segment segment{*models::Timestamp::from_civil(2021, 3, 1, 8, 0, 0),
                               *models::Timestamp::from_civil(2021, 3, 1, 9, 0, 0),
                               *models::Timestamp::from_civil(2021, 3, 2, 0, 0, 0), 30};
  for (std::size_t k = 0; k < std::size(lists); ++k) {
    for (const bool reverse : {true, false}) {
      for (const std::optional<std::int64_t> offset :
           {std::optional<std::int64_t>(), {1'000'000}}) {
        const Query q = QueryBuilder(lists[k]).reverse(reverse).offset(offset).segment(segment)
                            .build();
        const auto lines = plan(pin_plans::day_cells(q, "2021-03-01"));
        ASSERT_EQ(lines.size(), 1u) << k << ": " << joined(lines);
        EXPECT_TRUE(lines[0].starts_with("SEARCH pins USING ")) << k << ": " << joined(lines);
        EXPECT_NE(lines[0].find("<expr>=?"), std::string::npos) << k << ": " << joined(lines);
        if (k == 0) {
          EXPECT_EQ(lines[0], std::string("SEARCH pins USING COVERING INDEX idx_pins_day_cells "
                                          "(<expr>=?") +
                                  (offset ? (reverse ? " AND id<?)" : " AND id>?)") : ")"));
        }
      }
    }
  }
}

TEST_F(PinsPlan, CountsReadTheListsDays) {
  for (const Scope scope : {Scope{}, Scope{Scope::Kind::NotSynced, 0},
                            Scope{Scope::Kind::InBoard, 42}}) {
    const auto list = pin_plans::day_list(scope);
    ASSERT_TRUE(list);
    for (const Statement& stmt : {pin_plans::counted(*list), pin_plans::days(*list)}) {
      const auto lines = plan(stmt);
      ASSERT_EQ(lines.size(), 1u) << joined(lines);
      EXPECT_TRUE(lines[0].starts_with("SEARCH pin_days USING PRIMARY KEY (scope=? AND board=? AND "
                                       "day"))
          << joined(lines);
    }
  }
  EXPECT_FALSE(pin_plans::day_list(Scope{Scope::Kind::Pinned, 0}));
  // A virtual board's count stays its statement, on the membership index.
  EXPECT_EQ(plan(pin_sql::count(Query::builder().pinned().build())),
            std::vector<std::string>{"SEARCH vboard_pins USING COVERING INDEX "
                                     "idx_vboard_pins_board_id_id (board_id=?)"});
}

TEST_F(PinsPlan, ReopeningKeepsOneSetOfIndexes) {
  // A file of an earlier build still holds the indexes a later one replaced.
  exec("CREATE INDEX idx_pins_created_at_id ON pins (created_at, id)");
  exec("CREATE INDEX idx_pins_board_id_created_at_id ON pins (board_id, created_at, id)");
  db_.reset();
  auto again = Database::open((dir_ / "database/tuvel.db").string(), false,
                              {.key_dir = dir_ / "config"});
  ASSERT_TRUE(again) << again.error().text();
  db_.emplace(std::move(*again));
  testing::Rows expected = {{"idx_pins_board_id"}, {"idx_tasks_key"}};
  for (const schema::IndexDef& index : schema::browsing_indexes()) {
    expected.push_back({std::string(index.name)});
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                 "'sqlite_%' ORDER BY name"),
            expected);
}

}  // namespace
}  // namespace tuvel_library::store
