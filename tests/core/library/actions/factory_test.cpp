// Every kind of action message gives its action with the fields, selection, queue and counters
// the message makes; the kinds whose module this build lacks give an action that says so.
#include "core/library/actions/factory.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "core/library/actions/action_fixture.h"
#include "core/library/actions/board_actions.h"
#include "core/library/actions/create_pin.h"
#include "core/library/actions/copy_masters.h"
#include "core/library/actions/job_actions.h"
#include "core/library/actions/network_test_action.h"
#include "core/library/actions/pin_actions.h"
#include "core/rpc/action_event.h"

namespace tuvel_core::library::actions {
namespace {

using E = rpc::ActionEvent;

// Text is quoted so that an empty string, shown as '', stays apart from an absent value, shown as
// none; a string that itself reads none comes out as 'none'.
std::string opt(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "none"; }
// Numbers go unquoted: an optional holding -1 prints -1, while an empty one prints none, so a row
// can tell a given id from a missing one.
std::string opt(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "none"; }
// The selection's ids, read out (a list reads no library), and its length.
std::string pins(PinSelection& s) {
  // The selection is taken by non-const reference because next draws ids from the caller's own
  // object, not from a copy. The fixture is there only to supply the context that next requires.
  testing::ActionFixture fixture;
  EventContext ctx = fixture.ctx();
  // Read before the loop, so the figure describes the selection before any id has been drawn from
  // it.
  const std::uint64_t len = s.len();
  std::vector<std::int64_t> ids;
  // The result has two levels: an empty outer one ends the loop, an empty inner one stops it
  // early, and only then is the id itself read. After an early stop the printed ids are fewer than
  // len, so the text no longer matches its row.
  while (auto id = s.next(ctx)) {
    if (!*id) break;
    ids.push_back(**id);
  }
  // A query selection adds a suffix that none of the rows expects, so an action built with one
  // instead of a plain list fails its comparison. The ids {1, 2, 2} give "pins [1, 2, 2] len 3",
  // duplicates kept.
  return fmt::format("pins {} len {}{}", ids, len, s.is_query() ? " query" : "");
}
// The parentheses matter: they pick the range constructor, whereas braces would build a vector of
// two iterators. Copying leaves the action's queue as it was.
std::string queue(const IdQueue& q) { return fmt::format("{}", std::vector(q.begin(), q.end())); }
// The parameters come as total then done, but the text puts done first: total 2 and done 0 print
// 0/2. Both have the same type, so the compiler won't notice a swapped call.
std::string counters(std::uint64_t total, std::uint64_t done) {
  return fmt::format("{}/{}", done, total);
}

// The action's type and everything it was built with.
std::string describe(Action& a) {
  // The first cast that succeeds decides the text, so a type derived from another one listed here
  // would have to be tested before its base. Describe an action once only: pins reads ids out of
  // the action's own selection.
  if (auto* x = dynamic_cast<CreateBoardAction*>(&a)) {
    // The order differs from the message, where the privacy flag comes third: {1, "B", true, "d",
    // "c", 4} reads 'B' 'd' 'c' 4 true.
    return fmt::format("CreateBoard '{}' {} {} {} {}", x->title, opt(x->description),
                       opt(x->category_id), opt(x->collection_id), x->is_private);
  }
  if (auto* x = dynamic_cast<CreateCollectionAction*>(&a)) {
    return fmt::format("CreateCollection '{}' '{}'", x->title, x->description);
  }
  // The board id and the new title are both printed, since the action keeps both: board -1 with
  // the title New reads "board -1 'New'".
  if (auto* x = dynamic_cast<MovePinAction*>(&a)) {
    return fmt::format("MovePin {} board {} {} {}", pins(x->selection), x->board_id,
                       opt(x->board_title), counters(x->total, x->done));
  }
  if (auto* x = dynamic_cast<MoveBoardAction*>(&a)) {
    return fmt::format("MoveBoard {} in {} at {} {}", x->board_ids, opt(x->collection_id),
                       opt(x->at), x->before);
  }
  if (auto* x = dynamic_cast<MoveCollectionAction*>(&a)) {
    return fmt::format("MoveCollection {} at {} {}", x->collection_id, x->at, x->before);
  }
  if (auto* x = dynamic_cast<DeletePinAction*>(&a)) {
    return fmt::format("DeletePin {} {}", pins(x->selection), counters(x->total, x->done));
  }
  // Total counts the ids as given, without removing duplicates; the collection row {3, 3, 4}
  // further down shows the same with 0/3.
  if (auto* x = dynamic_cast<DeleteBoardAction*>(&a)) {
    return fmt::format("DeleteBoard {} keep {} {}", queue(x->queue), x->keep_pins,
                       counters(x->total, x->done));
  }
  if (auto* x = dynamic_cast<DeleteCollectionAction*>(&a)) {
    return fmt::format("DeleteCollection {} {}", queue(x->queue), counters(x->total, x->done));
  }
  // Renaming and deleting tags share this type and differ only in their rules. Both start at 0/0
  // with searched false, however many tags are named, so the total is not taken from the tag
  // count.
  if (auto* x = dynamic_cast<UpdateTagsAction*>(&a)) {
    std::vector<std::string> rules;
    // A rule without a target stands for deletion: renaming x and y to z gives x->'z' and y->'z',
    // deleting x gives x->none.
    for (const auto& r : x->rules) rules.push_back(r.from + "->" + opt(r.to));
    return fmt::format("UpdateTags {} {} {} searched {}", x->tags, rules,
                       counters(x->total, x->done), x->searched);
  }
  // Two messages end here, told apart by the flag: AddPinTags gives add true, UpdatePinTags gives
  // add false.
  if (auto* x = dynamic_cast<UpdatePinTagsAction*>(&a)) {
    return fmt::format("UpdatePinTags {} {} add {}", pins(x->selection), x->tags, x->add);
  }
  if (auto* x = dynamic_cast<UpdatePinDescriptionAction*>(&a)) {
    return fmt::format("UpdatePinDescription {} '{}'", pins(x->selection), x->description);
  }
  if (auto* x = dynamic_cast<UpdatePinLinkAction*>(&a)) {
    return fmt::format("UpdatePinLink {} '{}'", pins(x->selection), x->link);
  }
  // The ids and the queue are separate members that start out equal, so both are printed to show
  // that each was filled. The other board and collection updates below follow the same pattern.
  if (auto* x = dynamic_cast<UpdateBoardTitleAction*>(&a)) {
    return fmt::format("UpdateBoardTitle {} {} '{}'", x->ids, queue(x->queue), x->value);
  }
  if (auto* x = dynamic_cast<UpdateBoardPrivacyAction*>(&a)) {
    return fmt::format("UpdateBoardPrivacy {} {} {}", x->ids, queue(x->queue), x->value);
  }
  if (auto* x = dynamic_cast<UpdateBoardFetchMasterAction*>(&a)) {
    return fmt::format("UpdateBoardFetchMaster {} {} {}", x->ids, queue(x->queue), x->value);
  }
  if (auto* x = dynamic_cast<UpdateCollectionTitleAction*>(&a)) {
    return fmt::format("UpdateCollectionTitle {} {} '{}'", x->ids, queue(x->queue), x->value);
  }
  if (auto* x = dynamic_cast<UpdateBoardDescriptionAction*>(&a)) {
    return fmt::format("UpdateBoardDescription {} {} '{}'", x->ids, queue(x->queue), x->value);
  }
  if (auto* x = dynamic_cast<UpdateCollectionDescriptionAction*>(&a)) {
    return fmt::format("UpdateCollectionDescription {} {} '{}'", x->ids, queue(x->queue), x->value);
  }
  if (auto* x = dynamic_cast<UpdateCollectionStateAction*>(&a)) {
    return fmt::format("UpdateCollectionState {} {} {}", x->ids, queue(x->queue), x->value);
  }
  if (auto* x = dynamic_cast<SetBoardCoverAction*>(&a)) {
    return fmt::format("SetBoardCover {} pin {}", x->board_id, x->pin_id);
  }
  if (auto* x = dynamic_cast<DownloadMasterAction*>(&a)) {
    return fmt::format("DownloadMaster {}", pins(x->selection));
  }
  if (dynamic_cast<RebuildIndexAction*>(&a)) return "RebuildIndex";
  if (dynamic_cast<RebuildHashtreeAction*>(&a)) return "RebuildHashtree";
  // The task is empty in a newly built action, so the row expects none.
  if (auto* x = dynamic_cast<SyncAction*>(&a)) return "Sync task " + opt(x->task);
  if (dynamic_cast<InitialSyncAction*>(&a)) return "InitialSync";
  if (dynamic_cast<InitialFetchThumbsAction*>(&a)) return "InitialFetchThumbs";
  if (auto* x = dynamic_cast<RefreshThumbsAction*>(&a)) {
    return fmt::format("RefreshThumbs {}", pins(x->selection));
  }
  // This is the action behind the CopyMasters message; the ids keep the message's order, so {3, 2}
  // is not sorted.
  if (auto* x = dynamic_cast<PasteboardWriteMastersAction*>(&a)) {
    return fmt::format("PasteboardWriteMasters {} drag {}", pins(x->selection), x->drag);
  }
  if (auto* x = dynamic_cast<ClearMastersAction*>(&a)) {
    return fmt::format("ClearMasters {}", x->level);
  }
  if (auto* x = dynamic_cast<ExportBoardAction*>(&a)) {
    return fmt::format("ExportBoard {} '{}' {}", queue(x->queue), x->path,
                       counters(x->total, x->done));
  }
  if (auto* x = dynamic_cast<ExportPinAction*>(&a)) {
    return fmt::format("ExportPin {} '{}'", pins(x->selection), x->path);
  }
  // The target is dropped from the boards wherever it occurs: {5, 6, 5} into 5 leaves [6], and {5}
  // into 5 leaves an empty list but still yields an action. Total is optional here and starts as
  // none, with the queue empty, unlike the actions that know their count when built.
  if (auto* x = dynamic_cast<MergeBoardsAction*>(&a)) {
    return fmt::format("MergeBoards {} into {} total {} done {} cursor {} queue {}", x->boards,
                       x->target_id, x->total ? std::to_string(*x->total) : "none", x->done,
                       x->cursor, queue(x->queue));
  }
  if (auto* x = dynamic_cast<AddToVBoardAction*>(&a)) {
    return fmt::format("AddToVBoard {} vboard {} {}", pins(x->selection), x->vboard_id,
                       counters(x->total, x->done));
  }
  if (auto* x = dynamic_cast<RemoveFromVBoardAction*>(&a)) {
    return fmt::format("RemoveFromVBoard {} vboard {} {}", pins(x->selection), x->vboard_id,
                       counters(x->total, x->done));
  }
  if (auto* x = dynamic_cast<EmptyVBoardAction*>(&a)) {
    return fmt::format("EmptyVBoard {}", x->vboard_id);
  }
  // Each path carries its own optional board, separate from the board-creation field printed
  // first. Total is the number of paths, so two paths give 0/2 and an empty list gives 0/0.
  if (auto* x = dynamic_cast<CreatePinAction*>(&a)) {
    std::vector<std::string> paths;
    for (const auto& p : x->paths) paths.push_back(p.path + " on " + opt(p.board_id));
    return fmt::format("CreatePin in {} recursive {} {} {}", opt(x->create_board_in), x->recursive,
                       paths, counters(x->total, x->done));
  }
  if (dynamic_cast<NetworkTestAction*>(&a)) return "NetworkTest";
  // No row expects this text, so an action type without a branch above fails its comparison
  // instead of passing unnoticed.
  return "unknown type";
}

// Builds each message by hand, passes it to create_action and compares the description of the
// result with fixed text. A new message kind needs a row here, and a new action type also needs a
// branch in describe.
TEST(ActionFactory, EveryMessageKindGivesItsAction) {
  struct Row {
    E event;
    std::string action;
  };
  // The first number of each event appears nowhere in the expected text, so the rows do not check
  // it. Kinds with optional fields or special cases have a second row, such as CreateBoard with
  // its optionals left empty.
  const Row rows[] = {
      {E{E::CreatePin{
           1, 3, true, {CreatePinData::from_path("/a", 4), CreatePinData::from_path("b.png", {})}}},
       R"(CreatePin in 3 recursive true ["/a on 4", "b.png on none"] 0/2)"},
      {E{E::CreatePin{1, std::nullopt, false, {}}}, "CreatePin in none recursive false [] 0/0"},
      {E{E::CreateBoard{1, "B", true, "d", "c", 4}}, "CreateBoard 'B' 'd' 'c' 4 true"},
      {E{E::CreateBoard{1, "B", false, std::nullopt, std::nullopt, std::nullopt}},
       "CreateBoard 'B' none none none false"},
      {E{E::CreateCollection{1, "C", "d"}}, "CreateCollection 'C' 'd'"},
      {E{E::MovePin{1, {5, 6}, -1, "New"}}, "MovePin pins [5, 6] len 2 board -1 'New' 0/2"},
      {E{E::MoveBoard{1, {2, 3}, -1, 9, true}}, "MoveBoard [2, 3] in -1 at 9 true"},
      {E{E::MoveBoard{1, {2}, std::nullopt, std::nullopt, false}},
       "MoveBoard [2] in none at none false"},
      {E{E::MoveCollection{1, 4, 5, false}}, "MoveCollection 4 at 5 false"},
      {E{E::DeletePin{7, {1, 2, 2}}}, "DeletePin pins [1, 2, 2] len 3 0/3"},
      {E{E::DeleteBoard{1, {8, 9}, true}}, "DeleteBoard [8, 9] keep true 0/2"},
      {E{E::DeleteCollection{1, {3, 3, 4}}}, "DeleteCollection [3, 3, 4] 0/3"},
      {E{E::RenameTags{1, {"x", "y"}, "z"}},
       R"(UpdateTags ["x", "y"] ["x->'z'", "y->'z'"] 0/0 searched false)"},
      {E{E::DeleteTags{1, {"x"}}}, R"(UpdateTags ["x"] ["x->none"] 0/0 searched false)"},
      {E{E::AddPinTags{1, {4}, {"a", "b"}}}, R"(UpdatePinTags pins [4] len 1 ["a", "b"] add true)"},
      {E{E::UpdatePinTags{1, {4}, {"a"}}}, R"(UpdatePinTags pins [4] len 1 ["a"] add false)"},
      {E{E::UpdatePinDescription{1, {4, 5}, "d"}}, "UpdatePinDescription pins [4, 5] len 2 'd'"},
      {E{E::UpdatePinLink{1, {4}, "l"}}, "UpdatePinLink pins [4] len 1 'l'"},
      {E{E::UpdateBoardTitle{1, {2, 3}, "T"}}, "UpdateBoardTitle [2, 3] [2, 3] 'T'"},
      {E{E::UpdateBoardPrivacy{1, {2}, true}}, "UpdateBoardPrivacy [2] [2] true"},
      {E{E::UpdateBoardFetchMaster{1, {2}, false}}, "UpdateBoardFetchMaster [2] [2] false"},
      {E{E::UpdateCollectionTitle{1, {6}, "T"}}, "UpdateCollectionTitle [6] [6] 'T'"},
      {E{E::UpdateBoardDescription{1, {2}, "D"}}, "UpdateBoardDescription [2] [2] 'D'"},
      {E{E::UpdateCollectionDescription{1, {6}, "D"}}, "UpdateCollectionDescription [6] [6] 'D'"},
      {E{E::UpdateCollectionState{1, {6, 7}, true}}, "UpdateCollectionState [6, 7] [6, 7] true"},
      {E{E::SetBoardCover{1, 2, 3}}, "SetBoardCover 2 pin 3"},
      {E{E::DownloadMaster{1, {1, 2}}}, "DownloadMaster pins [1, 2] len 2"},
      {E{E::RebuildIndex{1}}, "RebuildIndex"},
      {E{E::RebuildHashtree{1}}, "RebuildHashtree"},
      {E{E::Sync{1}}, "Sync task none"},
      {E{E::InitialSync{1}}, "InitialSync"},
      {E{E::InitialFetchThumbs{1}}, "InitialFetchThumbs"},
      {E{E::RefreshThumbs{1, {3}}}, "RefreshThumbs pins [3] len 1"},
      {E{E::CopyMasters{1, {3, 2}, true}}, "PasteboardWriteMasters pins [3, 2] len 2 drag true"},
      {E{E::ClearMasters{1, 2}}, "ClearMasters 2"},
      {E{E::ExportBoard{1, {4, 4}, "/out"}}, "ExportBoard [4, 4] '/out' 0/2"},
      {E{E::ExportPin{1, {4}, "/out"}}, "ExportPin pins [4] len 1 '/out'"},
      {E{E::MergeBoards{1, {5, 6, 5}, 5}},
       "MergeBoards [6] into 5 total none done 0 cursor 0 queue []"},
      {E{E::MergeBoards{1, {5}, 5}}, "MergeBoards [] into 5 total none done 0 cursor 0 queue []"},
      {E{E::AddToVboard{1, 8, {1, 2}}}, "AddToVBoard pins [1, 2] len 2 vboard 8 0/2"},
      {E{E::RemoveFromVboard{1, 8, {1}}}, "RemoveFromVBoard pins [1] len 1 vboard 8 0/1"},
      {E{E::EmptyVboard{1, 8}}, "EmptyVBoard 8"},
      {E{E::TestNetwork{1}}, "NetworkTest"},
  };
  // Every kind has a row.
  std::vector<bool> seen(std::variant_size_v<decltype(E::value)>);
  for (const Row& row : rows) {
    // Marked by the variant's index, so two rows of one kind set the same slot and do no harm.
    seen[row.event.value.index()] = true;
    auto action = create_action(row.event);
    // A null result must end the test here, because the next line dereferences the pointer. The
    // expected text is streamed to name the failing row.
    ASSERT_NE(action, nullptr) << row.action;
    // A mismatch is recorded and the loop goes on, so one run reports every differing row.
    EXPECT_EQ(describe(*action), row.action);
  }
  // The slots are sized from the variant itself, so adding an alternative without a row leaves one
  // false and the count becomes 1.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

}  // namespace
}  // namespace tuvel_core::library::actions
