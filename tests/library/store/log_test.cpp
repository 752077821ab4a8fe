/*
 * Rows of the change log are read and deleted through the database. Most tests put the rows in
 * with plain SQL to control ids, actions and values; the last one lets the triggers write them
 * while boards and tags are changed. Reading takes a limit and gives the rows in order of id, and
 * deleting takes a list of ids and answers how many rows went.
 */
#include "library/store/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/store/library_db.h"

namespace tuvel_library::store {
namespace {

using models::Log;
using models::LogAction;
using testing::Rows;

class LogAccess : public testing::LibraryDb {
 protected:
  // Reduces the rows to their ids, in the order they were read.
  static std::vector<std::int64_t> ids(const std::vector<Log>& logs) {
    std::vector<std::int64_t> out;
    for (const auto& l : logs) out.push_back(l.id);
    return out;
  }
};

TEST_F(LogAccess, ReadsTheOldestRowsFirstAndDeletesExactlyTheGivenOnes) {
  exec(
      "INSERT INTO logs (id, table_name, row_key, action, old_value, new_value, created_at) "
      "VALUES (5, 'pins', 1, 1, NULL, '{}', '2020-01-01 00:00:00'),"
      "(3, 'boards', 2, 2, '{\"a\":1}', '{}', '2020-01-01 00:00:01'),"
      "(9, 'tags', 3, 0, '{}', NULL, '2020-01-01 00:00:02')");
  const auto logs = db().get_logs(100).value();
  // Row 5 has an earlier created_at than row 3 but comes after it, so the id decides what counts
  // as oldest.
  EXPECT_EQ(ids(logs), (std::vector<std::int64_t>{3, 5, 9}));
  EXPECT_EQ(logs[0].table_name, "boards");
  EXPECT_EQ(logs[0].row_key, 2);
  EXPECT_EQ(logs[0].action, LogAction::Update);
  EXPECT_EQ(logs[0].old_value, R"({"a":1})");
  EXPECT_EQ(logs[1].old_value, std::nullopt);
  EXPECT_EQ(logs[2].new_value, std::nullopt);
  EXPECT_EQ(logs[2].action, LogAction::Delete);
  EXPECT_EQ(ids(db().get_logs(2).value()), (std::vector<std::int64_t>{3, 5}));

  // An empty list deletes nothing, rather than dropping the condition and clearing the table.
  EXPECT_EQ(db().delete_logs({}).value(), 0u);
  EXPECT_EQ(db().get_logs(100).value().size(), 3u);
  // There is no row 12, so three ids are given but 2 deletions are counted.
  const std::vector<std::int64_t> handled = {3, 9, 12};
  EXPECT_EQ(db().delete_logs(handled).value(), 2u);
  EXPECT_EQ(ids(db().get_logs(100).value()), (std::vector<std::int64_t>{5}));
}

TEST_F(LogAccess, DeletesLongIdListsInParts) {
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2100) "
      "INSERT INTO logs (id, table_name, row_key, action) SELECT i, 'pins', i, 1 FROM n");
  // SQLite limits the number of parameters in one statement, so a long list may need several. The
  // count must be the sum over all of them: 2000 of the 2100 rows go and 100 stay.
  std::vector<std::int64_t> ids(2000);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i + 1);
  EXPECT_EQ(db().delete_logs(ids).value(), 2000u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), "100");
}

TEST_F(LogAccess, RefusesARowWithAnUnknownAction) {
  for (const char* action : {"3", "NULL"}) {
    // Clears the rows of the previous round, so that just one bad action is present at a time.
    exec("DELETE FROM logs");
    exec(std::string("INSERT INTO logs (table_name, row_key, action) VALUES ('pins', 1, 1), "
                     "('pins', 2, ") +
         action + ")");
    // The first row is valid, yet the whole read fails; the bad row is not skipped.
    auto r = db().get_logs(100);
    ASSERT_FALSE(r) << action;
    EXPECT_EQ(r.error().kind(), error::Kind::Database);
  }
}

TEST_F(LogAccess, KeepsTheOrderOfTheChanges) {
  // Triggers have to be on before the first change, as they write a log row only for changes made
  // while they exist.
  ASSERT_TRUE(db().enable_triggers());
  const models::Board b = db().create_board("a", std::nullopt, 0, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt)
                              .value();
  ASSERT_TRUE(db().localize_board(b.id, true));
  ASSERT_TRUE(db().update_tags(std::vector<std::string>{"t"}, std::nullopt));
  ASSERT_TRUE(db().delete_board(b.id, false));

  const auto logs = db().get_logs(100).value();
  std::vector<std::pair<std::string, LogAction>> seen;
  for (const auto& l : logs) seen.emplace_back(l.table_name, l.action);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, LogAction>>{{"boards", LogAction::Insert},
                                                                  {"boards", LogAction::Update},
                                                                  {"tags", LogAction::Insert},
                                                                  {"boards", LogAction::Delete}}));
  EXPECT_EQ(logs[0].row_key, b.id);
  // Strictly rising ids let a reader replay the changes in the order they happened.
  for (std::size_t i = 1; i < logs.size(); ++i) EXPECT_GT(logs[i].id, logs[i - 1].id);
}

}  // namespace
}  // namespace tuvel_library::store
