// The change-log job in a process killed (SIGKILL) in the middle of its batches, then run again:
// every edit is handled once, its follow-up tasks stored once and its event published.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/line_child.h"
#include "library/store/library_db.h"

namespace tuvel_library::testing {
namespace {

constexpr int kPins = 3000;

class ChangeLogCrash : public LibraryDb {
 protected:
  ChangeLogCrash() {
    EXPECT_TRUE(db().enable_triggers());
    // Each insert row gives fetch_file, hash_tree_insert and file_hash_update.
    std::string inserts = "BEGIN;";
    for (int id = 1; id <= kPins; ++id) {
      inserts += fmt::format(
          "INSERT INTO pins (id, remote_id, media_type, file_name, file_length, img_type, "
          "img_width, img_height) VALUES ({}, {}, 0, 'a.jpg', 1, 'image/jpeg', 1, 1);",
          id, 100000 + id);
    }
    exec(inserts + "COMMIT;");
  }

  std::unique_ptr<tuvel_test::LineChild> child() {
    return std::make_unique<tuvel_test::LineChild>(
        TUVEL_CHANGELOG_CHILD_BIN,
        std::vector<std::string>{dir_.path().string(), (dir_ / "config").string()});
  }

  // The pin ids of the events a run printed, in order; "done" ends them.
  static std::vector<int> pin_events(tuvel_test::LineChild& run, std::size_t at_most,
                                     bool* done) {
    std::vector<int> ids;
    *done = false;
    while (ids.size() < at_most) {
      const std::string line = run.line();
      if (line == "done") {
        *done = true;
        break;
      }
      const std::string head = "pin_created {\"pin_id\":\"";
      if (!line.starts_with(head)) {
        ADD_FAILURE() << "unexpected line: " << line;
        break;
      }
      ids.push_back(std::stoi(line.substr(head.size())));
    }
    return ids;
  }

  int count(const std::string& sql) { return std::stoi(value(sql)); }

  // Each pin below `handled` has its three tasks exactly once; no other pin has any.
  void expect_tasks_of_first(int handled) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM tasks"), 3 * handled);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT data) FROM tasks"), 3 * handled);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE data LIKE '%\"pin_id\":\"%' AND "
                    "CAST(json_extract(data, '$.pin_id') AS INTEGER) > " +
                    std::to_string(handled)),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name = 'hash_tree_insert' AND "
                    "CAST(json_extract(data, '$.remote_id.pin_id') AS INTEGER) > " +
                    std::to_string(100000 + handled)),
              0);
  }
};

TEST_F(ChangeLogCrash, AKilledRunLeavesWholeBatchesAndTheNextRunHandlesTheRestOnce) {
  bool done = false;
  std::vector<int> first_events;
  {
    auto first = child();
    // Well into the third batch's events: the job is then handling or committing a later one.
    first_events = pin_events(*first, 250, &done);
    first->kill9();
  }
  ASSERT_FALSE(done) << "the first run ended before it was killed";
  const int left = count("SELECT COUNT(*) FROM logs");
  const int handled = kPins - left;
  ASSERT_GT(left, 0);
  EXPECT_EQ(handled % 100, 0) << "a batch was committed in part";
  // The rows left are the newest ones, and the tasks stored are exactly those of the others.
  EXPECT_EQ(count("SELECT MIN(row_key) FROM logs"), handled + 1);
  expect_tasks_of_first(handled);
  // What the killed run printed came in row order, each row once, from the rows it handled or was
  // handling.
  for (std::size_t i = 0; i < first_events.size(); ++i) {
    ASSERT_EQ(first_events[i], static_cast<int>(i) + 1);
  }
  EXPECT_LE(static_cast<int>(first_events.size()), handled + 100);

  auto second = child();
  const std::vector<int> second_events = pin_events(*second, kPins, &done);
  EXPECT_TRUE(done) << second->errors();
  EXPECT_EQ(second->wait(), 0);
  ASSERT_EQ(static_cast<int>(second_events.size()), left);
  for (int i = 0; i < left; ++i) ASSERT_EQ(second_events[i], handled + 1 + i);
  EXPECT_EQ(count("SELECT COUNT(*) FROM logs"), 0);
  expect_tasks_of_first(kPins);
}

}  // namespace
}  // namespace tuvel_library::testing
