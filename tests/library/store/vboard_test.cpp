/*
 * Covers virtual boards: the JSON forms of their records, and the database calls that add and
 * remove memberships, empty a board and delete it. The database tests work on board 0, which a new
 * library already holds, and compare what a call returns with the rows read back afterwards. Two
 * rules run through them: the calls keep pin_count in step with vboard_pins, and a failed call
 * leaves both tables as they were.
 */
#include "library/store/vboard.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/write.h"
#include "library/store/library_db.h"

namespace tuvel_library::store {
namespace {

namespace json = tuvel_base::json;
using models::VBoard;
using models::VBoardPin;
using testing::Rows;

// Ids are written as strings but read from numbers too, so id 0 in the input and "0" in the output
// give the same record. Output keys are in alphabetical order, whatever order the input had.
TEST(VBoardRecord, WritesAndReadsItsJsonForms) {
  const char* const text =
      R"({"id":0,"remote_id":null,"title":"看板","title_pinyin":"看板 kan ban",)"
      R"("description":null,"created_at":"2019-05-03 14:25:01","updated_at":"2019-05-03 )"
      R"(14:25:02","used_at":"2019-05-03 14:25:03","pin_count":2})";
  const VBoard v = VBoard::from_json_text(text).value();
  EXPECT_EQ(v.title, "看板");
  EXPECT_EQ(v.pin_count, 2);
  EXPECT_EQ(json::to_text(v.to_json()),
            R"({"created_at":"2019-05-03 14:25:01","description":null,"id":"0",)"
            R"("pin_count":2,"remote_id":null,"title":"看板","title_pinyin":"看板 kan ban",)"
            R"("updated_at":"2019-05-03 14:25:02","used_at":"2019-05-03 14:25:03"})");
  EXPECT_EQ(VBoard::from_json_text(json::to_text(v.to_json())).value(), v);

  const VBoardPin member =
      VBoardPin::from_json_text(R"({"id":5,"board_id":"0","added_at":"2019-05-03 14:25:01"})")
          .value();
  EXPECT_EQ(member.id, 5);
  EXPECT_EQ(member.board_id, 0);
  // An array is read by position as id, board_id, added_at, and all three must be there.
  EXPECT_EQ(VBoardPin::from_json_text(R"([5,0,"2019-05-03 14:25:01"])").value(), member);
  auto short_array = VBoardPin::from_json_text("[5,0]");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message(),
            "invalid length 2, expected struct VBoardPin with 3 elements");
  auto not_object = VBoardPin::from_json_text("\"x\"");
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().message(), "invalid type: string \"x\", expected struct VBoardPin");
}

class VBoardAccess : public testing::LibraryDb {
 protected:
  // Reads the row afresh on each call; a missing board gives a default VBoard instead of a
  // failure.
  VBoard pinned() { return db().get_vboard(0).value().value_or(VBoard{}); }
};

TEST_F(VBoardAccess, ANewLibraryHasThePinnedBoard) {
  const auto all = db().get_vboards().value();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, 0);
  EXPECT_EQ(all[0].title_pinyin, "看板 kan ban");
  // An id that is not stored gives an empty optional, not an error.
  EXPECT_EQ(db().get_vboard(1).value(), std::nullopt);
}

TEST_F(VBoardAccess, MembershipsKeepTheCount) {
  add_pin(5, std::nullopt);
  // An old date makes a touch of used_at visible, where two writes within the same second could
  // look alike.
  exec("UPDATE vboards SET used_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(db().insert_vboard_pin(5, 0).value(), 1u);
  EXPECT_EQ(pinned().pin_count, 1);
  EXPECT_NE(value("SELECT used_at FROM vboards"), "2000-01-01 00:00:00");
  EXPECT_NE(value("SELECT added_at FROM vboard_pins"), "NULL");

  exec("UPDATE vboards SET used_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(db().insert_vboard_pin(5, 0).value(), 0u);  // already a member
  EXPECT_EQ(pinned().pin_count, 1);
  EXPECT_EQ(value("SELECT used_at FROM vboards"), "2000-01-01 00:00:00");

  EXPECT_EQ(db().delete_vboard_pin(5, 0).value(), 1u);
  EXPECT_EQ(pinned().pin_count, 0);
  // Removing a pin that is no longer a member changes no row, so the count stays at 0 and does not
  // fall to -1.
  EXPECT_EQ(db().delete_vboard_pin(5, 0).value(), 0u);
  EXPECT_EQ(pinned().pin_count, 0);

  // A pin that is not stored cannot join; nothing changes.
  auto unknown = db().insert_vboard_pin(99, 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), error::Kind::Database);
  EXPECT_EQ(pinned().pin_count, 0);
  // The date set before the repeated insert still stands, so neither the removals nor the refused
  // insert touched it.
  EXPECT_EQ(value("SELECT used_at FROM vboards"), "2000-01-01 00:00:00");
  EXPECT_FALSE(db().insert_vboard_pin(5, 42));
}

TEST_F(VBoardAccess, EmptiesAndDeletesVirtualBoards) {
  for (std::int64_t pin : {1, 2, 3}) {
    add_pin(pin, std::nullopt);
    ASSERT_EQ(db().insert_vboard_pin(pin, 0).value(), 1u);
  }
  auto emptied = db().empty_vboard(0);
  ASSERT_TRUE(emptied) << emptied.error().text();
  // The returned record is the board as it was before emptying: it says 3 while the stored row now
  // says 0.
  EXPECT_EQ(emptied->value().pin_count, 3);
  EXPECT_EQ(value("SELECT COUNT(*) FROM vboard_pins"), "0");
  EXPECT_EQ(pinned().pin_count, 0);

  // A count that has drifted is put right.
  ASSERT_EQ(db().insert_vboard_pin(1, 0).value(), 1u);
  ASSERT_EQ(db().insert_vboard_pin(2, 0).value(), 1u);
  exec("UPDATE vboards SET pin_count = 7");
  // With two members and a count of 7, the count is set to 0, not lowered by 2 to 5.
  EXPECT_EQ(db().empty_vboard(0).value()->pin_count, 7);
  EXPECT_EQ(pinned().pin_count, 0);

  ASSERT_EQ(db().insert_vboard_pin(3, 0).value(), 1u);
  const VBoard before = pinned();
  auto deleted = db().delete_vboard(0);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(*deleted, before);
  EXPECT_EQ(value("SELECT COUNT(*) FROM vboards"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM vboard_pins"), "0");
  // Deleting the board takes its memberships along but leaves the pins themselves.
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "3");

  EXPECT_EQ(db().empty_vboard(0).value(), std::nullopt);
  EXPECT_EQ(db().delete_vboard(0).value(), std::nullopt);
}

TEST_F(VBoardAccess, AFailingStepLeavesTheMemberships) {
  add_pin(1, std::nullopt);
  ASSERT_EQ(db().insert_vboard_pin(1, 0).value(), 1u);
  // The trigger refuses the removal of the board's row, so the deletion fails partway. The
  // membership and the count must survive, which means that the steps succeed or are undone
  // together.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON vboards BEGIN SELECT RAISE(ABORT, 'no'); END;");
  ASSERT_FALSE(db().delete_vboard(0));
  EXPECT_EQ(rows("SELECT id, board_id FROM vboard_pins"), (Rows{{"1", "0"}}));
  EXPECT_EQ(pinned().pin_count, 1);
}

}  // namespace
}  // namespace tuvel_library::store
