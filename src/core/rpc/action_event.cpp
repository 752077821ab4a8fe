/*
 * Reads a message that asks for an action into a typed ActionEvent. A constexpr table pairs each
 * method name with one struct, and each JSON key with a member of that struct and a reader for it.
 * Deserializing hands the message to that table, and the struct it selects becomes the alternative
 * held in the event's variant. The action id can then be had without knowing which alternative
 * that is. Nothing is carried out here: Router::create_action takes the event, asks the current
 * page for an action and falls back to the routing. The code has no mutable state, so one call
 * does not influence the next.
 */
#include "core/rpc/action_event.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {

namespace {

// The strings are the protocol and the member pointers the C++ side: renaming a member leaves the
// messages as they are, while changing a string breaks the sender. How strict a key is depends on
// its helper: optional_field serves description and category_id of create_board and board_title of
// move_pin, defaulted_field serves drag of copy_masters, and the rest use field. So description is
// optional in create_board but a plain field in create_collection. The opt_id reader is a separate
// choice: move_board uses it for its "at" key, where move_collection uses id. A new action needs
// its own kind here besides its struct.
constexpr auto kActionEventGroup = json::method_group<ActionEvent>(
    "ActionEvent",
    json::kind<ActionEvent::CreatePin>(
        "create_pin", json::field("id", &ActionEvent::CreatePin::id, json::usize),
        json::field("create_board_in", &ActionEvent::CreatePin::create_board_in, json::opt_id),
        json::field("recursive", &ActionEvent::CreatePin::recursive, json::boolean),
        json::field("paths", &ActionEvent::CreatePin::paths, json::list_of(json::nested<tuvel_library::models::CreatePinData>))),
    json::kind<ActionEvent::CreateBoard>(
        "create_board", json::field("id", &ActionEvent::CreateBoard::id, json::usize),
        json::field("title", &ActionEvent::CreateBoard::title, json::text),
        json::field("is_private", &ActionEvent::CreateBoard::is_private, json::boolean),
        json::optional_field("description", &ActionEvent::CreateBoard::description, json::text),
        json::optional_field("category_id", &ActionEvent::CreateBoard::category_id, json::text),
        json::field("collection_id", &ActionEvent::CreateBoard::collection_id, json::opt_id)),
    json::kind<ActionEvent::CreateCollection>(
        "create_collection", json::field("id", &ActionEvent::CreateCollection::id, json::usize),
        json::field("title", &ActionEvent::CreateCollection::title, json::text),
        json::field("description", &ActionEvent::CreateCollection::description, json::text)),
    json::kind<ActionEvent::MovePin>(
        "move_pin", json::field("id", &ActionEvent::MovePin::id, json::usize),
        json::field("pin_ids", &ActionEvent::MovePin::pin_ids, json::id_list),
        json::field("board_id", &ActionEvent::MovePin::board_id, json::id),
        json::optional_field("board_title", &ActionEvent::MovePin::board_title, json::text)),
    json::kind<ActionEvent::MoveBoard>(
        "move_board", json::field("id", &ActionEvent::MoveBoard::id, json::usize),
        json::field("board_ids", &ActionEvent::MoveBoard::board_ids, json::id_list),
        json::field("collection_id", &ActionEvent::MoveBoard::collection_id, json::opt_id),
        json::field("at", &ActionEvent::MoveBoard::at, json::opt_id),
        json::field("before", &ActionEvent::MoveBoard::before, json::boolean)),
    json::kind<ActionEvent::MoveCollection>(
        "move_collection", json::field("id", &ActionEvent::MoveCollection::id, json::usize),
        json::field("collection_id", &ActionEvent::MoveCollection::collection_id, json::id),
        json::field("at", &ActionEvent::MoveCollection::at, json::id),
        json::field("before", &ActionEvent::MoveCollection::before, json::boolean)),
    json::kind<ActionEvent::DeletePin>(
        "delete_pin", json::field("id", &ActionEvent::DeletePin::id, json::usize),
        json::field("pin_ids", &ActionEvent::DeletePin::pin_ids, json::id_list)),
    json::kind<ActionEvent::DeleteBoard>(
        "delete_board", json::field("id", &ActionEvent::DeleteBoard::id, json::usize),
        json::field("board_ids", &ActionEvent::DeleteBoard::board_ids, json::id_list),
        json::field("keep_pins", &ActionEvent::DeleteBoard::keep_pins, json::boolean)),
    json::kind<ActionEvent::DeleteCollection>(
        "delete_collection", json::field("id", &ActionEvent::DeleteCollection::id, json::usize),
        json::field("collection_ids", &ActionEvent::DeleteCollection::collection_ids,
                    json::id_list)),
    json::kind<ActionEvent::RenameTags>(
        "rename_tags", json::field("id", &ActionEvent::RenameTags::id, json::usize),
        json::field("tags", &ActionEvent::RenameTags::tags, json::text_list),
        json::field("to", &ActionEvent::RenameTags::to, json::text)),
    json::kind<ActionEvent::DeleteTags>(
        "delete_tags", json::field("id", &ActionEvent::DeleteTags::id, json::usize),
        json::field("tags", &ActionEvent::DeleteTags::tags, json::text_list)),
    json::kind<ActionEvent::AddPinTags>(
        "add_pin_tags", json::field("id", &ActionEvent::AddPinTags::id, json::usize),
        json::field("pin_ids", &ActionEvent::AddPinTags::pin_ids, json::id_list),
        json::field("tags", &ActionEvent::AddPinTags::tags, json::text_list)),
    json::kind<ActionEvent::UpdatePinTags>(
        "update_pin_tags", json::field("id", &ActionEvent::UpdatePinTags::id, json::usize),
        json::field("pin_ids", &ActionEvent::UpdatePinTags::pin_ids, json::id_list),
        json::field("tags", &ActionEvent::UpdatePinTags::tags, json::text_list)),
    json::kind<ActionEvent::UpdatePinDescription>(
        "update_pin_description",
        json::field("id", &ActionEvent::UpdatePinDescription::id, json::usize),
        json::field("pin_ids", &ActionEvent::UpdatePinDescription::pin_ids, json::id_list),
        json::field("description", &ActionEvent::UpdatePinDescription::description, json::text)),
    json::kind<ActionEvent::UpdatePinLink>(
        "update_pin_link", json::field("id", &ActionEvent::UpdatePinLink::id, json::usize),
        json::field("pin_ids", &ActionEvent::UpdatePinLink::pin_ids, json::id_list),
        json::field("link", &ActionEvent::UpdatePinLink::link, json::text)),
    json::kind<ActionEvent::UpdateBoardTitle>(
        "update_board_title", json::field("id", &ActionEvent::UpdateBoardTitle::id, json::usize),
        json::field("board_ids", &ActionEvent::UpdateBoardTitle::board_ids, json::id_list),
        json::field("title", &ActionEvent::UpdateBoardTitle::title, json::text)),
    json::kind<ActionEvent::UpdateBoardPrivacy>(
        "update_board_privacy",
        json::field("id", &ActionEvent::UpdateBoardPrivacy::id, json::usize),
        json::field("board_ids", &ActionEvent::UpdateBoardPrivacy::board_ids, json::id_list),
        json::field("is_private", &ActionEvent::UpdateBoardPrivacy::is_private, json::boolean)),
    json::kind<ActionEvent::UpdateBoardFetchMaster>(
        "update_board_fetch_master",
        json::field("id", &ActionEvent::UpdateBoardFetchMaster::id, json::usize),
        json::field("board_ids", &ActionEvent::UpdateBoardFetchMaster::board_ids, json::id_list),
        json::field("fetch", &ActionEvent::UpdateBoardFetchMaster::fetch, json::boolean)),
    json::kind<ActionEvent::UpdateCollectionTitle>(
        "update_collection_title",
        json::field("id", &ActionEvent::UpdateCollectionTitle::id, json::usize),
        json::field("collection_ids", &ActionEvent::UpdateCollectionTitle::collection_ids,
                    json::id_list),
        json::field("title", &ActionEvent::UpdateCollectionTitle::title, json::text)),
    json::kind<ActionEvent::UpdateBoardDescription>(
        "update_board_description",
        json::field("id", &ActionEvent::UpdateBoardDescription::id, json::usize),
        json::field("board_ids", &ActionEvent::UpdateBoardDescription::board_ids, json::id_list),
        json::field("description", &ActionEvent::UpdateBoardDescription::description, json::text)),
    json::kind<ActionEvent::UpdateCollectionDescription>(
        "update_collection_description",
        json::field("id", &ActionEvent::UpdateCollectionDescription::id, json::usize),
        json::field("collection_ids", &ActionEvent::UpdateCollectionDescription::collection_ids,
                    json::id_list),
        json::field("description", &ActionEvent::UpdateCollectionDescription::description,
                    json::text)),
    json::kind<ActionEvent::UpdateCollectionState>(
        "update_collection_state",
        json::field("id", &ActionEvent::UpdateCollectionState::id, json::usize),
        json::field("collection_ids", &ActionEvent::UpdateCollectionState::collection_ids,
                    json::id_list),
        json::field("expanded", &ActionEvent::UpdateCollectionState::expanded, json::boolean)),
    json::kind<ActionEvent::SetBoardCover>(
        "set_board_cover", json::field("id", &ActionEvent::SetBoardCover::id, json::usize),
        json::field("board_id", &ActionEvent::SetBoardCover::board_id, json::id),
        json::field("pin_id", &ActionEvent::SetBoardCover::pin_id, json::id)),
    json::kind<ActionEvent::DownloadMaster>(
        "download_master", json::field("id", &ActionEvent::DownloadMaster::id, json::usize),
        json::field("pin_ids", &ActionEvent::DownloadMaster::pin_ids, json::id_list)),
    json::kind<ActionEvent::RebuildIndex>(
        "rebuild_index", json::field("id", &ActionEvent::RebuildIndex::id, json::usize)),
    json::kind<ActionEvent::RebuildHashtree>(
        "rebuild_hashtree", json::field("id", &ActionEvent::RebuildHashtree::id, json::usize)),
    json::kind<ActionEvent::Sync>("sync", json::field("id", &ActionEvent::Sync::id, json::usize)),
    json::kind<ActionEvent::InitialSync>(
        "initial_sync", json::field("id", &ActionEvent::InitialSync::id, json::usize)),
    json::kind<ActionEvent::InitialFetchThumbs>(
        "initial_fetch_thumbs",
        json::field("id", &ActionEvent::InitialFetchThumbs::id, json::usize)),
    json::kind<ActionEvent::RefreshThumbs>(
        "refresh_thumbs", json::field("id", &ActionEvent::RefreshThumbs::id, json::usize),
        json::field("pin_ids", &ActionEvent::RefreshThumbs::pin_ids, json::id_list)),
    json::kind<ActionEvent::CopyMasters>(
        "copy_masters", json::field("id", &ActionEvent::CopyMasters::id, json::usize),
        json::field("pin_ids", &ActionEvent::CopyMasters::pin_ids, json::id_list),
        json::defaulted_field("drag", &ActionEvent::CopyMasters::drag, json::boolean)),
    json::kind<ActionEvent::ClearMasters>(
        "clear_masters", json::field("id", &ActionEvent::ClearMasters::id, json::usize),
        json::field("level", &ActionEvent::ClearMasters::level, json::usize)),
    json::kind<ActionEvent::ExportBoard>(
        "export_board", json::field("id", &ActionEvent::ExportBoard::id, json::usize),
        json::field("board_ids", &ActionEvent::ExportBoard::board_ids, json::id_list),
        json::field("path", &ActionEvent::ExportBoard::path, json::text)),
    json::kind<ActionEvent::ExportPin>(
        "export_pin", json::field("id", &ActionEvent::ExportPin::id, json::usize),
        json::field("pin_ids", &ActionEvent::ExportPin::pin_ids, json::id_list),
        json::field("path", &ActionEvent::ExportPin::path, json::text)),
    json::kind<ActionEvent::MergeBoards>(
        "merge_boards", json::field("id", &ActionEvent::MergeBoards::id, json::usize),
        json::field("board_ids", &ActionEvent::MergeBoards::board_ids, json::id_list),
        json::field("target_id", &ActionEvent::MergeBoards::target_id, json::id)),
    json::kind<ActionEvent::AddToVboard>(
        "add_to_vboard", json::field("id", &ActionEvent::AddToVboard::id, json::usize),
        json::field("vboard_id", &ActionEvent::AddToVboard::vboard_id, json::id),
        json::field("pin_ids", &ActionEvent::AddToVboard::pin_ids, json::id_list)),
    json::kind<ActionEvent::RemoveFromVboard>(
        "remove_from_vboard", json::field("id", &ActionEvent::RemoveFromVboard::id, json::usize),
        json::field("vboard_id", &ActionEvent::RemoveFromVboard::vboard_id, json::id),
        json::field("pin_ids", &ActionEvent::RemoveFromVboard::pin_ids, json::id_list)),
    json::kind<ActionEvent::EmptyVboard>(
        "empty_vboard", json::field("id", &ActionEvent::EmptyVboard::id, json::usize),
        json::field("vboard_id", &ActionEvent::EmptyVboard::vboard_id, json::id)),
    json::kind<ActionEvent::TestNetwork>(
        "test_network", json::field("id", &ActionEvent::TestNetwork::id, json::usize)));

}  // namespace

// The method name alone decides the struct, because several kinds have the same shape:
// add_pin_tags and update_pin_tags both take id, pin_ids and tags, and delete_pin and
// download_master both take id and pin_ids. For example, "delete_board" with id 7, board_ids [3,
// 4] and keep_pins true fills a DeleteBoard, and action_id then gives 7. The Result has to be
// checked before the event is used, since a message that does not fit the table yields an error in
// its place. No EventContext comes in, so whether boards 3 and 4 exist cannot be decided here and
// is up to the code that handles the event.
json::Result<ActionEvent> ActionEvent::deserialize(json::Object&& members) {
  // A named rvalue reference is an lvalue inside the function, so the std::move is needed to pass
  // the object on as an rvalue. That lets the reader take texts and lists out of it instead of
  // copying them, which matters for messages with long pin_ids or paths. Callers should count the
  // object as used up once this returns, on failure as well as on success, and should read
  // anything else they want from it beforehand.
  return kActionEventGroup.read(std::move(members));
}

// The id is the one the message brought under its "id" key; it is neither generated nor compared
// with other ids here. ActionCommand reads its own id from the same key and returns it as the same
// type, and there it names the running action to steer. The method is const and leaves the event
// whole, so the id can be noted before the event is passed by value to Router::create_action. A
// variant left without a value by a throwing assignment would make std::visit throw
// std::bad_variant_access; an event that was read successfully holds an alternative.
std::uint64_t ActionEvent::action_id() const {
  // The generic lambda is instantiated once for each alternative, so every struct in the variant
  // needs a member called id, even those with no other data, such as Sync or TestNetwork. Leaving
  // it out of a new struct stops the build here rather than failing at run time. The ids must also
  // share one type, because std::visit requires the same return type from each instantiation: an
  // alternative with a 32-bit id would not compile. The parameter is a const reference because
  // many alternatives own lists or texts that would otherwise be copied just to read one integer,
  // and the integer itself is returned by value.
  return std::visit([](const auto& action) { return action.id; }, value);
}

}  // namespace tuvel_core::rpc
