// Pin, tag and vboard actions on a real library.
#include "core/library/actions/pin_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/library/actions/library_actions.h"
#include "library/library.h"

namespace tuvel_core::library::actions {
namespace {

using Strings = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;

// Tags are set and read directly in the pins table, where they are one text joined by "|", so the
// checks do not depend on the code under test.
class PinActions : public testing::LibraryActionTest {
 protected:
  void set_tags(std::int64_t pin, const std::string& tags) {
    exec("UPDATE pins SET tags = '" + tags + "' WHERE id = " + std::to_string(pin));
  }
  // An untagged pin reads as "" whether its column is NULL or empty.
  std::string tags(std::int64_t pin) {
    return value("SELECT IFNULL(tags, '') FROM pins WHERE id = " + std::to_string(pin));
  }
};

TEST_F(PinActions, VboardPinsAreReportedBeforeTheFirstAfterEachAndAtTheEnd) {
  add_pins(1, 7, std::nullopt);
  // Drops what adding the pins may have written, so that the comparison below sees only the
  // action's reports.
  changes();
  AddToVBoardAction add(PinSelection::include({1, 2, 3, 4, 5, 6, 7}), 0);
  EXPECT_EQ(run(add, 1), "CD");
  // Nine reports in all: 0 of 7, one for each pin, and the end. The last two have the same text,
  // since 7 of 7 already counts as done.
  Strings expected = {progress(0, 7, false)};
  for (int i = 1; i <= 7; ++i) expected.push_back(progress(i, 7, false));
  expected.push_back(progress(7, 7, true));
  EXPECT_EQ(changes(), expected);
  EXPECT_EQ(value("SELECT COUNT(*) FROM vboard_pins WHERE board_id = 0"), "7");

  // old.id is the id of the vboard_pins row, not of the pin. The pins went into the empty table in
  // order, so row 2 holds pin 2, the one named in the log line.
  fail("keep_2", "DELETE ON vboard_pins", "old.id = 2");
  forget_log();
  RemoveFromVBoardAction remove(PinSelection::include({1, 2}), 0);
  // A refused pin does not stop the action: pin 1 is removed, pin 2 stays, and 6 of the 7 rows are
  // left.
  EXPECT_EQ(run(remove, 2), "D");
  const Strings errors = logged("Error remove pin: ");
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_TRUE(errors[0].starts_with("Error remove pin: 2 from vboard: 0, error: ")) << errors[0];
  EXPECT_EQ(value("SELECT COUNT(*) FROM vboard_pins WHERE board_id = 0"), "6");

  // An empty selection reports 0 of 0 (already done) and its end.
  changes();
  DeletePinAction none(PinSelection::include({}));
  EXPECT_EQ(run(none, 3), "D");
  EXPECT_EQ(changes(), (Strings{progress(0, 0, false, 3), progress(0, 0, true, 3)}));
  // A vboard that does not exist is emptied silently.
  EmptyVBoardAction empty;
  empty.vboard_id = 99;
  forget_log();
  EXPECT_EQ(run(empty, 4), "D");
  EXPECT_EQ(changes(), Strings{});
  EXPECT_EQ(logged("actions"), Strings{});
}

// A step's moves or deletions are written together, but a pin refused by the database is logged
// and left as it was while the others of its step are written; every pin is reported as before,
// and after each step that refused one the entry tells how many were refused so far, with the
// first refusal's text.
TEST_F(PinActions, AStepWritesItsPinsTogetherAndKeepsARefusedPinToItself) {
  const std::int64_t home = add_board("Home", std::nullopt, 0, 0);
  const std::int64_t away = add_board("Away", std::nullopt, 1, 0);
  add_pins(1, 7, home);
  // Pins 3 (first step) and 7 (second step) are refused.
  const auto reports = [&](ActionId id, const std::string& refusal) {
    // A step takes five pins, so the refusal count follows report 5 with 1 and report 7 with 2. It
    // adds up over the steps of one action, and a refused pin still counts as done in the
    // progress.
    const std::string failed = "merge /actions/~i" + std::to_string(id) + R"( {"error":")" +
                               refusal + R"(","failed_pins":)";
    Strings out = {progress(0, 7, false, id)};
    for (int i = 1; i <= 5; ++i) out.push_back(progress(i, 7, false, id));
    out.push_back(failed + "1}");
    for (int i = 6; i <= 7; ++i) out.push_back(progress(i, 7, false, id));
    out.push_back(failed + "2}");
    out.push_back(progress(7, 7, true, id));
    return out;
  };
  const auto on = [&](std::int64_t board) {
    return value("SELECT IFNULL(group_concat(id), '') FROM pins WHERE board_id = " +
                 std::to_string(board));
  };
  const std::string refusal = "Database error: refused by the test";

  // Fires only when an update sets board_id, so other writes to pins 3 and 7 still pass.
  fail("stay", "UPDATE OF board_id ON pins", "old.id IN (3, 7)");
  changes();
  forget_log();
  MovePinAction move(PinSelection::include({1, 2, 3, 4, 5, 6, 7}), away, std::nullopt);
  EXPECT_EQ(run(move, 1), "CD");
  EXPECT_EQ(changes(), reports(1, refusal));
  EXPECT_EQ(logged("Error move pin: ").size(), 2u);
  EXPECT_EQ(on(home), "3,7");
  // The board's count has to follow the pins that really moved: 7 less the 2 refused.
  EXPECT_EQ(value("SELECT pin_count FROM boards WHERE id = " + std::to_string(away)), "5");

  fail("keep", "DELETE ON pins", "old.id IN (3, 7)");
  forget_log();
  // The pins now lie on two boards, 1, 2, 4, 5 and 6 on "Away" and 3 and 7 on "Home". The reports
  // start over, with the refusal count at 1 again, because each action keeps its own.
  DeletePinAction remove(PinSelection::include({1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(run(remove, 2), "CD");
  EXPECT_EQ(changes(), reports(2, refusal));
  EXPECT_EQ(logged("Error deleting pin: ").size(), 2u);
  EXPECT_EQ(value("SELECT group_concat(id) FROM pins"), "3,7");
  EXPECT_EQ(on(home), "3,7");
}

TEST_F(PinActions, MoveToANewBoardCreatesItFirstOrFailsWithoutMovingAnything) {
  add_pins(1, 3, std::nullopt);
  changes();
  // A board id of -1 together with a title asks for a new board. Creating it takes a step of its
  // own, which is why three pins need "CD".
  MovePinAction move(PinSelection::include({1, 2, 3}), -1, "Fresh");
  EXPECT_EQ(run(move, 1), "CD");
  const std::string board = value("SELECT id FROM boards WHERE title = 'Fresh'");
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins WHERE board_id = " + board), "3");
  EXPECT_EQ(changes().front(), progress(0, 3, false));

  // Without a title there is nothing to create, so the action ends in its first step. Its only
  // change is the error; no progress is reported.
  MovePinAction untitled(PinSelection::include({1}), -1, std::nullopt);
  EXPECT_EQ(run(untitled, 2), "D");
  const Strings written = changes();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].starts_with(R"(merge /actions/~i2 {"error":)")) << written[0];

  // The condition 1 holds for each row, so no board can be inserted at all.
  fail("no_boards", "INSERT ON boards", "1");
  MovePinAction refused(PinSelection::include({1}), -1, "Other");
  EXPECT_EQ(run(refused, 3), "D");
  const Strings failed = changes();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("refused by the test"), std::string::npos) << failed[0];
  // Pin 1 was selected for the refused move and is still on "Fresh".
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins WHERE board_id = " + board), "3");
}

TEST_F(PinActions, AMoveToABoardThatDoesNotExistEndsWithAnErrorAndMovesNothing) {
  const std::int64_t home = add_board("Home", std::nullopt, 0, 0);
  add_pins(1, 2, home);
  add_pins(3, 1, std::nullopt);
  changes();
  forget_log();
  // The target is checked before the first report, so the error is the only change. The selection
  // mixes pins on a board with one on none, to show that both kinds stay where they were.
  MovePinAction move(PinSelection::include({1, 2, 3}), home + 100, std::nullopt);
  EXPECT_EQ(run(move, 1), "D");
  EXPECT_EQ(changes(), Strings{R"(merge /actions/~i1 {"error":"没有目标画板"})"});
  EXPECT_EQ(logged("Error move pin: "),
            Strings{"Error move pin: no board " + std::to_string(home + 100) + " to move to"});
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins WHERE board_id = " + std::to_string(home)), "2");
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins WHERE board_id IS NULL"), "1");
}

TEST_F(PinActions, PinEditsWriteNothingAndPassOverPinsThatDoNotExist) {
  add_pins(1, 2, std::nullopt);
  set_tags(1, "b|c");
  set_tags(2, "b|c");
  changes();
  // Adding keeps the order of the tags a pin has and appends only new ones: "b|c" with {a, b}
  // becomes "b|c|a". With false the list takes the place of the old tags and gives "a|b".
  UpdatePinTagsAction add(PinSelection::include({1}), {"a", "b"}, true);
  UpdatePinTagsAction replace(PinSelection::include({2}), {"a", "b"}, false);
  // The missing pin 77 comes first, so the link reaches pin 1 only if the action goes on after it.
  UpdatePinLinkAction link(PinSelection::include({77, 1}), "https://example.com/x");
  UpdatePinDescriptionAction description(PinSelection::include({1, 2}), "words");
  EXPECT_EQ(run(add, 1), "D");
  EXPECT_EQ(run(replace, 2), "D");
  EXPECT_EQ(run(link, 3), "D");
  EXPECT_EQ(run(description, 4), "D");
  EXPECT_EQ(tags(1), "b|c|a");
  EXPECT_EQ(tags(2), "a|b");
  EXPECT_EQ(value("SELECT link FROM pins WHERE id = 1"), "https://example.com/x");
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins WHERE raw_text = 'words'"), "2");
  EXPECT_EQ(changes(), Strings{});
}

TEST_F(PinActions, ASelectionThatCannotBeReadEndsTheActionWithAnError) {
  add_pins(1, 3, std::nullopt);
  // Every pin of the list but none: read page by page, and the list's table is gone.
  const router::route::Route all{1, router::route::RouteMatch{router::route::RouteMatch::PinsAll{}},
                                 false};
  // The selection is given its size of 3 here, while the table still exists. That is how the
  // action can report 0 of 3 before its first read of the pins fails.
  auto whole_list = PinSelection::exclude(3, {}, loader::Loader({}, 20), all);
  exec("ALTER TABLE pins RENAME TO pins_gone");
  changes();
  forget_log();
  DeletePinAction action(std::move(whole_list));
  EXPECT_EQ(run(action, 1), "D");
  const Strings written = changes();
  // The error takes the place of the closing report, so exactly two changes are written.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], progress(0, 3, false));
  EXPECT_TRUE(written[1].starts_with(R"(merge /actions/~i1 {"error":)")) << written[1];
  const Strings errors = logged("Failed to read the selected pins: library error: ");
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(PinActions, RenameAndDeleteTagsRewriteEveryPinThatCarriesThemExactly) {
  add_pins(1, 4, std::nullopt);
  set_tags(1, "x|y|w");
  set_tags(2, "x|y|w");
  set_tags(3, "X|w");
  set_tags(4, "w");
  // Two old names merge into one: "x|y|w" becomes "z|w", not "z|z|w". Matching is by exact case,
  // so "X" on pin 3 stays.
  UpdateTagsAction rename({"x", "y"}, "z");
  EXPECT_EQ(run(rename, 1), "CD");
  // Pins 1 and 2 count once each, although both carry the two names.
  EXPECT_EQ(rename.total, 2u);
  EXPECT_EQ(tags(1), "z|w");
  EXPECT_EQ(tags(3), "X|w");
  // Without a new name the tag is dropped. Pin 2 is "z|w" by now and keeps "z", while pin 4 loses
  // its only tag and reads as "".
  UpdateTagsAction remove({"w"}, std::nullopt);
  EXPECT_EQ(run(remove, 2), "CD");
  EXPECT_EQ(tags(2), "z");
  EXPECT_EQ(tags(3), "X");
  EXPECT_EQ(tags(4), "");

  // No names: 0 of 0 twice.
  changes();
  UpdateTagsAction nothing({}, "z");
  // Even with no pins to change the action takes two steps, and each writes one of the two
  // reports.
  EXPECT_EQ(run(nothing, 3), "CD");
  EXPECT_EQ(changes(), (Strings{progress(0, 0, false, 3), progress(0, 0, true, 3)}));
}

TEST_F(PinActions, RenamingATagReachesPinsBeyondOneSearchPage) {
  constexpr int kPins = 1'203;
  for (int i = 1; i <= kPins; ++i) add_pin(i, std::nullopt);
  exec("UPDATE pins SET tags = 'old'");
  UpdateTagsAction rename({"old"}, "new");
  // The limit is raised above the number of pins, since the default of 1,000 steps could stop the
  // run before it is done.
  const std::string steps = run(rename, 1, 2'000);
  EXPECT_EQ(steps.back(), 'D');
  EXPECT_EQ(rename.total, static_cast<std::uint64_t>(kPins));
  // A renamed pin no longer matches a search for "old", so reading further pages while writing
  // could pass over pins. The full count shows that none was left behind.
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins WHERE tags = 'new'"), std::to_string(kPins));
}

}  // namespace
}  // namespace tuvel_core::library::actions
