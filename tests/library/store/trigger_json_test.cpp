// What the change-log triggers write of a row reads back, with the record's JSON reader, as the
// row itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/store/board.h"
#include "library/store/collection.h"
#include "library/store/library_db.h"
#include "library/store/log.h"
#include "library/store/pin.h"
#include "library/store/tag.h"
#include "library/store/vboard.h"

namespace tuvel_library::store {
namespace {

namespace s = schema;

// Each test starts from the same rows, written with the triggers on, so the set-up's own inserts
// are logged too. The membership test reads one of those entries; the other tests clear the log
// first.
class TriggerJson : public testing::LibraryDb {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db().enable_triggers());
    // Rows with their optional columns filled and empty, texts that need escapes, a fraction.
    const models::Board plain =
        db().create_board("a \"quoted\" 看板\\", std::nullopt, 0, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt)
            .value();
    // This board has its optional columns filled where the first was created with them empty, so
    // both values and nulls get logged.
    ASSERT_TRUE(db().create_board("b", "line\nbreak", 3, "cat", 5, 77, 1, 2, -88));
    ASSERT_TRUE(db().update_board(plain.id, models::UpdateBoardFetchMaster{1}));
    ASSERT_TRUE(db().create_collection("c", "", std::nullopt, std::nullopt));
    ASSERT_TRUE(db().create_collection("d", "x", 4, 99));
    add_pin(1, plain.id);
    add_pin(2, std::nullopt);
    // Only pin 1 is filled in; pin 2 stays as add_pin left it. The fraction .250 would show a
    // logged time that was cut to whole seconds.
    exec(
        "UPDATE pins SET link = 'l', raw_text = 'r', tags = 'a|b', status = 31, "
        "file_location = 2, file_url = 'u', file_farm = 'f', file_bucket = 'b', file_key = 'k', "
        "img_theme = 't', img_palette = '1,2', img_hash = 'h', remote_id = 5, "
        "remote_board_id = 6, board_id = -1, is_private = 1, "
        "created_at = '2019-05-03 14:25:01.250' WHERE id = 1");
    ASSERT_TRUE(db().update_tags(std::vector<std::string>{"猫", "x"}, std::nullopt));
    // Pin 1 has to be stored by now, since a membership for an unknown pin is refused.
    ASSERT_TRUE(db().insert_vboard_pin(1, 0));
  }

  // The rows of `table` as stored, and as the triggers log them when each is rewritten unchanged
  // (new values) and then deleted (old values); all three lists in the order of `less`.
  template <class T, class Less>
  void expect_logged_as_stored(TableRef table, const AllColumns& columns, Less less) {
    const std::string name(table.name);
    auto stored = db().with_conn([&](Connection& c) {
                        return c.query(select(columns).from(table), T::from_row);
                      })
                      .value();
    ASSERT_FALSE(stored.empty()) << name;
    // Drops the entries made by the set-up, so that what remains comes from the two statements
    // below.
    exec("DELETE FROM logs");
    // Setting the first column to itself changes no value but still fires the update trigger for
    // each row.
    exec("UPDATE " + name + " SET " + std::string(columns.columns[0].name) + " = " +
         std::string(columns.columns[0].name));
    exec("PRAGMA foreign_keys = OFF; DELETE FROM " + name + "; PRAGMA foreign_keys = ON");
    std::vector<T> news;
    std::vector<T> olds;
    // Each stored row yields two entries here, one for the update and one for the delete, so the
    // limit must be at least twice the row count.
    const auto logs = db().get_logs(1000).value();
    for (const auto& log : logs) {
      if (log.table_name != name) continue;
      // Only updates and deletes ran since the log was cleared, so an entry that is no update is a
      // delete and has its row in the old value.
      auto& into = log.action == models::LogAction::Update ? news : olds;
      const std::string& text =
          log.action == models::LogAction::Update ? *log.new_value : *log.old_value;
      auto record = T::from_json_text(text);
      ASSERT_TRUE(record) << text << ": " << record.error().message();
      into.push_back(std::move(*record));
    }
    // Vectors compare position by position, so the three lists need one order, and less must tell
    // any two rows of the table apart.
    std::sort(stored.begin(), stored.end(), less);
    std::sort(news.begin(), news.end(), less);
    std::sort(olds.begin(), olds.end(), less);
    // Equality covers the number of rows as well: a row logged twice or not at all makes the lists
    // differ.
    EXPECT_EQ(news, stored) << name;
    EXPECT_EQ(olds, stored) << name;
  }

  static constexpr auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
};

TEST_F(TriggerJson, Boards) {
  expect_logged_as_stored<models::Board>(s::boards, s::boards.all(), by_id);
}
TEST_F(TriggerJson, Collections) {
  expect_logged_as_stored<models::Collection>(s::collections, s::collections.all(), by_id);
}
TEST_F(TriggerJson, Pins) { expect_logged_as_stored<models::Pin>(s::pins, s::pins.all(), by_id); }
TEST_F(TriggerJson, Tags) {
  expect_logged_as_stored<models::Tag>(
      s::tags, s::tags.all(), [](const auto& a, const auto& b) { return a.name < b.name; });
}
TEST_F(TriggerJson, VirtualBoards) {
  expect_logged_as_stored<models::VBoard>(s::vboards, s::vboards.all(), by_id);
}

TEST_F(TriggerJson, Memberships) {
  // A membership has no row reader: its logged values are checked column by column.
  const testing::Rows row = rows("SELECT id, board_id, added_at FROM vboard_pins");
  ASSERT_EQ(row.size(), 1u);
  const auto logs = db().get_logs(1000).value();
  // The set-up made a single membership, so the first entry for this table is its insert.
  const auto inserted = std::find_if(
      logs.begin(), logs.end(), [](const models::Log& l) { return l.table_name == "vboard_pins"; });
  ASSERT_NE(inserted, logs.end());
  const models::VBoardPin member = models::VBoardPin::from_json_text(*inserted->new_value).value();
  EXPECT_EQ(std::to_string(member.id), row[0][0]);
  EXPECT_EQ(std::to_string(member.board_id), row[0][1]);
  EXPECT_EQ(models::datetime_text::format(member.added_at), row[0][2]);
}

}  // namespace
}  // namespace tuvel_library::store
