// Board and collection actions on a real library: what each step changes, writes and logs.
#include "core/library/actions/board_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/library/actions/library_actions.h"
#include "library/library.h"

namespace tuvel_core::library::actions {
namespace {

using Strings = std::vector<std::string>;

// Fills the base fixture's library with boards and collections. Tests drive an action with run,
// which gives one letter per step: C when there is more to do, D when the action has ended.
// changes() and forget_log() drop what was collected so far, so calling them after the set-up
// keeps it out of the expectations.
class BoardActions : public testing::LibraryActionTest {
 protected:
  // The separate UPDATE makes pin_count agree with the pins just added. Boards filled in the same
  // test need first_pin values that keep their pins apart.
  std::int64_t board(const std::string& title, int pins = 0, std::int64_t first_pin = 0) {
    const std::int64_t id = add_board(title, std::nullopt, 0, 0);
    if (pins > 0) {
      add_pins(first_pin, pins, id);
      exec("UPDATE boards SET pin_count = " + std::to_string(pins) +
           " WHERE id = " + std::to_string(id));
    }
    return id;
  }
  // A failure is recorded and gives 0, so the test goes on without reading an empty result. The
  // error is read only then, as gtest evaluates the streamed text only when the expectation fails.
  std::int64_t collection(const std::string& title) {
    auto c = lib().create_collection(title, "");
    EXPECT_TRUE(c) << c.error().text();
    return c ? c->id : 0;
  }
  std::string count(const std::string& sql) { return value(sql); }
};

TEST_F(BoardActions, CreateBoardNamesTheNewBoardAndOpensItsCollectionOrReportsTheFailure) {
  const std::int64_t c = collection("C");
  // Starting closed lets both outcomes show: a board in no collection leaves expanded at 0, one
  // placed in the collection sets it to 1.
  exec("UPDATE collections SET expanded = 0");
  changes();

  CreateBoardAction loose;
  loose.title = "Loose";
  EXPECT_EQ(run(loose, 1), "D");
  const std::string loose_id = count("SELECT id FROM boards WHERE title = 'Loose'");
  EXPECT_EQ(changes(),
            (Strings{"assoc /unnamed/board \"" + loose_id + "\"", progress(1, 1, true)}));
  EXPECT_EQ(count("SELECT expanded FROM collections"), "0");

  CreateBoardAction held;
  held.title = "Held";
  held.description = "d";
  held.collection_id = c;
  held.is_private = true;
  EXPECT_EQ(run(held, 2), "D");
  // Joins three columns into one text to compare. A private board is stored as 3, not as 1.
  EXPECT_EQ(count("SELECT collection_id || ' ' || description || ' ' || is_private FROM boards "
                  "WHERE title = 'Held'"),
            std::to_string(c) + " d 3");
  EXPECT_EQ(count("SELECT expanded FROM collections"), "1");

  // The condition 1 holds for every row, so the trigger refuses each new board.
  fail("no_boards", "INSERT ON boards", "1");
  changes();
  CreateBoardAction refused;
  refused.title = "Refused";
  EXPECT_EQ(run(refused, 3), "D");
  const Strings written = changes();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_TRUE(written[0].starts_with(R"(merge /actions/~i3 {"error":")")) << written[0];
  EXPECT_NE(written[0].find("refused by the test"), std::string::npos) << written[0];
  // The refused board still counts as done, 1 of 1 and finished; the error merge before it is what
  // tells the failure apart.
  EXPECT_EQ(written[1], progress(1, 1, true, 3));
}

TEST_F(BoardActions, CreateCollectionNamesTheNewCollection) {
  CreateCollectionAction action;
  action.title = "C";
  action.description = "about";
  EXPECT_EQ(run(action, 1), "D");
  const std::string id = count("SELECT id FROM collections WHERE title = 'C'");
  EXPECT_EQ(changes(), (Strings{"assoc /unnamed/collection \"" + id + "\"", progress(1, 1, true)}));
}

TEST_F(BoardActions, DeleteBoardsReportsEachAndGoesOnPastAFailure) {
  const std::int64_t a = board("A", 2, 100);
  const std::int64_t b = board("B", 3, 200);
  // Refuses the deletion of A only, which comes first in the queue, so B shows that the action
  // goes on.
  fail("keep_a", "DELETE ON boards", "old.id = " + std::to_string(a));
  changes();
  forget_log();
  DeleteBoardAction action;
  action.total = 2;
  action.queue = {a, b};
  action.keep_pins = false;
  EXPECT_EQ(run(action, 1), "D");
  // Two boards give three reports: 1 of 2 for the refused board, 2 of 2 for the deleted one, then
  // 2 of 2 once more. The finished flag stays false even in the last.
  EXPECT_EQ(changes(),
            (Strings{progress(1, 2, false), progress(2, 2, false), progress(2, 2, false)}));
  const Strings errors = logged("Error delete board: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("refused by the test"), std::string::npos) << errors[0];
  // keep_pins false: the board's pins went with it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM boards"), "1");
  // Of the 5 pins, A keeps its 2 because its board was not deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pins"), "2");

  // Six boards: five in the first step.
  DeleteBoardAction six;
  for (int i = 0; i < 6; ++i) six.queue.push_back(board("S" + std::to_string(i)));
  six.total = 6;
  six.keep_pins = true;
  EXPECT_EQ(run(six, 2), "CD");
}

TEST_F(BoardActions, DeleteCollectionsReportsOnlyAtTheEndOfAStepAndRewritesTheCollections) {
  DeleteCollectionAction action;
  action.queue = {collection("A"), collection("B"), collection("C")};
  action.total = 3;
  changes();
  EXPECT_EQ(run(action, 1), "D");
  const Strings written = changes();
  ASSERT_EQ(written.size(), 2u);
  // No collection is left, so the rewritten map is empty.
  EXPECT_EQ(written[0], "assoc /collections {}");
  EXPECT_EQ(written[1], progress(3, 3, true));
}

TEST_F(BoardActions, EditsTakeFiveIdsAStepAndOnlyTitleAndStateRewriteTheCollections) {
  Ids boards;
  // Six is one more than a step takes, so each edit of the whole list needs a second step: CD.
  for (int i = 0; i < 6; ++i) boards.push_back(board("B" + std::to_string(i)));
  changes();
  UpdateBoardTitleAction title(boards, "Same");
  EXPECT_EQ(run(title, 1), "CD");
  EXPECT_EQ(count("SELECT COUNT(*) FROM boards WHERE title = 'Same'"), "6");
  UpdateBoardPrivacyAction privacy(boards, true);
  EXPECT_EQ(run(privacy, 2), "CD");
  EXPECT_EQ(count("SELECT COUNT(*) FROM boards WHERE is_private = 3"), "6");
  // Looks back over both runs: these board edits record neither progress nor a new value, though
  // they wrote six rows each.
  EXPECT_EQ(changes(), Strings{});

  // An empty list ends at once; of the collection edits, title and state still rewrite.
  UpdateBoardDescriptionAction none({}, "d");
  EXPECT_EQ(run(none, 3), "D");
  EXPECT_EQ(changes(), Strings{});
  UpdateCollectionTitleAction ctitle({}, "t");
  UpdateCollectionStateAction cstate({}, true);
  UpdateCollectionDescriptionAction cdesc({}, "d");
  run(ctitle, 4);
  run(cstate, 5);
  run(cdesc, 6);
  // One rewrite comes from the title edit and one from the state edit. The map is empty because
  // this test makes no collection.
  EXPECT_EQ(changes(), (Strings{"assoc /collections {}", "assoc /collections {}"}));

  // A failing id is logged and passed over.
  fail("keep_b0", "UPDATE ON boards", "old.id = " + std::to_string(boards[0]));
  forget_log();
  UpdateBoardFetchMasterAction fetch({boards[0], boards[1]}, true);
  EXPECT_EQ(run(fetch, 7), "D");
  EXPECT_EQ(logged("Error update board fetch_master: ").size(), 1u);
  // Only boards[1] was written. The count also relies on new boards not starting with fetch_master
  // 1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM boards WHERE fetch_master = 1"), "1");
}

TEST_F(BoardActions, MoveBoardAsksThePageToReloadOnlyWhenItWorked) {
  const std::int64_t a = board("A");
  const std::int64_t b = board("B");
  MoveBoardAction moved;
  moved.board_ids = {a};
  moved.at = b;
  moved.before = true;
  EXPECT_EQ(run(moved, 1), "D");
  EXPECT_EQ(core_.dispatched(), Strings{R"({"method":"refresh","ns":"router","params":null})"});

  fail("frozen", "UPDATE ON boards", "1");
  forget_log();
  // Keeps the ids and the target of the first move and changes only the side.
  MoveBoardAction refused = moved;
  refused.before = false;
  EXPECT_EQ(run(refused, 2), "D");
  // The check after the first move emptied the list, so a refresh here could only come from the
  // refused one.
  EXPECT_EQ(core_.dispatched(), Strings{});
  EXPECT_EQ(logged("Error update board collection: ").size(), 1u);
  // Covers both moves: neither records a change, and the failure shows in the log alone.
  EXPECT_EQ(changes(), Strings{});
}

TEST_F(BoardActions, MergeDrainsASmallAndALargeBoardIntoTheTargetAndDeletesThem) {
  const std::int64_t target = board("T");
  const std::int64_t small = board("S", 3, 1000);
  const std::int64_t large = board("L", 250, 2000);
  changes();
  MergeBoardsAction merge({small, target, large}, target);
  // The constructor takes the target out of the list. The boards listed are deleted once drained,
  // so the target must not be among them.
  EXPECT_EQ(merge.boards, (Ids{small, large}));
  const std::string steps = run(merge, 1);
  EXPECT_EQ(steps.back(), 'D');
  // 3 pins from the small board and 250 from the large one.
  EXPECT_EQ(merge.total, 253u);
  EXPECT_EQ(merge.done, 253u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pins WHERE board_id = " + std::to_string(target)), "253");
  EXPECT_EQ(count("SELECT COUNT(*) FROM boards"), "1");
  EXPECT_EQ(count("SELECT id FROM boards"), std::to_string(target));
  // Sync was paused after the count and resumed at the end.
  EXPECT_EQ(channel_->take(), (Strings{R"({"type":"pause_sync"})", R"({"type":"resume_sync"})"}));
  const Strings written = changes();
  // Only the first and the last report are fixed; those between depend on how many pins a step
  // moves.
  EXPECT_EQ(written.front(), progress(0, 253, false));
  EXPECT_EQ(written.back(), progress(253, 253, true));
  // The target's list has not loaded the pins it gained: the page reloads.
  EXPECT_EQ(core_.dispatched(), Strings{R"({"method":"refresh","ns":"router","params":null})"});
}

TEST_F(BoardActions, MergePassesOverPinsThatCannotMoveAndEnds) {
  const std::int64_t target = board("T");
  const std::int64_t stuck = board("Stuck", 250, 1);
  const std::int64_t fine = board("Fine", 20, 500);
  // The condition names both boards, so only moves from Stuck to the target are refused, while
  // Fine's pins can still go there.
  fail("stuck_pins", "UPDATE ON pins",
       "old.board_id = " + std::to_string(stuck) + " AND new.board_id = " + std::to_string(target));
  MergeBoardsAction merge({stuck, fine}, target);
  // Every pin is tried once, however many stay behind.
  const std::string steps = run(merge, 1, 500);
  // The cap of 500 steps makes a merge that keeps retrying the stuck pins fail here instead of
  // hanging the test.
  ASSERT_EQ(steps.back(), 'D') << steps.size() << " steps";
  // done counts pins tried, not pins moved: 250 refused and 20 moved give 270.
  EXPECT_EQ(merge.done, 270u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pins WHERE board_id = " + std::to_string(target)), "20");
  // The pins that stayed survive their board's deletion.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pins"), "270");
  EXPECT_EQ(count("SELECT COUNT(*) FROM boards WHERE id = " + std::to_string(stuck)), "0");
}

TEST_F(BoardActions, AMergeIntoABoardThatDoesNotExistEndsWithAnErrorAndChangesNothing) {
  const std::int64_t source = board("S", 20, 1);
  // The source is the only board, so no row has this id.
  const std::int64_t missing = source + 100;
  changes();
  forget_log();
  MergeBoardsAction merge({source}, missing);
  EXPECT_EQ(run(merge, 1), "D");
  // The error is the only change, without even a progress of 0 of 20. The log entry names the
  // missing id, which this message leaves out.
  EXPECT_EQ(changes(), Strings{R"(merge /actions/~i1 {"error":"没有目标画板"})"});
  EXPECT_EQ(logged("Error"),
            Strings{"Error merge boards: no board " + std::to_string(missing) + " to merge into"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM pins WHERE board_id = " + std::to_string(source)), "20");
  EXPECT_EQ(count("SELECT COUNT(*) FROM boards WHERE id = " + std::to_string(source)), "1");
  // Sync was never paused.
  EXPECT_EQ(channel_->take(), Strings{});
}

TEST_F(BoardActions, AnAbortedMergeResumesSyncAndAMergeOfOnlyTheTargetPausesAndResumes) {
  const std::int64_t target = board("T");
  const std::int64_t source = board("S", 30, 1);
  MergeBoardsAction merge({source}, target);
  // Three steps take the merge past its count, where sync is paused, but not to its end.
  EXPECT_EQ(run(merge, 1, 3), "CCC");
  EXPECT_EQ(channel_->take(), Strings{R"({"type":"pause_sync"})"});
  changes();
  EventContext context = ctx();
  merge.on_abort(context, 1);
  // The abort has to undo the pause itself, since the step that would have resumed sync never
  // runs.
  EXPECT_EQ(channel_->take(), Strings{R"({"type":"resume_sync"})"});
  EXPECT_EQ(changes(), Strings{R"(merge /actions/~i1 {"closed?":true})"});
  // Aborted before the count: nothing was paused, nothing is resumed.
  MergeBoardsAction early({source}, target);
  early.on_abort(context, 2);
  EXPECT_EQ(channel_->take(), Strings{});

  MergeBoardsAction only({target}, target);
  // With the target taken out nothing is left to drain, yet the merge still goes through its count
  // and its end, one step each.
  EXPECT_EQ(run(only, 3), "CD");
  EXPECT_EQ(channel_->take(), (Strings{R"({"type":"pause_sync"})", R"({"type":"resume_sync"})"}));
  // The first entry belongs to the early abort, whose changes were not taken before. The merge
  // itself writes 0 of 0 twice, unfinished and then finished.
  EXPECT_EQ(changes(), (Strings{R"(merge /actions/~i2 {"closed?":true})", progress(0, 0, false, 3),
                                progress(0, 0, true, 3)}));
  // The target survives a merge into itself, and the aborted merge had not yet deleted its source.
  EXPECT_EQ(count("SELECT COUNT(*) FROM boards"), "2");
  // Nothing moved, nothing to reload.
  EXPECT_EQ(core_.dispatched(), Strings{});
}

}  // namespace
}  // namespace tuvel_core::library::actions
