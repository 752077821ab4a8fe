// The records of the database layer carry the database's target, so that a logger set for it
// gets all of them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/thread.h"
#include "fakes/child_process.h"
#include "fakes/log_lines.h"
#include "library/store/database.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::store {
namespace {

// Reading the log needs the process's one logger, so the database is used in a child process.
TEST(DatabaseLog, EveryRecordCarriesTheDatabaseTarget) {
  // The folder is made outside the child's block, because the log written there is read here after
  // the child has ended.
  testing::TempDir dir;
  const std::string file = (dir / "tuvel.db").string();
  const auto log = dir / "db.log";
  EXPECT_EXIT(
      {
        if (!tuvel_base::log::init({.file = log, .root = tuvel_base::log::Level::Debug})) {
          // Each step that can fail has its own exit code, from 2 to 6, so a failed check tells
          // where the child stopped.
          std::_Exit(2);
        }
        tuvel_base::spawn_thread("main", [&] {
          // A batch run this way leaves no record of its own, which is why neither the UPDATE of
          // kvs nor the INSERTs appear in the expected list.
          const auto run = [](Database& db, const std::string& sql) {
            if (!db.with_conn([&](Connection& c) { return c.batch(sql); })) std::_Exit(3);
          };
          {
            auto db = Database::open(file, false, {.key_dir = dir / "config"});
            if (!db) std::_Exit(4);
            // Setting the stored version back to 6 makes the next open go through the upgrade to
            // 7. The inner block ends first, so this database object is destroyed before the file
            // is opened again.
            run(*db, "UPDATE kvs SET v = '6' WHERE k = 'schema_version'");
          }
          auto db = Database::open(file, false, {.key_dir = dir / "config"});
          if (!db) std::_Exit(5);
          // The board lies in the collection and the pin on the board, so each delete below has a
          // dependent row to update.
          run(*db,
              "INSERT INTO collections (id, title, title_pinyin, description, seq) "
              "VALUES (5, 'c', 'c ', '', 1);"
              "INSERT INTO boards (id, collection_id, title, title_pinyin, covers) "
              "VALUES (7, 5, 'b', 'b ', '');"
              "INSERT INTO pins (id, board_id, media_type, status, file_location, file_name, "
              "file_length, img_type, img_width, img_height) "
              "VALUES (1, 7, 0, 0, 0, 'a.jpg', 1, 'jpeg', 1, 1);");
          // The calls run from left to right and stop at the first failure; their order is the
          // order of the last three expected records.
          if (!db->delete_collection(5) || !db->delete_board(7, true) ||
              !db->update_pin_basic(1, std::nullopt, std::nullopt, "l", std::nullopt,
                                    std::nullopt)) {
            std::_Exit(6);
          }
          // std::_Exit ends the process at once, without running destructors or exit handlers.
          std::_Exit(0);
        }).join();
      },
      ::testing::ExitedWithCode(0), "");

  struct Expected {
    std::string_view level;
    std::string message_start;
  };
  // Records are compared by their start, in the order written. The first open reports version 7
  // and then adds indexes and counts; the second reports 6 and upgrades.
  const Expected expected[] = {
      {"DEBUG", "SQLite> " + file + "\n"},
      {"INFO", "Current schema version: 7"},
      {"INFO", "Adding the browsing indexes"},
      {"INFO", "Counting the pins per day"},
      {"DEBUG", "SQLite> " + file + "\n"},
      {"INFO", "Current schema version: 6"},
      {"INFO", "Upgrading schema: 6 => 7"},
      {"DEBUG", "SQL> UPDATE `boards` SET `collection_id` = ?, `updated_at` = ? WHERE"},
      {"DEBUG", "SQL> UPDATE `pins` SET `board_id` = ?, `updated_at` = ? WHERE"},
      {"DEBUG", "Updating pin: 1, remote_board_id: "},
  };
  const std::vector<std::string> records = tuvel_test::log_records(tuvel_test::read_file(log));
  // Asserted because the loop uses the same index for both lists.
  ASSERT_EQ(records.size(), std::size(expected)) << tuvel_test::read_file(log);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string message =
        tuvel_test::log_message(records[i], expected[i].level, "tuvel_library::database", "main");
    EXPECT_TRUE(message.starts_with(expected[i].message_start)) << records[i];
  }
}

}  // namespace
}  // namespace tuvel_library::store
