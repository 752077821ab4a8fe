// The change-log job over rows the real triggers write: the events and follow-up tasks of each
// table and action, the batches, the rows it cannot read, the lock and the worker process.

#include "library/dispatch/logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/test_log.h"
#include "library/jobs/change_log.h"
#include "library/search/indexing.h"
#include "library/store/from_service.h"
#include "library/store/pin_query.h"
#include "library/store/library_db.h"
#include "library/store/sql_rows.h"
#include "library/sync/hashtree/store.h"
#include "library/sync/leaf_id.h"
#include "library/sync/synchronizer.h"
#include "library/util/hex.h"
#include "library/util/sha1.h"

namespace tuvel_library::jobs {
namespace {

using Strings = std::vector<std::string>;

// Both arguments must start with a comma and name as many columns as values: board_sql(",
// remote_id", ", 100") puts remote_id after covers and 100 after its value. The board is id 10
// with title 't' in every call, so a database holds one such board at a time and the expected
// texts can name it by number. The closing semicolon lets calls be joined into one script.
std::string board_sql(std::string_view cols = "", std::string_view vals = "") {
  return fmt::format(
      "INSERT INTO boards (id, title, title_pinyin, covers{}) VALUES (10, 't', 't t', ''{});", cols,
      vals);
}
// The extra columns come before the id among the format arguments because their placeholder is in
// the column list, ahead of VALUES. The id is a parameter here, unlike for boards and collections,
// since several tests need many pins at once.
std::string pin_sql(std::int64_t id, std::string_view cols = "", std::string_view vals = "") {
  return fmt::format(
      "INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, "
      "img_height{}) VALUES ({}, 0, 'a.jpg', 1, 'image/jpeg', 1, 1{});",
      cols, id, vals);
}
// Follows the same comma rule as board_sql; the collection is id 20 in every call.
std::string collection_sql(std::string_view cols = "", std::string_view vals = "") {
  return fmt::format(
      "INSERT INTO collections (id, title, title_pinyin{}) VALUES (20, 'c', 'c c'{});", cols, vals);
}

// A task's text: a job with one id field.
std::string task(std::string_view type, std::string_view field, std::int64_t id, int p = 0) {
  // The id is written as a quoted string and the priority follows the JSON:
  // task("remote_create_board", "board_id", 10) gives
  // {"board_id":"10","type":"remote_create_board"} p0. Tests compare this with stored_tasks() as
  // plain text, so the order of the keys, the spacing and the priority all count.
  return fmt::format(R"({{"{}":"{}","type":"{}"}} p{})", field, id, type, p);
}
// Hash-tree jobs name an object by its remote id, nested with its kind, and not by the local id:
// board 10 with remote id 100 gives
// {"remote_id":{"board_id":"100","type":"board"},"type":"hash_tree_insert"} p0. The priority is
// fixed at 0.
std::string tree(std::string_view type, std::string_view kind, std::int64_t remote) {
  return fmt::format(R"({{"remote_id":{{"{}_id":"{}","type":"{}"}},"type":"{}"}} p0)", kind, remote,
                     kind, type);
}
// An event's text is its method, a space and its JSON, as in pin_created {"pin_id":"30"}. Events
// with two fields, or with a tag name, do not fit this form and are written out in the cases.
std::string event(std::string_view method, std::string_view field, std::int64_t id) {
  return fmt::format(R"({} {{"{}":"{}"}})", method, field, id);
}

// Adds nothing to its base. It gives the tests below a suite name, and IndexedChangeLogTest
// derives from it to add a search index.
class ChangeLogTest : public tuvel_library::testing::ChangeLogDb {};

// One edit is made for each case and the job is run over the log rows it caused; events and tasks
// are then compared as whole lists. A missing, extra or reordered entry fails the case, so a
// change in the order of follow-ups has to be made here too.
TEST_F(ChangeLogTest, EachTableAndActionGivesItsEventsAndFollowUpJobs) {
  struct Case {
    std::string name;
    // Decides whether edits are also sent to the service: inserting a board with no remote id
    // stores remote_create_board when signed in and no task when signed out.
    bool signed_in;
    std::string setup;  // before the log is emptied
    std::string edit;
    Strings events;
    Strings tasks;
  };
  // The master file expected for the pin created at '2020-01-02 03:04:05' with file_location 1.
  // The day gives the folders 2020/01/02, and the time, an hour on, gives 20200102-040405. The
  // delete_file task must carry this full path.
  const std::string master =
      (dir_.path() / "nuvolk/masters/2020/01/02/20200102-040405/a.jpg").string();
  // Some pairs differ in one detail that chooses the result. A board moved from collection 5 to 7
  // updates both, but a move to -1 updates 5 alone, while a pin moved to board -1 still has that
  // board counted. A pin that only moved gives remote_move_pin; if its link changed as well,
  // remote_update_pin takes its place. A delete_file task appears for a library master that no
  // other pin keeps at the same path, and not for a local pin's own file.
  const Case cases[] = {
      // boards
      {"remote board inserted",
       true,
       "",
       board_sql(", remote_id", ", 100"),
       {event("board_created", "board_id", 10)},
       {tree("hash_tree_insert", "board", 100)}},
      {"new board inserted, signed in",
       true,
       "",
       board_sql(),
       {event("board_created", "board_id", 10)},
       {task("remote_create_board", "board_id", 10)}},
      {"new board inserted, signed out",
       false,
       "",
       board_sql(),
       {event("board_created", "board_id", 10)},
       {}},
      {"local board inserted",
       true,
       "",
       board_sql(", is_local", ", 1"),
       {event("board_created", "board_id", 10)},
       {}},
      {"remote board renamed",
       true,
       board_sql(", remote_id", ", 100"),
       "UPDATE boards SET title = 'u'",
       {event("board_updated", "board_id", 10)},
       {tree("hash_tree_insert", "board", 100), task("remote_update_board", "board_id", 10)}},
      {"local board renamed",
       true,
       board_sql(", is_local", ", 1"),
       "UPDATE boards SET title = 'u'",
       {event("board_updated", "board_id", 10)},
       {task("remote_update_board", "board_id", 10)}},
      {"remote board made local",
       true,
       board_sql(", remote_id", ", 100"),
       "UPDATE boards SET is_local = 1",
       {event("board_updated", "board_id", 10)},
       {tree("hash_tree_remove", "board", 100), task("remote_update_board", "board_id", 10)}},
      {"board lost its remote id",
       false,
       board_sql(", remote_id", ", 100"),
       "UPDATE boards SET remote_id = NULL",
       {event("board_updated", "board_id", 10)},
       {tree("hash_tree_delete", "board", 100), task("sync_pin_remote_board_id", "board_id", 10)}},
      {"board moved between collections",
       true,
       board_sql(", collection_id", ", 5"),
       "UPDATE boards SET collection_id = 7",
       {event("board_updated", "board_id", 10)},
       {task("remote_update_collection", "collection_id", 5, 1),
        task("remote_update_collection", "collection_id", 7, 1)}},
      {"board moved out of its collection",
       true,
       board_sql(", collection_id", ", 5"),
       "UPDATE boards SET collection_id = -1",
       {event("board_updated", "board_id", 10)},
       {task("remote_update_collection", "collection_id", 5, 1)}},
      {"board moved within its collection",
       true,
       board_sql(", collection_id", ", 5"),
       "UPDATE boards SET collection_seq = 3",
       {event("board_updated", "board_id", 10)},
       {task("remote_update_board", "board_id", 10),
        task("remote_update_collection", "collection_id", 5, 1)}},
      {"board cover chosen",
       true,
       board_sql(),
       "UPDATE boards SET cover_id = 9",
       {event("board_updated", "board_id", 10)},
       {task("remote_update_board", "board_id", 10), task("update_board_covers", "board_id", 10),
        task("remote_set_board_cover", "board_id", 10)}},
      {"board made private",
       false,
       board_sql(),
       "UPDATE boards SET is_private = 3",
       {event("board_updated", "board_id", 10)},
       {task("update_board_privacy", "board_id", 10)}},
      {"board fetches masters",
       false,
       board_sql(),
       "UPDATE boards SET fetch_master = 1",
       {event("board_updated", "board_id", 10)},
       {R"({"pins":{"board_id":"10","type":"board"},"progress":false,"type":"download_master"} p0)"}},
      {"board stops fetching masters",
       false,
       board_sql(", fetch_master", ", 1"),
       "UPDATE boards SET fetch_master = 0",
       {event("board_updated", "board_id", 10)},
       {}},
      {"board counters only",
       true,
       board_sql(),
       "UPDATE boards SET pin_count = 4, used_at = '2021-01-01 00:00:00'",
       {event("board_updated", "board_id", 10)},
       {}},
      {"remote board deleted, signed in",
       true,
       board_sql(", remote_id", ", 100"),
       "DELETE FROM boards",
       {event("board_deleted", "board_id", 10)},
       {tree("hash_tree_delete", "board", 100),
        R"({"board_id":"10","remote_id":"100","type":"remote_delete_board"} p1)"}},
      {"remote board deleted, signed out",
       false,
       board_sql(", remote_id", ", 100"),
       "DELETE FROM boards",
       {event("board_deleted", "board_id", 10)},
       {tree("hash_tree_delete", "board", 100)}},
      // collections
      {"remote collection inserted",
       true,
       "",
       collection_sql(", remote_id", ", 200"),
       {event("collection_created", "collection_id", 20)},
       {tree("hash_tree_insert", "collection", 200)}},
      {"new collection inserted",
       true,
       "",
       collection_sql(),
       {event("collection_created", "collection_id", 20)},
       {task("remote_create_collection", "collection_id", 20)}},
      {"local collection inserted",
       true,
       "",
       collection_sql(", is_local", ", 1"),
       {event("collection_created", "collection_id", 20)},
       {}},
      {"remote collection renamed",
       true,
       collection_sql(", remote_id", ", 200"),
       "UPDATE collections SET title = 'd'",
       {event("collection_updated", "collection_id", 20)},
       {tree("hash_tree_insert", "collection", 200),
        task("remote_update_collection", "collection_id", 20)}},
      {"collection opened",
       true,
       collection_sql(", remote_id", ", 200"),
       "UPDATE collections SET expanded = 1",
       {event("collection_updated", "collection_id", 20)},
       {}},
      {"remote collection deleted",
       true,
       collection_sql(", remote_id", ", 200"),
       "DELETE FROM collections",
       {event("collection_deleted", "collection_id", 20)},
       {tree("hash_tree_delete", "collection", 200),
        task("remote_delete_collection", "remote_id", 200)}},
      {"local collection deleted",
       true,
       collection_sql(", remote_id, is_local", ", 200, 1"),
       "DELETE FROM collections",
       {event("collection_deleted", "collection_id", 20)},
       {}},
      // tags: names from the values, the key is the pin count
      {"tag inserted",
       true,
       "",
       "INSERT INTO tags (name, pinyin, category, pin_count) VALUES ('猫', 'mao', 'M', 1)",
       {R"(tag_created {"tag_name":"猫"})"},
       {}},
      {"tag counted",
       true,
       "INSERT INTO tags (name, pinyin, category, pin_count) VALUES ('cat', 'cat', 'C', 1)",
       "UPDATE tags SET pin_count = 2",
       {R"(tag_updated {"new_name":"cat","old_name":"cat"})"},
       {}},
      {"tag deleted",
       true,
       "INSERT INTO tags (name, pinyin, category, pin_count) VALUES ('cat', 'cat', 'C', 1)",
       "DELETE FROM tags",
       {R"(tag_deleted {"tag_name":"cat"})"},
       {}},
      // vboards and their pins
      {"vboard inserted",
       true,
       "",
       "INSERT INTO vboards (id, title, title_pinyin) VALUES (5, 'v', 'v v')",
       {event("vboard_created", "vboard_id", 5)},
       {}},
      {"vboard renamed",
       true,
       "INSERT INTO vboards (id, title, title_pinyin) VALUES (5, 'v', 'v v')",
       "UPDATE vboards SET title = 'w' WHERE id = 5",
       {event("vboard_updated", "vboard_id", 5)},
       {}},
      {"vboard deleted",
       true,
       "INSERT INTO vboards (id, title, title_pinyin) VALUES (5, 'v', 'v v')",
       "DELETE FROM vboards WHERE id = 5",
       {event("vboard_deleted", "vboard_id", 5)},
       {}},
      {"pin added to a vboard",
       true,
       pin_sql(30),
       "INSERT INTO vboard_pins (id, board_id) VALUES (30, 0)",
       {R"(vboard_pin_created {"pin_id":"30","vboard_id":"0"})",
        event("vboard_updated", "vboard_id", 0)},
       {}},
      {"vboard membership touched",
       true,
       pin_sql(30) + "INSERT INTO vboard_pins (id, board_id) VALUES (30, 0);",
       "UPDATE vboard_pins SET added_at = '2021-01-01 00:00:00'",
       {R"(vboard_pin_updated {"pin_id":"30","vboard_id":"0"})"},
       {}},
      {"pin taken from a vboard",
       true,
       pin_sql(30) + "INSERT INTO vboard_pins (id, board_id) VALUES (30, 0);",
       "DELETE FROM vboard_pins",
       {R"(vboard_pin_deleted {"pin_id":"30","vboard_id":"0"})",
        event("vboard_updated", "vboard_id", 0)},
       {}},
      // pins
      {"remote pin inserted",
       true,
       "",
       pin_sql(30, ", remote_id", ", 300"),
       {event("pin_created", "pin_id", 30)},
       {task("fetch_file", "pin_id", 30), tree("hash_tree_insert", "pin", 300),
        task("file_hash_update", "pin_id", 30, 1)}},
      {"remote pin inserted with tags",
       true,
       "",
       pin_sql(30, ", remote_id, tags", ", 300, 'a|b'"),
       {event("pin_created", "pin_id", 30), R"(tag_created {"tag_name":"a"})",
        R"(tag_created {"tag_name":"b"})"},
       {task("fetch_file", "pin_id", 30), tree("hash_tree_insert", "pin", 300),
        task("file_hash_update", "pin_id", 30, 1)}},
      {"local pin inserted",
       true,
       "",
       pin_sql(30, ", is_local", ", 1"),
       {event("pin_created", "pin_id", 30)},
       {task("fetch_file", "pin_id", 30), task("file_hash_update", "pin_id", 30, 1)}},
      {"remote pin moved",
       true,
       pin_sql(30, ", remote_id, board_id, remote_board_id", ", 300, 10, 110"),
       "UPDATE pins SET board_id = 11, remote_board_id = 111",
       {event("pin_updated", "pin_id", 30)},
       {task("index_add", "pin_id", 30), tree("hash_tree_insert", "pin", 300),
        task("remote_move_pin", "pin_id", 30), task("update_board_pin_count", "board_id", 10, 4),
        task("update_board_covers", "board_id", 10, 4),
        task("update_board_pin_count", "board_id", 11, 4),
        task("update_board_covers", "board_id", 11, 4)}},
      {"remote pin moved and relinked",
       true,
       pin_sql(30, ", remote_id, board_id, remote_board_id", ", 300, 10, 110"),
       "UPDATE pins SET board_id = 11, remote_board_id = 111, link = 'l'",
       {event("pin_updated", "pin_id", 30)},
       {task("index_add", "pin_id", 30), tree("hash_tree_insert", "pin", 300),
        task("remote_update_pin", "pin_id", 30), task("update_board_pin_count", "board_id", 10, 4),
        task("update_board_covers", "board_id", 10, 4),
        task("update_board_pin_count", "board_id", 11, 4),
        task("update_board_covers", "board_id", 11, 4)}},
      {"pin of a deleted board",
       false,
       pin_sql(30, ", board_id", ", 12"),
       "UPDATE pins SET board_id = -1",
       {event("pin_updated", "pin_id", 30)},
       {task("index_add", "pin_id", 30), task("update_board_pin_count", "board_id", 12, 4),
        task("update_board_covers", "board_id", 12, 4),
        task("update_board_pin_count", "board_id", -1, 4),
        task("update_board_covers", "board_id", -1, 4)}},
      {"pin tagged",
       false,
       pin_sql(30),
       "UPDATE pins SET tags = 'a|b'",
       {event("pin_updated", "pin_id", 30), R"(tag_created {"tag_name":"a"})",
        R"(tag_created {"tag_name":"b"})"},
       {task("index_add", "pin_id", 30)}},
      {"pin status only",
       true,
       pin_sql(30, ", remote_id", ", 300"),
       "UPDATE pins SET status = 31, updated_at = '2021-01-01 00:00:00'",
       {event("pin_updated", "pin_id", 30)},
       {}},
      {"pin file key",
       true,
       pin_sql(30),
       "UPDATE pins SET file_key = 'k'",
       {event("pin_updated", "pin_id", 30)},
       {task("file_hash_update", "pin_id", 30)}},
      {"remote library pin deleted, signed out",
       false,
       pin_sql(30, ", remote_id, tags, file_location, created_at",
               ", 300, 'a|b', 1, '2020-01-02 03:04:05'"),
       "DELETE FROM pins",
       {event("pin_deleted", "pin_id", 30)},
       {task("index_delete", "pin_id", 30),
        fmt::format(R"({{"path":"{}","type":"delete_file"}} p5)", master),
        task("delete_thumb", "pin_id", 30, 5), tree("hash_tree_delete", "pin", 300),
        task("file_hash_delete", "pin_id", 30)}},
      {"remote pin deleted, signed in",
       true,
       pin_sql(30, ", remote_id, file_location", ", 300, 2"),
       "DELETE FROM pins",
       {event("pin_deleted", "pin_id", 30)},
       {task("index_delete", "pin_id", 30), task("delete_thumb", "pin_id", 30, 5),
        task("remote_delete_pin", "remote_id", 300), tree("hash_tree_delete", "pin", 300),
        task("file_hash_delete", "pin_id", 30)}},
      {"local pin deleted: its own file stays",
       false,
       pin_sql(30, ", is_local, file_url", ", 1, '/home/someone/a.jpg'"),
       "DELETE FROM pins",
       {event("pin_deleted", "pin_id", 30)},
       {task("index_delete", "pin_id", 30), task("delete_thumb", "pin_id", 30, 5),
        task("file_hash_delete", "pin_id", 30)}},
      {"library pin deleted while another pin keeps its master at the same path: it stays",
       false,
       pin_sql(30, ", file_location, created_at", ", 1, '2020-01-02 03:04:05'") +
           pin_sql(31, ", file_location, created_at", ", 1, '2020-01-02 03:04:05'"),
       "DELETE FROM pins WHERE id = 30",
       {event("pin_deleted", "pin_id", 30)},
       {task("index_delete", "pin_id", 30), task("delete_thumb", "pin_id", 30, 5),
        task("file_hash_delete", "pin_id", 30)}},
      {"row of another table",
       true,
       "",
       "INSERT INTO logs (table_name, row_key, new_value, action) VALUES ('kvs', 1, '{}', 1)",
       {},
       {}},
  };
  // The cases share one database, so what one leaves behind must be cleared before the next
  // starts.
  for (const Case& c : cases) {
    // Puts the case's name into any failure inside the loop, where the line number alone would not
    // tell the cases apart.
    SCOPED_TRACE(c.name);
    // Vboard 0 is kept because the membership cases add pins to it without creating it; its pin
    // count is put back to 0 so that nothing carries over from an earlier case.
    exec(
        "DELETE FROM vboard_pins; DELETE FROM pins; DELETE FROM boards; DELETE FROM collections; "
        "DELETE FROM tags; DELETE FROM vboards WHERE id <> 0; UPDATE vboards SET pin_count = 0");
    // Set for each case in both directions, since the case before may have left the other state.
    sign_in(c.signed_in);
    if (!c.setup.empty()) exec(c.setup);
    // The clean-up and the setup also pass through the triggers and leave log rows. Without this
    // step their events would be mixed with those of the edit, and the tasks of the case before
    // would still be stored.
    exec("DELETE FROM logs; DELETE FROM tasks");
    exec(c.edit);
    // Made after sign_in and new for each case, so the events read from it below belong to this
    // edit.
    Context ctx = context();
    auto result = logs::process_logs(ctx);
    ASSERT_TRUE(result) << result.error().text();
    // Done is expected in every case, also for the row of the table kvs, which leads to no event
    // and no task.
    EXPECT_EQ(*result, JobOutcome{JobOutcome::Done{}});
    EXPECT_EQ(published(ctx), c.events);
    EXPECT_EQ(stored_tasks(), c.tasks);
    // A row is removed once it has been looked at, whether or not it led to anything; a row left
    // behind would be handled again by the next run.
    EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), "0");
  }
}

// Two pins move from board 10 to board 11 in one batch. Handled apart, they would give 2 index
// adds and 8 board tasks; with one job for each key there are 2 and 4.
TEST_F(ChangeLogTest, AJobOnceForEachKeyAcrossTheRowsOfABatch) {
  exec(pin_sql(30, ", board_id", ", 10") + pin_sql(31, ", board_id", ", 10"));
  // Drops the rows of the two inserts, so the batch holds the two moves and nothing else.
  exec("DELETE FROM logs");
  exec("UPDATE pins SET board_id = 11");
  Context ctx = context();
  ASSERT_TRUE(logs::process_logs(ctx));
  // Events are not merged the way tasks are: each pin reports its own update.
  EXPECT_EQ(published(ctx),
            (Strings{event("pin_updated", "pin_id", 30), event("pin_updated", "pin_id", 31)}));
  // A task keeps the place where it was first asked for. The row of pin 30 brings the four board
  // tasks, so they stand before the index add of pin 31, whose own requests for the same boards
  // add nothing.
  EXPECT_EQ(
      stored_tasks(),
      (Strings{task("index_add", "pin_id", 30), task("update_board_pin_count", "board_id", 10, 4),
               task("update_board_covers", "board_id", 10, 4),
               task("update_board_pin_count", "board_id", 11, 4),
               task("update_board_covers", "board_id", 11, 4), task("index_add", "pin_id", 31)}));
  // The queue holds the tasks of priority 0 only.
  std::vector<std::int64_t> queued;
  while (auto id = scheduler_.next_task(std::chrono::nanoseconds(0))) queued.push_back(*id);
  // Of the six stored tasks the two index adds have priority 0; the four board tasks have priority
  // 4 and are not handed out by next_task.
  EXPECT_EQ(queued.size(), 2u);
}

// Works from the statements the job sends to the database: how many reads, deletions and
// transactions 250 rows take, and how many ids each deletion names.
TEST_F(ChangeLogTest, RowsGoInBatchesOfAHundredInTheirOrderAndEachBatchInOneTransaction) {
  std::string inserts;
  // A local pin has two follow-ups, fetch_file and file_hash_update, and none for the tree or the
  // service, which keeps the task count easy to check.
  for (int id = 1; id <= 250; ++id) inserts += pin_sql(id, ", is_local", ", 1");
  exec(inserts);
  Context ctx = context();
  // Started after the inserts and before the run, so that the statements counted are those of the
  // job.
  tuvel_library::testing::StatementLog statements(db());
  ASSERT_TRUE(logs::process_logs(ctx));

  // Pin ids rise with the order of the inserts, so this list also proves that the order holds
  // across the borders between batches.
  Strings expected;
  for (int id = 1; id <= 250; ++id) expected.push_back(event("pin_created", "pin_id", id));
  EXPECT_EQ(published(ctx), expected);
  std::vector<std::size_t> deleted;  // ids per deletion
  int reads = 0;
  int transactions = 0;
  for (const std::string& sql : statements.with_values()) {
    // The table name is matched with its backquotes, as the job's own statements write it.
    if (sql.starts_with("SELECT") && sql.find("FROM `logs`") != std::string::npos) ++reads;
    if (sql.starts_with("BEGIN IMMEDIATE")) ++transactions;
    if (sql.starts_with("DELETE FROM `logs`")) {
      // A list of n ids has n - 1 commas, so 99 commas mean 100 ids. This holds as long as the
      // statement has no comma outside that list.
      deleted.push_back(static_cast<std::size_t>(std::count(sql.begin(), sql.end(), ',')) + 1);
    }
  }
  // 250 rows split into 100, 100 and 50, with one deletion for each batch and not one for each
  // row.
  EXPECT_EQ(deleted, (std::vector<std::size_t>{100, 100, 50}))
      << ::testing::PrintToString(statements.with_values());
  // A batch shorter than a hundred does not end the loop: after the 50 rows the job reads once
  // more and stops on the empty result.
  EXPECT_EQ(reads, 4);  // the last one finds the log empty
  // One for each batch that has rows; the final empty read opens none. Tasks stored in a write
  // transaction of their own would raise this number.
  EXPECT_EQ(transactions, 3);
  // Two tasks for each of the 250 local pins.
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "500");
  EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), "0");
}

TEST_F(ChangeLogTest, AStoppingRunnerEndsTheRunBetweenBatchesAndTheNextRunTakesTheRest) {
  std::string inserts;
  for (int id = 1; id <= 250; ++id) inserts += pin_sql(id, ", is_local", ", 1");
  exec(inserts);
  Context ctx = context();
  // Already true when the job starts, so the run has to look at it before its first batch and not
  // only after one.
  const auto stop = std::make_shared<std::atomic<bool>>(true);
  // The context and the test share one flag, so storing false below reaches the same context
  // without setting it again.
  ctx.set_stop(stop);
  // Being stopped counts as Done and not as a failure; the work left is held by the rows that stay
  // in the log.
  EXPECT_EQ(*logs::process_logs(ctx), JobOutcome{JobOutcome::Done{}});
  EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), "250");
  stop->store(false);
  ASSERT_TRUE(logs::process_logs(ctx));
  EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), "0");
  // The events of both runs together: 250 for 250 rows, so the stopped run added none that the
  // next one repeated.
  EXPECT_EQ(published(ctx).size(), 250u);
}

TEST_F(ChangeLogTest, ARowThatCannotBeReadIsLoggedAndDroppedWithoutStoppingTheLog) {
  // Comes before the run so that the messages about skipped rows can be read back afterwards.
  tuvel_test::use_test_log();
  // The readable rows stand first and last with the two unreadable ones between them, so the last
  // pin's event proves that the batch went on past both.
  exec(pin_sql(1, ", is_local", ", 1"));
  // The new value 'x' is not JSON, so the fields of the pin cannot be read from it.
  exec("INSERT INTO logs (table_name, row_key, new_value, action) VALUES ('pins', 2, 'x', 1)");
  // This row has neither an old nor a new value, a different way to be unreadable.
  exec("INSERT INTO logs (table_name, row_key, old_value, action) VALUES ('boards', 3, NULL, 0)");
  exec(pin_sql(4, ", is_local", ", 1"));
  Context ctx = context();
  auto result = logs::process_logs(ctx);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(published(ctx),
            (Strings{event("pin_created", "pin_id", 1), event("pin_created", "pin_id", 4)}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), "0");
  // Two tasks for each of the two readable local pins; the skipped rows add none.
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "4");
  const std::string log = tuvel_test::test_log_text();
  // The id in the message is that of the log row. It equals the row_key here because the rows were
  // written in the order 1 to 4.
  EXPECT_NE(log.find("Skipping change-log row that cannot be read: Log { id: 2"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Skipping change-log row that cannot be read: Log { id: 3"),
            std::string::npos);
  // Nothing is handled a second time.
  ASSERT_TRUE(logs::process_logs(ctx));
  // published hands over the events since it was last called, so an empty list means that the
  // second run sent none.
  EXPECT_EQ(published(ctx), Strings{});
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "4");
}

// Rows written while the sync applies the service's state keep their local follow-ups but send
// nothing to the service; a local edit of the same objects after them still does. The note is
// in the file with its row, for a process started after a kill.
TEST_F(ChangeLogTest, AChangeFromTheServiceIsNotSentBackButALaterLocalEditIs) {
  // Signed in, because signed out the absence of remote jobs would prove nothing about the note on
  // the rows.
  sign_in(true);
  exec(board_sql(", remote_id", ", 100") + collection_sql(", remote_id", ", 200") +
       pin_sql(30, ", remote_id, board_id", ", 300, 10") + pin_sql(31, ", remote_id", ", 301"));
  exec("DELETE FROM logs; DELETE FROM tasks");
  {
    // Rows written while this object lives are marked as coming from the service. The block must
    // close before the local edit below, or that edit would be marked as well.
    const store::FromService from_service;
    exec("UPDATE pins SET raw_text = 'there', remote_board_id = 100 WHERE id = 30");
    // Changes the title and the cover together: the cover asks for update_board_covers, a local
    // follow-up that must survive, and both would ask for remote jobs if made here.
    exec("UPDATE boards SET title = 'there', cover_id = 30");
    exec("UPDATE collections SET title = 'there'");
    exec("DELETE FROM pins WHERE id = 31");
  }
  // Touches the same column of the same pin as the first edit above, and falls into the same
  // batch. The job must therefore judge by row and not by object.
  exec("UPDATE pins SET raw_text = 'here' WHERE id = 30");

  // A second Database on the same file can see only what has been stored there, so a mark kept
  // just in the memory of db() would not show.
  auto reopened = store::Database::open((dir_ / "database/tuvel.db").string(), true,
                                        {.key_dir = dir_ / "config"});
  ASSERT_TRUE(reopened) << reopened.error().text();
  auto logs = reopened->get_logs(100);
  ASSERT_TRUE(logs) << logs.error().text();
  Strings noted;
  for (const models::Log& log : *logs) {
    noted.push_back(log.table_name + (log.from_service ? " from the service" : " here"));
  }
  // Five edits give five rows in their order. Pin 30 appears twice, once with each origin.
  EXPECT_EQ(noted, (Strings{"pins from the service", "boards from the service",
                            "collections from the service", "pins from the service", "pins here"}));

  Context ctx = context();
  ASSERT_TRUE(logs::process_logs(ctx));
  const Strings tasks = stored_tasks();
  Strings remote;
  for (const std::string& t : tasks) {
    // Matching the start of the type leaves out the hash-tree tasks, which hold a remote_id field
    // but no type that begins with remote_.
    if (t.find(R"("type":"remote_)") != std::string::npos) remote.push_back(t);
  }
  // The one remote job comes from the last edit. Without the mark the board and the collection
  // would be updated at the service too, and remote pin 301 deleted there.
  EXPECT_EQ(remote, Strings{task("remote_update_pin", "pin_id", 30)});
  // One follow-up or more for each object changed: the index and covers work, and the tree steps
  // for remote ids 100, 200 and 301. The local copy has to catch up whoever made the change.
  for (const std::string& follow_up :
       {task("index_add", "pin_id", 30), task("update_board_covers", "board_id", 10),
        tree("hash_tree_insert", "board", 100), tree("hash_tree_insert", "collection", 200),
        tree("hash_tree_delete", "pin", 301)}) {
    EXPECT_NE(std::ranges::find(tasks, follow_up), tasks.end()) << follow_up;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM id_cache"), "0");
}

TEST_F(ChangeLogTest, AnotherRunOrAWorkerProcessLeavesTheRowsAlone) {
  exec(pin_sql(1, ", is_local", ", 1"));
  {
    Context ctx = context();
    // Held until the end of the block, so the run inside it finds the lock taken. It answers Done
    // at once and leaves the row where it is.
    auto held = ctx.try_lock_log_processing();
    ASSERT_TRUE(held);
    EXPECT_EQ(*logs::process_logs(ctx), JobOutcome{JobOutcome::Done{}});
    EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), "1");
  }
  // The run that was turned away comes round again once the lock is let go.
  EXPECT_EQ(scheduler_.transient_task_count(), 1u);

  // The lock has been let go by now, so it is the worker flag alone that keeps this run away from
  // the row.
  Context worker = context(true);
  EXPECT_EQ(*logs::process_logs(worker), JobOutcome{JobOutcome::Done{}});
  EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), "1");
  // The repeat asked for by the run that was turned away is not counted here: it is a transient
  // task, without a row in this table.
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0");
}

// With the tree at hand, the job writes a batch's hash-tree steps itself, in their order and in
// one transaction of the tree, and stores no task for them; a tree left rebuilding by a failed
// rebuild gets the tasks as before.
TEST_F(ChangeLogTest, ABatchsTreeStepsGoIntoTheTreeAtOnceUnlessItIsRebuilding) {
  const std::string sync_path = (dir_ / "sync.db").string();
  // In this test the name hides the helper function tree, so the expected task at the end is
  // written out in full.
  sync::Synchronizer tree(sync_path, db());
  config::Config config(db(), Preferences(dir_.path()));
  // Built by hand so that it carries the synchronizer; with the contexts of the tests above, the
  // same edits lead to stored hash-tree tasks.
  Context ctx = ContextBuilder(false, config)
                    .db(db())
                    .scheduler(scheduler_)
                    .auth(Authenticator(db()))
                    .event_bus(recorder_.bus())
                    .synchronizer(tree)
                    .build();
  // Pin 31 is made local-only and pin 32 deleted after their inserts, all in one batch: the
  // inserts read the records as they are now, then the removal and the tombstone follow.
  exec(board_sql(", remote_id", ", 500") + pin_sql(30, ", remote_id, raw_text", ", 300, 'a'") +
       pin_sql(31, ", remote_id", ", 301") + pin_sql(32, ", remote_id", ", 302"));
  exec("UPDATE pins SET is_local = 1 WHERE id = 31");
  exec("DELETE FROM pins WHERE id = 32");
  ASSERT_TRUE(logs::process_logs(ctx));
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks WHERE name LIKE 'hash_tree%'"), "0");
  // Opens the tree's file anew on each call and reads it through its own session, so the rows
  // compared are those that reached the file.
  const auto tree_rows = [&](const std::string& sql) {
    auto store = tuvel_library::hashtree::store::HashTreeStore::open(sync_path);
    return store->with_session([&](tuvel_library::hashtree::store::Session& s) {
      return tuvel_library::testing::sql_rows(s.connection(), sql);
    });
  };
  // A leaf is keyed by its kind and remote id hashed together; the hex text is lower case to match
  // lower(hex(id)) in the query.
  const auto hex_id = [](sync::LeafKind kind, std::int64_t remote) {
    return util::to_hex(sync::hash_id(kind, remote));
  };
  // Pin 300 has the hash of its text 'a'. Pin 301 has no leaf, since being made local removes it,
  // while the deleted pin 302 keeps a leaf of forty zeros as its tombstone. The rows are listed in
  // the order of the id.
  EXPECT_EQ(tree_rows("SELECT lower(hex(id)), lower(hex(hash)) FROM hash_tree_leaves ORDER BY id"),
            (tuvel_library::testing::Rows{
                {hex_id(sync::LeafKind::Pin, 300), util::to_hex(util::sha1("a"))},
                {hex_id(sync::LeafKind::Pin, 302), std::string(40, '0')},
                {hex_id(sync::LeafKind::Board, 500), util::to_hex(util::sha1("t0"))}}));
  EXPECT_EQ(tree_rows("SELECT count(*) FROM hash_tree_dirty"),
            (tuvel_library::testing::Rows{{"4"}}));

  // A time that cannot be parsed makes the rebuild below fail on this pin, which leaves the tree
  // marked as rebuilding.
  exec("UPDATE pins SET updated_at = 'garbage' WHERE id = 30");
  ASSERT_FALSE(tree.rebuild());
  // Mending the value does not end that state. Both edits of pin 30 change updated_at alone, which
  // asks for no tree step, so the insert of pin 303 is the one source of the task expected below.
  exec("UPDATE pins SET updated_at = '2020-01-01 00:00:00' WHERE id = 30");
  exec(pin_sql(33, ", remote_id", ", 303"));
  ASSERT_TRUE(logs::process_logs(ctx));
  EXPECT_EQ(value("SELECT data FROM tasks WHERE name LIKE 'hash_tree%'"),
            R"({"remote_id":{"pin_id":"303","type":"pin"},"type":"hash_tree_insert"})");
}


// With the index at hand, the job writes a batch's index adds itself, from the pins as they are
// now, and asks for one index commit; a pin gone before the run is not written, and the other
// index steps stay tasks. Without an index the adds stay tasks (the table above).
// A pin that leaves a board while that board's count job runs asks for the count again: the
// running job may have counted before the move. The covers job, still waiting, answers for both.
TEST_F(ChangeLogTest, ABoardCountAskedForWhileItsJobRunsIsStoredAgain) {
  exec(pin_sql(30, ", board_id", ", 10") + pin_sql(31, ", board_id", ", 10"));
  exec("DELETE FROM logs");
  // Only pin 30 moves now; pin 31 stays on board 10 so that a second move can ask for the same
  // count later.
  exec("UPDATE pins SET board_id = 11 WHERE id = 30");
  Context ctx = context();
  ASSERT_TRUE(logs::process_logs(ctx));
  // Finds the stored tasks of one name that belong to board 10. The filter is needed because each
  // move also asks for board 11.
  const auto ids_of = [&](std::string_view name) {
    auto rows = db().get_tasks_named(std::vector<std::string_view>{name});
    EXPECT_TRUE(rows);
    std::vector<std::int64_t> ids;
    // Falls back to an empty list if the query failed, so the failure is reported by the
    // expectation above and the loop is not entered.
    for (const models::Task& t : rows ? *rows : std::vector<models::Task>{}) {
      // The closing quote is part of the pattern, so a board such as 100 would not match.
      if (t.data.find(R"("board_id":"10")") != std::string::npos) ids.push_back(t.id);
    }
    return ids;
  };
  const std::vector<std::int64_t> counts = ids_of("update_board_pin_count");
  ASSERT_EQ(counts.size(), 1u);
  ASSERT_EQ(ids_of("update_board_covers").size(), 1u);

  // Marks the stored count task as running without running it. The covers task gets no such mark
  // and still counts as waiting.
  ASSERT_TRUE(ctx.add_running_job(counts[0]));
  // Asks for the count and the covers of board 10 a second time, now with one of the two jobs
  // running.
  exec("UPDATE pins SET board_id = 11 WHERE id = 31");
  ASSERT_TRUE(logs::process_logs(ctx));
  // The running task does not answer for the new request, so a second one is stored beside it: 1 +
  // 1 = 2.
  EXPECT_EQ(ids_of("update_board_pin_count").size(), 2u);
  // The waiting covers job will read the board after both moves, so one task is enough.
  EXPECT_EQ(ids_of("update_board_covers").size(), 1u);
  // Takes back the mark set above, so the context does not end with a job still listed as running.
  ctx.remove_running_job(counts[0]);
}

// Adds a real search index in the test's folder and a context that carries it. The job then writes
// index adds directly, where the base class's contexts lead to index_add tasks.
class IndexedChangeLogTest : public ChangeLogTest {
 protected:
  // The index is opened here and not in a constructor because ASSERT_TRUE returns from the
  // function, which a constructor does not allow. If opening fails, the test body is not run.
  void SetUp() override {
    auto opened = search::Indexing::open(dir_.path() / "index");
    ASSERT_TRUE(opened) << opened.error().text();
    indexing_.emplace(std::move(*opened));
  }

  // A core context with the search index.
  Context indexed_context() {
    // Differs from the tree test's context in the part it adds: the index in place of the
    // synchronizer. It reads indexing_, so SetUp must have filled it.
    config::Config config(db(), Preferences(dir_.path()));
    return ContextBuilder(false, config)
        .db(db())
        .scheduler(scheduler_)
        .auth(Authenticator(db()))
        .event_bus(recorder_.bus())
        .indexing(*indexing_)
        .build();
  }

  // The index tasks stored, oldest first.
  Strings index_tasks() {
    Strings out;
    for (const std::string& t : stored_tasks()) {
      // Keeps index_commit, index_delete and index_add alike, each with its priority, so an add
      // wrongly stored as a task would show up in the comparison.
      if (t.find(R"("type":"index_)") != std::string::npos) out.push_back(t);
    }
    return out;
  }

  // Optional because the index comes from open, which can fail; it is empty until SetUp has run.
  std::optional<search::Indexing> indexing_;
};

TEST_F(IndexedChangeLogTest, ABatchsIndexAddsGoIntoTheIndexAtOnceWithOneCommitAskedFor) {
  Context ctx = indexed_context();
  exec(pin_sql(30, ", raw_text", ", 'old'") + pin_sql(31, ", raw_text", ", 'old'") +
       pin_sql(32, ", raw_text", ", 'old'"));
  // The inserts are never handled, so the index first hears of these pins through the updates
  // below.
  exec("DELETE FROM logs");
  // These three statements write five rows, all in one batch: three renames, a second change of
  // pin 31 and the deletion of pin 32, whose record is gone before its rename is handled.
  exec("UPDATE pins SET raw_text = 'renamed'");
  exec("UPDATE pins SET raw_text = 'again' WHERE id = 31");
  exec("DELETE FROM pins WHERE id = 32");
  tuvel_library::testing::StatementLog statements(db());
  ASSERT_TRUE(logs::process_logs(ctx));
  // The commit is asked for as the adds are written, first of the batch's tasks, and stored with
  // them in the batch's one transaction.
  EXPECT_EQ(index_tasks(), (Strings{R"({"type":"index_commit"} p1)",
                                    task("index_delete", "pin_id", 32)}));
  // Counts the write transactions of the run: the five rows, the commit request and the delete
  // task share a single one.
  EXPECT_EQ(std::ranges::count_if(statements.with_values(),
                                  [](const std::string& sql) {
                                    return sql.starts_with("BEGIN IMMEDIATE");
                                  }),
            1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), "0");
  // The job has only stored a task for the commit, and nothing runs tasks here, so the test
  // commits before it searches.
  ASSERT_TRUE(indexing_->commit());
  // Sorts the hits so that a comparison does not depend on the order in which the search returns
  // them.
  const auto found = [&](std::string_view word) {
    auto ids = indexing_->search(store::Query::builder().keyword(std::string(word)).build());
    EXPECT_TRUE(ids) << ids.error().text();
    std::vector<std::int64_t> sorted = ids ? *ids : std::vector<std::int64_t>{};
    std::ranges::sort(sorted);
    return sorted;
  };
  // Pin 31 is missing although one of its rows was a rename, since the add is made from the pin's
  // present text. Pin 32 is missing although its index_delete task has not run, so it was not
  // added at all.
  EXPECT_EQ(found("renamed"), (std::vector<std::int64_t>{30}));
  EXPECT_EQ(found("again"), (std::vector<std::int64_t>{31}));
  EXPECT_EQ(found("old"), (std::vector<std::int64_t>{}));
}

// A batch whose tasks cannot be stored leaves no commit asked for either: its rows stay, and the
// next run writes the adds again and asks for the commit with its tasks.
TEST_F(IndexedChangeLogTest, ABatchsIndexCommitIsStoredWithItsTasksOrNotAtAll) {
  // The same context serves both runs, so the second also shows that a failed run does not keep
  // the next one out.
  Context ctx = indexed_context();
  exec(pin_sql(30, ", raw_text", ", 'old'") + pin_sql(31, ", raw_text", ", 'old'"));
  exec("DELETE FROM logs");
  exec("UPDATE pins SET raw_text = 'renamed' WHERE id = 30");
  exec("DELETE FROM pins WHERE id = 31");
  // Refuses index_delete and lets other tasks in. The commit request, which comes first among the
  // batch's tasks, is therefore accepted and has to be undone with the rest.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON tasks WHEN new.name = 'index_delete' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // A batch that cannot be stored ends the run with an error, unlike an unreadable row, which is
  // dropped.
  EXPECT_FALSE(logs::process_logs(ctx));
  EXPECT_EQ(index_tasks(), Strings{});
  // The rename of pin 30 and the deletion of pin 31 both stay in the log, so nothing is lost by
  // the failure.
  EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), "2");

  exec("DROP TRIGGER refuse");
  ASSERT_TRUE(logs::process_logs(ctx));
  // One commit request and not two: the failed attempt left none behind. Writing the add of pin 30
  // a second time is what makes the repeat possible, since the first write had no commit stored
  // for it.
  EXPECT_EQ(index_tasks(), (Strings{R"({"type":"index_commit"} p1)",
                                    task("index_delete", "pin_id", 31)}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), "0");
}

}  // namespace
}  // namespace tuvel_library::jobs
