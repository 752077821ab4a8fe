// The fixed reads of the access layer as they reach SQLite: each operation's statement text, with
// its bound values in place, against the text the operation is meant to send.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/store/library_db.h"

namespace tuvel_library::testing {
namespace {

// "`t`.`a`, `t`.`b`" for the columns "a, b".
std::string columns(std::string_view table, std::string_view names) {
  // Takes one name per round and cuts it off the front of names; the last name has no comma, so
  // substr takes the rest and names becomes empty. The separator must be exactly a comma and one
  // space: "a,b" would be quoted as a single column.
  std::string out;
  while (!names.empty()) {
    const auto comma = names.find(", ");
    const std::string_view name = names.substr(0, comma);
    if (!out.empty()) out += ", ";
    out += "`" + std::string(table) + "`.`" + std::string(name) + "`";
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
  }
  return out;
}

// Expected texts are compared whole, so the column order here is part of the check. Adding,
// removing or moving a column in the access layer's select means changing this list too.
const std::string kCollections =
    "SELECT " +
    columns("collections",
            "id, remote_id, title, title_pinyin, description, created_at, updated_at, seq, "
            "expanded, is_local") +
    " FROM `collections`";
// Shared by every board read below, including the first step of get_collection_by_board_id.
const std::string kBoards =
    "SELECT " +
    columns("boards",
            "id, remote_id, collection_id, title, title_pinyin, description, category_id, "
            "created_at, updated_at, used_at, pin_count, is_private, is_local, fetch_master, "
            "cover_id, covers, seq, collection_seq") +
    " FROM `boards`";
const std::string kTasks =
    "SELECT " +
    columns("tasks",
            "id, name, key, priority, is_long, cascade, created_at, run_at, data, status, "
            "run_count, progress, message") +
    " FROM `tasks`";
// Tags have no numeric id among these columns; get_tag looks them up by name.
const std::string kTags = "SELECT " + columns("tags", "name, pinyin, category, pin_count") +
                          " FROM `tags`";
const std::string kVboards =
    "SELECT " +
    columns("vboards",
            "id, remote_id, title, title_pinyin, description, created_at, updated_at, used_at, "
            "pin_count") +
    " FROM `vboards`";
const std::string kLogs =
    "SELECT " +
    columns("logs", "id, table_name, row_key, action, old_value, new_value, created_at") +
    " FROM `logs`";
const std::string kIdCache =
    "SELECT " + columns("id_cache", "cache_key, obj_id, obj_type") + " FROM `id_cache`";
const std::string kKvs = "SELECT " + columns("kvs", "k, v") + " FROM `kvs`";

// Seeds one collection and one board in it, giving the lookups known rows to find.
class AccessStatements : public LibraryDb {
 protected:
  // Row ids and remote ids differ (5 and 55, 7 and 77), so a statement that binds the wrong one
  // shows up in the text. Board 7 has to belong to collection 5, or get_collection_by_board_id
  // would not send the expected second select. The inserts run before a StatementLog is opened in
  // the test body.
  AccessStatements() {
    exec(
        "INSERT INTO collections (id, remote_id, title, title_pinyin, description, seq) "
        "VALUES (5, 55, 'c', 'c ', '', 1);"
        "INSERT INTO boards (id, remote_id, collection_id, title, title_pinyin, covers, seq, "
        "collection_seq) VALUES (7, 77, 5, 'b', 'b ', '', 1, 1);");
  }
};

// Runs each operation against the seeded database, collects the SELECT statements it sends and
// compares them, in order, with the expected texts. The cases share one database, so a row added
// by create_collection is still there for the later ones.
TEST_F(AccessStatements, SendTheirFixedTextsAndValues) {
  struct Case {
    const char* name;
    // Runs the operation; gives the id that "#" stands for in the expected texts, if any.
    std::function<std::int64_t(store::Database&)> run;
    std::vector<std::string> selects;
  };
  // For operations whose expected text has no "#": checks that the call succeeded and returns 0 as
  // an unused id. Success is all that is asked of the result, so a lookup need not find a row.
  const auto none = [](auto&& result) {
    EXPECT_TRUE(result) << result.error().text();
    return std::int64_t{0};
  };
  // The order matters, since the ids appear in the IN list as given: IN (7, 8).
  const std::vector<std::int64_t> two_ids = {7, 8};
  // An empty id list still sends a statement, with the always-false 1=0 in place of IN. A missing
  // collection is bound as -1, the same value that get_uncategorized_boards filters on.
  // get_tasks(10, 3) takes the limit first and then the id to continue after, giving id > 3 and
  // LIMIT 10. In SQLite a negative limit, as in the get_id_cache case, means no limit.
  const Case cases[] = {
      {"get_collections", [&](auto& db) { return none(db.get_collections()); }, {kCollections}},
      {"get_collection", [&](auto& db) { return none(db.get_collection(5)); },
       {kCollections + " WHERE `collections`.`id` = 5 LIMIT 1"}},
      {"get_collection_by_remote_id",
       [&](auto& db) { return none(db.get_collection_by_remote_id(55)); },
       {kCollections + " WHERE `collections`.`remote_id` = 55 LIMIT 1"}},
      {"get_collection_by_board_id",
       [&](auto& db) { return none(db.get_collection_by_board_id(7)); },
       {kBoards + " WHERE `boards`.`id` = 7 LIMIT 1",
        kCollections + " WHERE `collections`.`id` = 5 LIMIT 1"}},
      {"create_collection",
       [&](auto& db) { return db.create_collection("t", "d", std::nullopt, std::nullopt).value().id; },
       {"SELECT max(`collections`.`seq`) FROM `collections` LIMIT 1",
        kCollections + " WHERE `collections`.`id` = # LIMIT 1"}},
      {"get_boards", [&](auto& db) { return none(db.get_boards()); }, {kBoards}},
      {"get_board", [&](auto& db) { return none(db.get_board(7)); },
       {kBoards + " WHERE `boards`.`id` = 7 LIMIT 1"}},
      {"get_board_by_remote_id", [&](auto& db) { return none(db.get_board_by_remote_id(77)); },
       {kBoards + " WHERE `boards`.`remote_id` = 77 LIMIT 1"}},
      {"get_collection_boards", [&](auto& db) { return none(db.get_collection_boards(5)); },
       {kBoards + " WHERE `boards`.`collection_id` = 5 ORDER BY `boards`.`collection_seq` DESC"}},
      {"get_uncategorized_boards", [&](auto& db) { return none(db.get_uncategorized_boards()); },
       {kBoards + " WHERE `boards`.`collection_id` = -1"}},
      {"get_boards_by_ids", [&](auto& db) { return none(db.get_boards_by_ids(two_ids)); },
       {kBoards + " WHERE `boards`.`id` IN (7, 8)"}},
      {"get_boards_by_ids, none", [&](auto& db) { return none(db.get_boards_by_ids({})); },
       {kBoards + " WHERE 1=0"}},
      {"get_max_board_seq", [&](auto& db) { return none(db.get_max_board_seq()); },
       {"SELECT max(`boards`.`seq`) FROM `boards` LIMIT 1"}},
      {"get_max_board_collection_seq",
       [&](auto& db) { return none(db.get_max_board_collection_seq(5)); },
       {"SELECT max(`boards`.`collection_seq`) FROM `boards` WHERE `boards`.`collection_id` = 5 "
        "LIMIT 1"}},
      {"get_max_board_collection_seq, no collection",
       [&](auto& db) { return none(db.get_max_board_collection_seq(std::nullopt)); },
       {"SELECT max(`boards`.`collection_seq`) FROM `boards` WHERE `boards`.`collection_id` = -1 "
        "LIMIT 1"}},
      {"get_task", [&](auto& db) { return none(db.get_task(9)); },
       {kTasks + " WHERE `tasks`.`id` = 9 LIMIT 1"}},
      {"get_task_by_key", [&](auto& db) { return none(db.get_task_by_key("sync:1")); },
       {kTasks + " WHERE `tasks`.`key` = 'sync:1' LIMIT 1"}},
      {"get_tasks", [&](auto& db) { return none(db.get_tasks(10, 3)); },
       {kTasks + " WHERE `tasks`.`status` = 0 AND `tasks`.`id` > 3 ORDER BY `tasks`.`id` ASC "
                 "LIMIT 10"}},
      {"get_failed_tasks", [&](auto& db) { return none(db.get_failed_tasks(10)); },
       {kTasks + " WHERE `tasks`.`status` = 3 ORDER BY `tasks`.`priority` ASC LIMIT 10"}},
      {"get_tags", [&](auto& db) { return none(db.get_tags()); }, {kTags}},
      {"get_tag", [&](auto& db) { return none(db.get_tag("猫")); },
       {kTags + " WHERE `tags`.`name` = '猫' LIMIT 1"}},
      {"get_vboards", [&](auto& db) { return none(db.get_vboards()); }, {kVboards}},
      {"get_vboard", [&](auto& db) { return none(db.get_vboard(0)); },
       {kVboards + " WHERE `vboards`.`id` = 0 LIMIT 1"}},
      {"get_logs", [&](auto& db) { return none(db.get_logs(100)); },
       {kLogs + " ORDER BY `logs`.`id` LIMIT 100"}},
      {"get_id_cache", [&](auto& db) { return none(db.get_id_cache(2, -1)); },
       {kIdCache + " WHERE `id_cache`.`cache_key` = 2 LIMIT -1"}},
      {"read_json", [&](auto& db) { return none(db.read_json("config.offline.settings")); },
       {kKvs + " WHERE `kvs`.`k` = 'config.offline.settings'"}},
  };
  for (const Case& c : cases) {
    // Adds the case name to failures, including those raised inside the none helper, which does
    // not know which case it serves.
    SCOPED_TRACE(c.name);
    std::vector<std::string> selects;
    std::int64_t id = 0;
    {
      // The log lives only for this block and is opened anew for each case, so statements of
      // earlier cases are not mixed in.
      StatementLog log(db());
      id = c.run(db());
      for (const std::string& sql : log.with_values()) {
        // Writes are left out of the comparison. For create_collection that leaves the read of the
        // highest seq and the read of the new row, without the insert between them.
        if (sql.starts_with("SELECT")) selects.push_back(sql);
      }
    }
    std::vector<std::string> expected = c.selects;
    // Works on a copy because the cases are const. The new row's id is known only after the run,
    // so it is filled in here: an id of 6 turns "= # LIMIT 1" into "= 6 LIMIT 1". Just the first
    // "#" in a text is replaced.
    for (std::string& sql : expected) {
      if (auto at = sql.find('#'); at != std::string::npos) sql.replace(at, 1, std::to_string(id));
    }
    // Number and order count as well as text, so an extra, missing or swapped read fails the case.
    EXPECT_EQ(selects, expected);
  }
}

}  // namespace
}  // namespace tuvel_library::testing
