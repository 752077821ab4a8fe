// The library's edits on a real database: when the change-log job is queued, what a re-sequencing
// writes, the order numbers of new boards, and the tags text.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "library/library_ops.h"

namespace tuvel_library {
namespace {

using testing::LibraryOps;

// What queued() returns after an edit that queued the job once. The job is held in memory, so it
// does not show up as a row of the tasks table.
const std::vector<std::string> kLogJob = {R"(memory {"type":"process_logs"})"};
const std::vector<std::string> kNothing = {};
// An id that no pin, board, collection or virtual board has in these tests.
constexpr std::int64_t kMissing = 999;
// This virtual board exists without being created by the test: pins can be added to it at once,
// and it can be deleted near the end of the table.
constexpr std::int64_t kPinnedVboard = 0;

// Runs a table of edits against one database and compares the queue after each one. An update that
// finds no row queues nothing, but deleting a missing board, collection or virtual board, or
// emptying a missing virtual board, still queues the job.
TEST_F(LibraryOps, TheChangeLogJobIsQueuedExactlyWhenAnEditChangedSomething) {
  const std::int64_t board = add_board("b", std::nullopt, 1, 0);
  const std::int64_t other = add_board("o", std::nullopt, 2, 0);
  const std::int64_t collection = db().create_collection("c", "", std::nullopt, std::nullopt)->id;
  add_pin(100, board);
  // Pin 100 now has both a board and a remote id, which the successful set_board_cover case needs;
  // pin 101 has neither.
  exec("UPDATE pins SET remote_id = 900 WHERE id = 100");
  add_pin(101, std::nullopt);
  // Reading the queue also empties it, so this drops whatever the set-up left and the first case
  // sees its own job alone.
  queued();

  struct Case {
    std::string what;
    // Called in the loop below, not while the table is built, so each edit meets the state that
    // the earlier cases left.
    std::function<bool()> edit;  // whether the edit answered as expected
    // A reference, so it must be bound to a vector that outlives the table, as kLogJob and
    // kNothing do; a temporary list written into a case would dangle.
    const std::vector<std::string>& queued;
  };
  const std::vector<std::string> tags = {"a"};
  const std::int64_t others[] = {other};
  // The order of the cases matters. Pin 101 must fail as a cover before move_pin gives it a board,
  // the second move to the same board must follow the first, and the deletions come last because
  // earlier cases use those rows. In the answers, value_or(std::nullopt) turns a failure into an
  // empty value, so has_value() demands both success and a row.
  const std::vector<Case> cases = {
      {"create_board", [&] { return lib().create_board("n", {}, false, {}, {}).has_value(); },
       kLogJob},
      {"create_collection", [&] { return lib().create_collection("n", "").has_value(); }, kLogJob},
      {"update_board_title", [&] { return lib().update_board_title(board, "t") == 1u; }, kLogJob},
      {"update_board_title, missing", [&] { return lib().update_board_title(kMissing, "t") == 0u; },
       kNothing},
      {"update_board_description", [&] { return lib().update_board_description(board, "d") == 1u; },
       kLogJob},
      {"update_board_description, missing",
       [&] { return lib().update_board_description(kMissing, "d") == 0u; }, kNothing},
      {"update_board_privacy", [&] { return lib().update_board_privacy(board, true) == 1u; },
       kLogJob},
      {"update_board_privacy, missing",
       [&] { return lib().update_board_privacy(kMissing, true) == 0u; }, kNothing},
      {"update_board_fetch_master",
       [&] { return lib().update_board_fetch_master(board, true) == 1u; }, kLogJob},
      {"update_board_fetch_master, missing",
       [&] { return lib().update_board_fetch_master(kMissing, true) == 0u; }, kNothing},
      {"set_board_cover, a pin of the board on the service",
       [&] { return lib().set_board_cover(board, 100) == true; }, kLogJob},
      {"set_board_cover, a pin of no board",
       [&] { return lib().set_board_cover(board, 101) == false; }, kNothing},
      {"update_collection_title",
       [&] { return lib().update_collection_title(collection, "t") == 1u; }, kLogJob},
      {"update_collection_title, missing",
       [&] { return lib().update_collection_title(kMissing, "t") == 0u; }, kNothing},
      {"update_collection_description",
       [&] { return lib().update_collection_description(collection, "d") == 1u; }, kLogJob},
      {"update_collection_description, missing",
       [&] { return lib().update_collection_description(kMissing, "d") == 0u; }, kNothing},
      {"update_collection_state",
       [&] { return lib().update_collection_state(collection, true) == 1u; }, kLogJob},
      {"update_collection_state, missing",
       [&] { return lib().update_collection_state(kMissing, true) == 0u; }, kNothing},
      {"move_boards", [&] { return lib().move_boards(others, {}, board, true).has_value(); },
       kLogJob},
      {"move_collection",
       [&] { return lib().move_collection(collection, collection, true).has_value(); }, kLogJob},
      {"move_pin", [&] { return lib().move_pin(101, other).value_or(std::nullopt).has_value(); },
       kLogJob},
      {"move_pin, already there", [&] { return lib().move_pin(101, other) == std::nullopt; },
       kNothing},
      {"move_pin, missing pin", [&] { return lib().move_pin(kMissing, other) == std::nullopt; },
       kNothing},
      // The move was attempted: the database found no board to move to.
      {"move_pin, missing board", [&] { return lib().move_pin(100, kMissing) == std::nullopt; },
       kLogJob},
      {"update_pin_tags", [&] { return lib().update_pin_tags(100, tags, false) == 1u; }, kLogJob},
      {"update_pin_tags, missing",
       [&] { return lib().update_pin_tags(kMissing, tags, false) == 0u; }, kNothing},
      {"update_pin_link", [&] { return lib().update_pin_link(100, "l") == 1u; }, kLogJob},
      {"update_pin_link, missing", [&] { return lib().update_pin_link(kMissing, "l") == 0u; },
       kNothing},
      {"update_pin_description", [&] { return lib().update_pin_description(100, "d") == 1u; },
       kLogJob},
      {"update_pin_description, missing",
       [&] { return lib().update_pin_description(kMissing, "d") == 0u; }, kNothing},
      {"add_to_vboard", [&] { return lib().add_to_vboard(100, kPinnedVboard) == 1u; }, kLogJob},
      {"add_to_vboard, a member already",
       [&] { return lib().add_to_vboard(100, kPinnedVboard) == 0u; }, kNothing},
      {"remove_from_vboard", [&] { return lib().remove_from_vboard(100, kPinnedVboard) == 1u; },
       kLogJob},
      {"remove_from_vboard, no member",
       [&] { return lib().remove_from_vboard(100, kPinnedVboard) == 0u; }, kNothing},
      {"empty_vboard",
       [&] { return lib().empty_vboard(kPinnedVboard).value_or(std::nullopt).has_value(); },
       kLogJob},
      {"empty_vboard, missing", [&] { return lib().empty_vboard(kMissing) == std::nullopt; },
       kLogJob},
      {"delete_pin", [&] { return lib().delete_pin(101).value_or(std::nullopt).has_value(); },
       kLogJob},
      {"delete_pin, missing", [&] { return lib().delete_pin(kMissing) == std::nullopt; }, kNothing},
      {"delete_board",
       [&] { return lib().delete_board(other, true).value_or(std::nullopt).has_value(); }, kLogJob},
      {"delete_board, missing", [&] { return lib().delete_board(kMissing, true) == std::nullopt; },
       kLogJob},
      {"delete_collection",
       [&] { return lib().delete_collection(collection).value_or(std::nullopt).has_value(); },
       kLogJob},
      {"delete_collection, missing",
       [&] { return lib().delete_collection(kMissing) == std::nullopt; }, kLogJob},
      {"delete_vboard",
       [&] { return lib().delete_vboard(kPinnedVboard).value_or(std::nullopt).has_value(); },
       kLogJob},
      {"delete_vboard, missing", [&] { return lib().delete_vboard(kMissing) == std::nullopt; },
       kLogJob},
  };
  // The edit has to run before the queue is read, and reading it in each round keeps one case's
  // job from being counted for the next.
  for (const Case& c : cases) {
    EXPECT_TRUE(c.edit()) << c.what;
    EXPECT_EQ(queued(), c.queued) << c.what;
  }

  // A failed write queues nothing.
  const std::int64_t low[] = {add_board("low", std::nullopt, -5, 0)};
  // From here on any UPDATE of a board row aborts, which makes both the title edit and the
  // re-sequencing fail. The move reaches the trigger only if it has some board's number to write.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON boards BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(lib().update_board_title(board, "t"));
  EXPECT_FALSE(lib().move_boards(low, {}, std::nullopt, true));
  EXPECT_EQ(queued(), kNothing);
}

// The writes of one step of a bulk action: every pin answered as its single edit answers it and
// the change-log job queued as often, in one transaction where a pin whose write fails is left as
// it was while the others are written.
TEST_F(LibraryOps, BulkMovesAndDeletionsAnswerEachPinAsItsOwnEditAndKeepAFailureToThatPin) {
  const std::int64_t board = add_board("b", std::nullopt, 1, 0);
  const std::int64_t other = add_board("o", std::nullopt, 2, 0);
  add_pin(100, board);
  add_pin(101, other);
  add_pin(102, board);
  add_pin(103, board);
  queued();
  // Only a change of pin 102's board is refused; the other pins move freely, and pin 102 can still
  // be deleted.
  exec(
      "CREATE TRIGGER refuse_move BEFORE UPDATE OF board_id ON pins WHEN OLD.id = 102 "
      "BEGIN SELECT RAISE(ABORT, 'no'); END");
  // Needs a pin that exists, since the inner optional is dereferenced unchecked.
  const auto board_of = [&](std::int64_t id) { return db().get_pin(id).value()->board_id; };

  // One id for each outcome: moved, already there, missing, refused, moved. The refused pin 102
  // stands before 103 to show that a failure does not stop later pins. Pins 100, 102 and 103 each
  // queue a job, which makes the three expected below.
  const std::int64_t moves[] = {100, 101, kMissing, 102, 103};
  const auto moved = lib().move_pins(moves, other);
  ASSERT_EQ(moved.size(), 5u);
  // The answer has two levels: the outer one tells whether the write succeeded, the inner one
  // whether there was a pin to move.
  ASSERT_TRUE(moved[0] && *moved[0]);
  EXPECT_EQ((*moved[0])->board_id, board);  // the pin as it was
  EXPECT_EQ(moved[1], std::nullopt);        // already there
  EXPECT_EQ(moved[2], std::nullopt);        // no such pin
  EXPECT_FALSE(moved[3]);
  ASSERT_TRUE(moved[4] && *moved[4]);
  // The failed move was attempted, so it queues the job as a single move does.
  EXPECT_EQ(queued(), std::vector<std::string>(3, kLogJob.front()));
  EXPECT_EQ(board_of(100), other);
  EXPECT_EQ(board_of(102), board);
  EXPECT_EQ(board_of(103), other);

  // The trigger would make any write of pin 102's board fail, so an empty answer instead of a
  // failure shows that the missing board is noticed before the pin is written.
  const std::int64_t nowhere[] = {102};
  EXPECT_EQ(lib().move_pins(nowhere, kMissing).front(), std::nullopt);
  EXPECT_EQ(queued(), kLogJob);

  exec(
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON pins WHEN OLD.id = 100 "
      "BEGIN SELECT RAISE(ABORT, 'no'); END");
  // The refused deletion comes first, so that the deletion of 103 proves the step went on after
  // it.
  const std::int64_t deletions[] = {100, 103, kMissing};
  const auto deleted = lib().delete_pins(deletions);
  ASSERT_EQ(deleted.size(), 3u);
  EXPECT_FALSE(deleted[0]);
  ASSERT_TRUE(deleted[1] && *deleted[1]);
  // A deletion answers with the pin that was removed, although its row is gone from the database.
  EXPECT_EQ((*deleted[1])->id, 103);
  EXPECT_EQ(deleted[2], std::nullopt);
  // One job, for pin 103. Unlike a refused move, the refused deletion of pin 100 queues none.
  EXPECT_EQ(queued(), kLogJob);
  EXPECT_TRUE(db().get_pin(100).value().has_value());
  EXPECT_FALSE(db().get_pin(103).value().has_value());
  // An empty request gives an empty answer and leaves the queue alone.
  EXPECT_TRUE(lib().move_pins({}, other).empty());
  EXPECT_EQ(queued(), kNothing);
}

// A step follows its boards' newest pins from move to move: a move rolled back after the target
// took the pin among them must not leave it there for the next move's covers.
TEST_F(LibraryOps, AMoveRolledBackWithinAStepLeavesTheNextCoversAsStored) {
  const std::int64_t from = add_board("f", std::nullopt, 1, 0);
  const std::int64_t to = add_board("t", std::nullopt, 2, 0);
  // Four pins fill the target's covers, which list at most four ids here, largest first:
  // 40,30,20,10.
  for (std::int64_t id : {10, 20, 30, 40}) add_pin(id, to);
  for (std::int64_t id : {100, 101, 102}) add_pin(id, from);
  // The source's write for pin 101 fails, after the target's.
  exec(fmt::format(
      "CREATE TRIGGER refuse_loss BEFORE UPDATE OF pin_count ON boards WHEN old.id = {} AND "
      "(SELECT board_id FROM pins WHERE id = 101) = {} BEGIN SELECT RAISE(ABORT, 'no'); END",
      from, to));
  // The trigger fires when the source's pin_count is written while pin 101 already sits on the
  // target, so it hits the second move and spares the first and third. After 102 the target's
  // covers are 102,40,30,20. The undone move would have made them 102,101,40,30, and if that were
  // kept, 101 would still be there after pin 100 arrives.
  const std::int64_t moves[] = {102, 101, 100};
  const auto moved = lib().move_pins(moves, to);
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_TRUE(moved[0] && *moved[0]);
  EXPECT_FALSE(moved[1]);
  EXPECT_TRUE(moved[2] && *moved[2]);
  // The sort key is 0 for the source and 1 for the target, so the source's row comes first
  // whatever the two ids are.
  EXPECT_EQ(rows(fmt::format("SELECT covers FROM boards WHERE id IN ({}, {}) ORDER BY id = {}",
                             from, to, to)),
            (testing::Rows{{"101"}, {"102,100,40,30"}}));
}

// Boards 11 to 14 hold seq 6 to 3 and are in no collection; board 21 (seq 2) is in collection 5
// with collection_seq 1, board 22 (seq 1) in collection 7 with collection_seq 2. Every updated_at
// is old, so a new one tells which rows were written.
class MoveBoards : public LibraryOps {
 protected:
  MoveBoards() {
    // Leaves just the six boards below, so the numbers in the tests can be worked out by hand.
    exec("DELETE FROM boards");
    // Each tuple is id, collection, seq, collection_seq; a collection of -1 means none.
    for (const auto& [id, collection, seq, collection_seq] :
         std::vector<std::tuple<int, int, int, int>>{{11, -1, 6, 0},
                                                     {12, -1, 5, 0},
                                                     {13, -1, 4, 0},
                                                     {14, -1, 3, 0},
                                                     {21, 5, 2, 1},
                                                     {22, 7, 1, 2}}) {
      exec(fmt::format(
          "INSERT INTO boards (id, collection_id, title, title_pinyin, covers, seq, "
          "collection_seq, updated_at) VALUES ({}, {}, 'b{}', 'b{} ', '', {}, {}, '{}')",
          id, collection, id, id, seq, collection_seq, kOld));
    }
  }

  // "id:seq" of the boards written since set-up, by id.
  std::vector<std::string> written(bool collection_seq = false) {
    // A row counts as written when its updated_at is no longer kOld, so this relies on the library
    // stamping the rows it writes. With collection_seq set, the entry also names the collection,
    // as in "21:1 in 7".
    std::vector<std::string> out;
    for (const auto& row :
         rows(fmt::format("SELECT id, {}, collection_id FROM boards WHERE updated_at != '{}' "
                          "ORDER BY id",
                          collection_seq ? "collection_seq" : "seq", kOld))) {
      out.push_back(row[0] + ":" + row[1] + (collection_seq ? " in " + row[2] : ""));
    }
    return out;
  }

  // The mark of an untouched row: it must differ from any time the library could stamp during a
  // test.
  static constexpr const char* kOld = "2001-01-01 00:00:00";
};

// A move hands the list's existing numbers out again in the new order, and a board that keeps both
// its number and its list is not written.
TEST_F(MoveBoards, OnlyNumbersThatChangeAreWrittenAndBoardsFromAnotherListAlways) {
  struct Case {
    std::vector<std::int64_t> ids;
    // No target means the list of boards in no collection, ordered by seq; with a target,
    // collection_seq is the number that changes.
    std::optional<std::int64_t> target;
    std::int64_t anchor;
    // Whether the moved boards go in front of the anchor or behind it.
    bool before;
    std::vector<std::string> written;
    // Tells written() which of the two number columns to report.
    bool in_collection;
  };
  // In the first case the order 11,12,13,14 with numbers 6,5,4,3 becomes 12,11,13,14, so 12 gets
  // 6, 11 gets 5 and the other two keep theirs. In the second, 14 goes to the front and all four
  // numbers shift. In the third, 22 keeps collection_seq 2 and 21 follows it with 1.
  const std::vector<Case> cases = {
      {{12}, std::nullopt, 11, true, {"11:5", "12:6"}, false},
      {{14}, std::nullopt, 11, true, {"11:5", "12:4", "13:3", "14:6"}, false},
      // Board 21 comes from collection 5: written though its number stays 1.
      {{21}, 7, 22, false, {"21:1 in 7"}, true},
  };
  for (const Case& c : cases) {
    // Each case starts from the set-up again: timestamps back to the mark, then seq 6 to 3 for
    // boards 11 to 14 (17 - 11 = 6, 17 - 14 = 3), and board 21 back in collection 5.
    exec(fmt::format("UPDATE boards SET updated_at = '{}'", kOld));
    exec("UPDATE boards SET seq = 17 - id WHERE id BETWEEN 11 AND 14");
    exec("UPDATE boards SET collection_id = 5, collection_seq = 1 WHERE id = 21");
    ASSERT_TRUE(lib().move_boards(c.ids, c.target, c.anchor, c.before));
    EXPECT_EQ(written(c.in_collection), c.written) << c.ids[0];
  }
  // The change-log jobs these moves queue are held in memory and add no row here.
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0") << "signed out: no board order job";
}

TEST_F(MoveBoards, AFailurePartWayLeavesTheOldOrder) {
  // Moving 14 first writes boards 14, 11, 12 and 13 in this order; the last write fails.
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF seq ON boards WHEN NEW.id = 13 "
      "BEGIN SELECT RAISE(ABORT, 'no'); END");
  const std::int64_t ids[] = {14};
  EXPECT_FALSE(lib().move_boards(ids, std::nullopt, 11, true));
  // The writes of 14, 11 and 12 had gone through before 13 was refused; none of them may remain,
  // not even as a new timestamp.
  EXPECT_EQ(written(), std::vector<std::string>{});
  EXPECT_EQ(queued(), kNothing);

  // The same check for collections. Moving 3 in front of 1 would give 3, 1 and 2 the numbers 3, 2
  // and 1, so collection 2 has to be written and the trigger stops the move.
  exec(
      "INSERT INTO collections (id, title, title_pinyin, description, seq) VALUES "
      "(1, 'a', 'a ', '', 3), (2, 'b', 'b ', '', 2), (3, 'c', 'c ', '', 1)");
  exec(
      "CREATE TRIGGER refuse_c BEFORE UPDATE OF seq ON collections WHEN NEW.id = 2 "
      "BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(lib().move_collection(3, 1, true));
  // The inner query sorts by id, so the joined text can be compared as a whole.
  EXPECT_EQ(value("SELECT GROUP_CONCAT(x) FROM (SELECT id || ':' || seq AS x FROM collections "
                  "ORDER BY id)"),
            "1:3,2:2,3:1");
}

TEST_F(MoveBoards, ReorderingAllBoardsWhileSignedInAlsoSendsTheOrderOnce) {
  sign_in();
  // Board 14 first goes to the front, giving 14,11,12,13, and then behind 12, giving 11,12,14,13.
  // Both moves change the order of all boards, yet a single stored job must cover them.
  const std::int64_t ids[] = {14};
  ASSERT_TRUE(lib().move_boards(ids, std::nullopt, 11, true));
  ASSERT_TRUE(lib().move_boards(ids, std::nullopt, 12, false));
  ASSERT_TRUE(lib().move_boards(ids, 5, std::nullopt, false));  // into a collection: no
  EXPECT_EQ(stored_tasks(), std::vector<std::string>{R"({"type":"remote_sort_boards"} p1)"});
  // julianday counts in days, so the difference times 86400 is in seconds; rounding removes the
  // floating-point error before the cast. The job is due 2 seconds after it was created.
  const auto due = rows(
      "SELECT CAST(ROUND((julianday(run_at) - julianday(created_at)) * 86400) AS INT) FROM tasks");
  EXPECT_EQ(due, (testing::Rows{{"2"}}));
  // The change log is queued for all three moves, including the one into a collection that sends
  // no board order.
  EXPECT_EQ(queued(), (std::vector<std::string>(3, kLogJob[0])));
}

// A new board takes the largest seq of all boards unchanged, while its collection_seq is one more
// than the largest in its own list. With no boards yet, both are 0.
TEST_F(LibraryOps, NewBoardsTakeTheFirstPlaceOfTheirListAndShareTheLargestSeq) {
  auto first = lib().create_board("first", std::nullopt, true, std::nullopt, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 0);
  EXPECT_EQ(first->collection_seq, 0);
  EXPECT_EQ(first->collection_id, -1);
  // A private board is stored as 3, not 1; one that is not private is stored as 0.
  EXPECT_EQ(first->is_private, 3);

  // Arguments after the title are collection, seq and collection_seq. Each board leads in one
  // number, so a mix-up of the two or of the collections would show.
  add_board("a", 7, 7, 2);
  add_board("b", 8, 3, 5);
  auto in_7 = lib().create_board("x", "about", false, "cat", 7);
  ASSERT_TRUE(in_7);
  // The largest of 0, 7 and 3, shared with board "a" and not raised by one.
  EXPECT_EQ(in_7->seq, 7);
  // 2 + 1 from board "a"; the 5 of board "b" belongs to collection 8 and does not count.
  EXPECT_EQ(in_7->collection_seq, 3);
  EXPECT_EQ(in_7->collection_id, 7);
  EXPECT_EQ(in_7->is_private, 0);
  auto in_none = lib().create_board("y", std::nullopt, false, std::nullopt, std::nullopt);
  EXPECT_EQ(in_none->collection_seq, 1) << "after the first board, in no collection";

  auto collection = lib().create_collection("c", "d");
  ASSERT_TRUE(collection);
  // Unlike the first board, which starts at 0, the first collection made here gets 1.
  EXPECT_EQ(collection->seq, 1);
}

TEST_F(LibraryOps, TagsAreReplacedOrAppendedWithoutRepeatsOrEmptyNames) {
  struct Case {
    // No value stores NULL, which is tried apart from an empty text.
    std::optional<std::string> before;
    std::vector<std::string> names;
    bool append;
    std::string after;
  };
  // Names are joined with "|". Appending b and c to "a|b" adds only c, because b is there already;
  // replacing drops a. Appending to "a||b" also removes the empty name between the bars, and
  // replacing with no names leaves an empty text.
  const std::vector<Case> cases = {
      {"a|b", {"b", "c"}, true, "a|b|c"},
      {"a|b", {"b", "c"}, false, "b|c"},
      {std::nullopt, {}, false, ""},
      {std::nullopt, {"a"}, true, "a"},
      // An empty tags text holds no name, so nothing goes before the appended one.
      {"", {"a"}, true, "a"},
      {"a||b", {"c"}, true, "a|b|c"},
  };
  // The only pin, so the statements below need no WHERE and the final SELECT yields one value.
  add_pin(1, std::nullopt);
  for (const Case& c : cases) {
    exec(c.before ? "UPDATE pins SET tags = '" + *c.before + "'" : "UPDATE pins SET tags = NULL");
    EXPECT_EQ(lib().update_pin_tags(1, c.names, c.append), 1u);
    EXPECT_EQ(value("SELECT tags FROM pins"), c.after) << c.before.value_or("(none)");
  }
}

TEST_F(LibraryOps, LookupsByIdAnswerOncePerIdInRequestOrder) {
  add_pin(5, std::nullopt);
  add_pin(7, std::nullopt);
  const auto ids_of = [](const auto& answers) {
    std::vector<std::int64_t> out;
    // An empty answer becomes 0, an id that no row here has, so its place in the list stays
    // visible.
    for (const auto& a : answers) out.push_back(a ? a->id : 0);
    return out;
  };
  // The second 5 is a repeat and 6 does not exist; both places come back empty, and the answer is
  // as long as the request.
  const std::int64_t pins[] = {5, 7, 5, 6};
  EXPECT_EQ(ids_of(*lib().get_pins_by_ids(pins)), (std::vector<std::int64_t>{5, 7, 0, 0}));
  EXPECT_EQ(ids_of(*lib().get_pins_by_ids({})), std::vector<std::int64_t>{});

  const std::int64_t board = add_board("b", std::nullopt, 1, 0);
  // The missing id goes first to show that its empty place is kept and not skipped.
  const std::int64_t boards[] = {kMissing, board};
  EXPECT_EQ(ids_of(*lib().get_boards_by_ids(boards)), (std::vector<std::int64_t>{0, board}));
}

TEST_F(LibraryOps, BoardsComeLargestSeqFirst) {
  // Created with seq 4, 9 and 1, so the expected b, a, c matches neither the order of creation nor
  // its reverse.
  const std::int64_t a = add_board("a", std::nullopt, 4, 0);
  const std::int64_t b = add_board("b", std::nullopt, 9, 0);
  const std::int64_t c = add_board("c", std::nullopt, 1, 0);
  std::vector<std::int64_t> order;
  // Held in a variable because the loop goes through a reference into the result, which has to
  // stay alive until the loop ends.
  const auto boards = lib().get_boards();
  for (const auto& board : *boards) order.push_back(board.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{b, a, c}));
}

}  // namespace
}  // namespace tuvel_library
