#pragma once

// The "action" message group: the user starts an action under an action id that the front end
// chooses. Every method carries that id ("id", a JSON integer, never a text); the record ids
// beside it are read from decimal texts (or, for a single id, a JSON integer too).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/error.h"
#include "library/store/create_pin_data.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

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

  // "method" and "params" from the members of a notification.
  static json::Result<ActionEvent> deserialize(json::Object&& members);

  bool operator==(const ActionEvent&) const = default;
};

}  // namespace tuvel_core::rpc
