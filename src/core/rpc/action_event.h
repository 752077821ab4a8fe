#pragma once

// The "action" message group: the user starts an action under an action id that the front end
// chooses. Every method carries that id ("id", a JSON integer, never a text); the record ids
// beside it are read from decimal texts (or, for a single id, a JSON integer too).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/engine.h"
#include "library/store/create_pin_data.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

inline constexpr auto kCreatePinDataList =
    json::list_of(tuvel_library::models::kCreatePinDataReader);

// The kinds have no member initializers (see remote_id.h); the readers value-initialise them.
struct ActionEvent {
  // Import files, folders or remote images; a folder whose record names no board gets a new
  // board in the collection `create_board_in` (none when it is 0 or less; null: no board).
  struct CreatePin {
    std::uint64_t id;
    std::optional<std::int64_t> create_board_in;
    bool recursive;
    std::vector<tuvel_library::models::CreatePinData> paths;
    bool operator==(const CreatePin&) const = default;
  };
  struct CreateBoard {
    std::uint64_t id;
    std::string title;
    bool is_private;
    std::optional<std::string> description;
    std::optional<std::string> category_id;
    std::optional<std::int64_t> collection_id;
    bool operator==(const CreateBoard&) const = default;
  };
  struct CreateCollection {
    std::uint64_t id;
    std::string title;
    std::string description;
    bool operator==(const CreateCollection&) const = default;
  };
  // `board_id` -1: create the board `board_title` first and move the pins there.
  struct MovePin {
    std::uint64_t id;
    std::vector<std::int64_t> pin_ids;
    std::int64_t board_id;
    std::optional<std::string> board_title;
    bool operator==(const MovePin&) const = default;
  };
  // Within the boards of `collection_id` (none: all boards; -1: those in no collection), next
  // to the board `at` (none: no anchor), before or after it.
  struct MoveBoard {
    std::uint64_t id;
    std::vector<std::int64_t> board_ids;
    std::optional<std::int64_t> collection_id;
    std::optional<std::int64_t> at;
    bool before;
    bool operator==(const MoveBoard&) const = default;
  };
  // Next to the collection `at`, before or after it.
  struct MoveCollection {
    std::uint64_t id;
    std::int64_t collection_id;
    std::int64_t at;
    bool before;
    bool operator==(const MoveCollection&) const = default;
  };
  struct DeletePin {
    std::uint64_t id;
    std::vector<std::int64_t> pin_ids;
    bool operator==(const DeletePin&) const = default;
  };
  // `keep_pins`: the boards' pins stay; otherwise they go too.
  struct DeleteBoard {
    std::uint64_t id;
    std::vector<std::int64_t> board_ids;
    bool keep_pins;
    bool operator==(const DeleteBoard&) const = default;
  };
  struct DeleteCollection {
    std::uint64_t id;
    std::vector<std::int64_t> collection_ids;
    bool operator==(const DeleteCollection&) const = default;
  };
  // Every pin's tags among `tags` become `to`.
  struct RenameTags {
    std::uint64_t id;
    std::vector<std::string> tags;
    std::string to;
    bool operator==(const RenameTags&) const = default;
  };
  // Take `tags` off every pin that carries them.
  struct DeleteTags {
    std::uint64_t id;
    std::vector<std::string> tags;
    bool operator==(const DeleteTags&) const = default;
  };
  // Tags appended after each pin's own.
  struct AddPinTags {
    std::uint64_t id;
    std::vector<std::int64_t> pin_ids;
    std::vector<std::string> tags;
    bool operator==(const AddPinTags&) const = default;
  };
  // Tags replacing each pin's own.
  struct UpdatePinTags {
    std::uint64_t id;
    std::vector<std::int64_t> pin_ids;
    std::vector<std::string> tags;
    bool operator==(const UpdatePinTags&) const = default;
  };
  struct UpdatePinDescription {
    std::uint64_t id;
    std::vector<std::int64_t> pin_ids;
    std::string description;
    bool operator==(const UpdatePinDescription&) const = default;
  };
  struct UpdatePinLink {
    std::uint64_t id;
    std::vector<std::int64_t> pin_ids;
    std::string link;
    bool operator==(const UpdatePinLink&) const = default;
  };
  struct UpdateBoardTitle {
    std::uint64_t id;
    std::vector<std::int64_t> board_ids;
    std::string title;
    bool operator==(const UpdateBoardTitle&) const = default;
  };
  struct UpdateBoardPrivacy {
    std::uint64_t id;
    std::vector<std::int64_t> board_ids;
    bool is_private;
    bool operator==(const UpdateBoardPrivacy&) const = default;
  };
  struct UpdateBoardFetchMaster {
    std::uint64_t id;
    std::vector<std::int64_t> board_ids;
    bool fetch;
    bool operator==(const UpdateBoardFetchMaster&) const = default;
  };
  struct UpdateCollectionTitle {
    std::uint64_t id;
    std::vector<std::int64_t> collection_ids;
    std::string title;
    bool operator==(const UpdateCollectionTitle&) const = default;
  };
  struct UpdateBoardDescription {
    std::uint64_t id;
    std::vector<std::int64_t> board_ids;
    std::string description;
    bool operator==(const UpdateBoardDescription&) const = default;
  };
  struct UpdateCollectionDescription {
    std::uint64_t id;
    std::vector<std::int64_t> collection_ids;
    std::string description;
    bool operator==(const UpdateCollectionDescription&) const = default;
  };
  struct UpdateCollectionState {
    std::uint64_t id;
    std::vector<std::int64_t> collection_ids;
    bool expanded;
    bool operator==(const UpdateCollectionState&) const = default;
  };
  struct SetBoardCover {
    std::uint64_t id;
    std::int64_t board_id;
    std::int64_t pin_id;
    bool operator==(const SetBoardCover&) const = default;
  };
  struct DownloadMaster {
    std::uint64_t id;
    std::vector<std::int64_t> pin_ids;
    bool operator==(const DownloadMaster&) const = default;
  };
  struct RebuildIndex {
    std::uint64_t id;
    bool operator==(const RebuildIndex&) const = default;
  };
  struct RebuildHashtree {
    std::uint64_t id;
    bool operator==(const RebuildHashtree&) const = default;
  };
  struct Sync {
    std::uint64_t id;
    bool operator==(const Sync&) const = default;
  };
  struct InitialSync {
    std::uint64_t id;
    bool operator==(const InitialSync&) const = default;
  };
  struct InitialFetchThumbs {
    std::uint64_t id;
    bool operator==(const InitialFetchThumbs&) const = default;
  };
  struct RefreshThumbs {
    std::uint64_t id;
    std::vector<std::int64_t> pin_ids;
    bool operator==(const RefreshThumbs&) const = default;
  };
  // Put the pins' master files on the clipboard; `drag` is handed on unchanged.
  struct CopyMasters {
    std::uint64_t id;
    std::vector<std::int64_t> pin_ids;
    bool drag;
    bool operator==(const CopyMasters&) const = default;
  };
  // `level` is handed unchanged to the job that removes master files.
  struct ClearMasters {
    std::uint64_t id;
    std::uint64_t level;
    bool operator==(const ClearMasters&) const = default;
  };
  struct ExportBoard {
    std::uint64_t id;
    std::vector<std::int64_t> board_ids;
    std::string path;
    bool operator==(const ExportBoard&) const = default;
  };
  struct ExportPin {
    std::uint64_t id;
    std::vector<std::int64_t> pin_ids;
    std::string path;
    bool operator==(const ExportPin&) const = default;
  };
  struct MergeBoards {
    std::uint64_t id;
    std::vector<std::int64_t> board_ids;
    std::int64_t target_id;
    bool operator==(const MergeBoards&) const = default;
  };
  struct AddToVboard {
    std::uint64_t id;
    std::int64_t vboard_id;
    std::vector<std::int64_t> pin_ids;
    bool operator==(const AddToVboard&) const = default;
  };
  struct RemoveFromVboard {
    std::uint64_t id;
    std::int64_t vboard_id;
    std::vector<std::int64_t> pin_ids;
    bool operator==(const RemoveFromVboard&) const = default;
  };
  struct EmptyVboard {
    std::uint64_t id;
    std::int64_t vboard_id;
    bool operator==(const EmptyVboard&) const = default;
  };
  struct TestNetwork {
    std::uint64_t id;
    bool operator==(const TestNetwork&) const = default;
  };

  std::variant<CreatePin, CreateBoard, CreateCollection, MovePin, MoveBoard, MoveCollection,
               DeletePin, DeleteBoard, DeleteCollection, RenameTags, DeleteTags, AddPinTags,
               UpdatePinTags, UpdatePinDescription, UpdatePinLink, UpdateBoardTitle,
               UpdateBoardPrivacy, UpdateBoardFetchMaster, UpdateCollectionTitle,
               UpdateBoardDescription, UpdateCollectionDescription, UpdateCollectionState,
               SetBoardCover, DownloadMaster, RebuildIndex, RebuildHashtree, Sync, InitialSync,
               InitialFetchThumbs, RefreshThumbs, CopyMasters, ClearMasters, ExportBoard, ExportPin,
               MergeBoards, AddToVboard, RemoveFromVboard, EmptyVboard, TestNetwork>
      value;

  // The id under which the new action is known to the executor and the front end.
  std::uint64_t action_id() const;

  bool operator==(const ActionEvent&) const = default;
};

inline constexpr auto kActionEventGroup = json::method_group<ActionEvent>(
    "ActionEvent",
    json::kind<ActionEvent::CreatePin>(
        "create_pin", json::field("id", &ActionEvent::CreatePin::id, json::usize),
        json::field("create_board_in", &ActionEvent::CreatePin::create_board_in, json::opt_id),
        json::field("recursive", &ActionEvent::CreatePin::recursive, json::boolean),
        json::field("paths", &ActionEvent::CreatePin::paths, kCreatePinDataList)),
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

}  // namespace tuvel_core::rpc
