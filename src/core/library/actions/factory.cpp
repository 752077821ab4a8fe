/*
 * Turns one variant message into the action object that will carry it out, without running
 * anything or touching the library. Two visitors share the work: PinBuild knows the messages that
 * carry pin ids and asks a caller-supplied function for the selection, while Build knows the
 * others and hands whatever it has no overload for to the PinBuild inside it. Strings and id lists
 * are mostly moved out of the message, so a message that has given its action is spent and must
 * not be built from again.
 */
#include "core/library/actions/factory.h"

#include <type_traits>
#include <utility>
#include <variant>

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

// Copies the ids in their order, duplicates included, so [7, 3, 7] gives a queue of three that
// starts with 7. The source list is left intact.
IdQueue to_queue(const Ids& ids) { return IdQueue(ids.begin(), ids.end()); }

// The actions of the messages that name pins, over the selection made of their ids.
struct PinBuild {
  // Held by reference, so the function must outlive the visitor. Both callers below use the
  // visitor only within one std::visit call.
  const SelectionOf& selection_of;

  std::unique_ptr<Action> operator()(E::MovePin& m) const {
    // The order in which the arguments are evaluated is unspecified, which does no harm here
    // because each one moves or copies a different field.
    return std::make_unique<MovePinAction>(selection_of(std::move(m.pin_ids)), m.board_id,
                                           std::move(m.board_title));
  }
  std::unique_ptr<Action> operator()(E::DeletePin& m) const {
    return std::make_unique<DeletePinAction>(selection_of(std::move(m.pin_ids)));
  }
  std::unique_ptr<Action> operator()(E::AddPinTags& m) const {
    // Adding and updating tags build the same action class, and only this last flag tells the two
    // messages apart.
    return std::make_unique<UpdatePinTagsAction>(selection_of(std::move(m.pin_ids)),
                                                 std::move(m.tags), true);
  }
  std::unique_ptr<Action> operator()(E::UpdatePinTags& m) const {
    return std::make_unique<UpdatePinTagsAction>(selection_of(std::move(m.pin_ids)),
                                                 std::move(m.tags), false);
  }
  std::unique_ptr<Action> operator()(E::UpdatePinDescription& m) const {
    return std::make_unique<UpdatePinDescriptionAction>(selection_of(std::move(m.pin_ids)),
                                                        std::move(m.description));
  }
  std::unique_ptr<Action> operator()(E::UpdatePinLink& m) const {
    return std::make_unique<UpdatePinLinkAction>(selection_of(std::move(m.pin_ids)),
                                                 std::move(m.link));
  }
  std::unique_ptr<Action> operator()(E::DownloadMaster& m) const {
    return std::make_unique<DownloadMasterAction>(selection_of(std::move(m.pin_ids)));
  }
  std::unique_ptr<Action> operator()(E::CopyMasters& m) const {
    return std::make_unique<PasteboardWriteMastersAction>(selection_of(std::move(m.pin_ids)),
                                                          m.drag);
  }
  std::unique_ptr<Action> operator()(E::RefreshThumbs& m) const {
    return std::make_unique<RefreshThumbsAction>(selection_of(std::move(m.pin_ids)));
  }
  std::unique_ptr<Action> operator()(E::ExportPin& m) const {
    return std::make_unique<ExportPinAction>(selection_of(std::move(m.pin_ids)), std::move(m.path));
  }
  std::unique_ptr<Action> operator()(E::AddToVboard& m) const {
    return std::make_unique<AddToVBoardAction>(selection_of(std::move(m.pin_ids)), m.vboard_id);
  }
  std::unique_ptr<Action> operator()(E::RemoveFromVboard& m) const {
    return std::make_unique<RemoveFromVBoardAction>(selection_of(std::move(m.pin_ids)),
                                                    m.vboard_id);
  }
  // Fallback for the kinds without an overload above. For those with one, the non-template
  // overload wins because both match equally well. It leaves the message untouched, so a null
  // result means that nothing has been moved out.
  template <class M>
  std::unique_ptr<Action> operator()(M&) const {
    return nullptr;
  }
};

// Every other message, and through `pins` the messages that name pins.
struct Build {
  PinBuild pins;

  // Catches each kind that Build does not list itself and passes it on to PinBuild. A kind that
  // neither visitor lists still compiles and ends as a null action, so a new message kind needs an
  // overload in one of the two.
  template <class M>
  std::unique_ptr<Action> operator()(M& m) const {
    return pins(m);
  }
  std::unique_ptr<Action> operator()(E::CreatePin& m) const {
    return std::make_unique<CreatePinAction>(m.create_board_in, m.recursive, std::move(m.paths));
  }
  std::unique_ptr<Action> operator()(E::CreateBoard& m) const {
    auto a = std::make_unique<CreateBoardAction>();
    // These fields are set one by one after construction, so a field added to the message has to
    // be copied here too; the compiler does not notice one left out.
    a->title = std::move(m.title);
    a->description = std::move(m.description);
    a->category_id = std::move(m.category_id);
    a->collection_id = m.collection_id;
    a->is_private = m.is_private;
    return a;
  }
  std::unique_ptr<Action> operator()(E::CreateCollection& m) const {
    auto a = std::make_unique<CreateCollectionAction>();
    a->title = std::move(m.title);
    a->description = std::move(m.description);
    return a;
  }
  std::unique_ptr<Action> operator()(E::MoveBoard& m) const {
    auto a = std::make_unique<MoveBoardAction>();
    a->board_ids = std::move(m.board_ids);
    a->collection_id = m.collection_id;
    a->at = m.at;
    a->before = m.before;
    return a;
  }
  std::unique_ptr<Action> operator()(E::MoveCollection& m) const {
    auto a = std::make_unique<MoveCollectionAction>();
    a->collection_id = m.collection_id;
    a->at = m.at;
    a->before = m.before;
    return a;
  }
  std::unique_ptr<Action> operator()(E::DeleteBoard& m) const {
    auto a = std::make_unique<DeleteBoardAction>();
    // The total is fixed here because the queue is drained as the action runs and its size can't
    // serve as the total later. Repeated ids count each time: [4, 4, 9] gives a total of 3.
    a->total = m.board_ids.size();
    a->queue = to_queue(m.board_ids);
    a->keep_pins = m.keep_pins;
    return a;
  }
  std::unique_ptr<Action> operator()(E::DeleteCollection& m) const {
    auto a = std::make_unique<DeleteCollectionAction>();
    a->total = m.collection_ids.size();
    a->queue = to_queue(m.collection_ids);
    return a;
  }
  std::unique_ptr<Action> operator()(E::RenameTags& m) const {
    // Renaming and deleting tags share one action; the second argument is the replacement.
    return std::make_unique<UpdateTagsAction>(std::move(m.tags), std::move(m.to));
  }
  std::unique_ptr<Action> operator()(E::DeleteTags& m) const {
    // With std::nullopt there is no replacement, which is how the shared action learns that the
    // tags are to go.
    return std::make_unique<UpdateTagsAction>(std::move(m.tags), std::nullopt);
  }
  std::unique_ptr<Action> operator()(E::UpdateBoardTitle& m) const {
    return std::make_unique<UpdateBoardTitleAction>(std::move(m.board_ids), std::move(m.title));
  }
  std::unique_ptr<Action> operator()(E::UpdateBoardPrivacy& m) const {
    return std::make_unique<UpdateBoardPrivacyAction>(std::move(m.board_ids), m.is_private);
  }
  std::unique_ptr<Action> operator()(E::UpdateBoardFetchMaster& m) const {
    return std::make_unique<UpdateBoardFetchMasterAction>(std::move(m.board_ids), m.fetch);
  }
  std::unique_ptr<Action> operator()(E::UpdateCollectionTitle& m) const {
    return std::make_unique<UpdateCollectionTitleAction>(std::move(m.collection_ids),
                                                         std::move(m.title));
  }
  std::unique_ptr<Action> operator()(E::UpdateBoardDescription& m) const {
    return std::make_unique<UpdateBoardDescriptionAction>(std::move(m.board_ids),
                                                          std::move(m.description));
  }
  std::unique_ptr<Action> operator()(E::UpdateCollectionDescription& m) const {
    return std::make_unique<UpdateCollectionDescriptionAction>(std::move(m.collection_ids),
                                                               std::move(m.description));
  }
  std::unique_ptr<Action> operator()(E::UpdateCollectionState& m) const {
    return std::make_unique<UpdateCollectionStateAction>(std::move(m.collection_ids), m.expanded);
  }
  std::unique_ptr<Action> operator()(E::SetBoardCover& m) const {
    auto a = std::make_unique<SetBoardCoverAction>();
    a->board_id = m.board_id;
    a->pin_id = m.pin_id;
    return a;
  }
  std::unique_ptr<Action> operator()(E::RebuildIndex&) const {
    return std::make_unique<RebuildIndexAction>();
  }
  std::unique_ptr<Action> operator()(E::RebuildHashtree&) const {
    return std::make_unique<RebuildHashtreeAction>();
  }
  std::unique_ptr<Action> operator()(E::Sync&) const { return std::make_unique<SyncAction>(); }
  std::unique_ptr<Action> operator()(E::InitialSync&) const {
    return std::make_unique<InitialSyncAction>();
  }
  std::unique_ptr<Action> operator()(E::InitialFetchThumbs&) const {
    return std::make_unique<InitialFetchThumbsAction>();
  }
  std::unique_ptr<Action> operator()(E::ClearMasters& m) const {
    auto a = std::make_unique<ClearMastersAction>();
    a->level = m.level;
    return a;
  }
  std::unique_ptr<Action> operator()(E::ExportBoard& m) const {
    auto a = std::make_unique<ExportBoardAction>();
    // ExportBoardAction counts one finished board for each id it takes from the queue, so total
    // has to equal the length of the queue for the progress to end at, say, 3 of 3. Both come from
    // the same list, and to_queue copies it, so the order of these two lines is free.
    a->total = m.board_ids.size();
    a->queue = to_queue(m.board_ids);
    a->path = std::move(m.path);
    return a;
  }
  std::unique_ptr<Action> operator()(E::MergeBoards& m) const {
    // The target may also stand among the board ids: the action's constructor erases it from the
    // list, so [2, 5, 8] merged into 5 leaves 2 and 8 as sources. The pin total is not known yet;
    // the action's own steps work it out.
    return std::make_unique<MergeBoardsAction>(std::move(m.board_ids), m.target_id);
  }
  std::unique_ptr<Action> operator()(E::EmptyVboard& m) const {
    auto a = std::make_unique<EmptyVBoardAction>();
    a->vboard_id = m.vboard_id;
    return a;
  }
  std::unique_ptr<Action> operator()(E::TestNetwork&) const {
    return std::make_unique<NetworkTestAction>();
  }
};

}  // namespace

// Takes the message by reference so that a caller who gets null, for a kind that names no pins,
// still has it whole and can pass it to create_action. After a non-null result its moved fields
// are no longer usable.
std::unique_ptr<Action> create_pin_action(rpc::ActionEvent& event,
                                          const SelectionOf& selection_of) {
  return std::visit(PinBuild{selection_of}, event.value);
}

// Owns its copy of the message, so the moves made by the visitors don't reach a caller who passed
// an lvalue.
std::unique_ptr<Action> create_action(rpc::ActionEvent event) {
  // Kept as a named local because PinBuild stores only a reference to it; it has to live until
  // std::visit returns.
  const SelectionOf include = [](std::vector<std::int64_t> ids) {
    return PinSelection::include(std::move(ids));
  };
  return std::visit(Build{PinBuild{include}}, event.value);
}

}  // namespace tuvel_core::library::actions
