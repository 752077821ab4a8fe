/*
 * Describes the job kinds as compile-time data, so that code handling a job can be written once as
 * a template over its kind. A kind's position in the variant picks its tag from kJobWireNames:
 * FetchFile is at 3, and entry 3 is "fetch_file". Its type picks kFields, a tuple of names with
 * member pointers. The names list must follow the variant's order exactly: too many entries fail
 * to compile, but a swapped pair compiles and mislabels both kinds, and a missing one shifts those
 * after it and leaves an empty name at the end.
 */
#pragma once

// The fields of each job kind in declared order (the order of the array form and of debug texts),
// for the readers, writers and the dispatch table. Kinds without fields have an empty list.

#include <array>
#include <string_view>
#include <tuple>

#include "library/jobs/job.h"

namespace tuvel_library::jobs::detail {

// The "type" names, in kind order.
inline constexpr std::array<std::string_view, kJobKindCount> kJobWireNames = {
    "init",
    "process_logs",
    "create_pin",
    "fetch_file",
    "fetch_thumb",
    "make_thumbnail",
    "extract_color_palette",
    "calc_image_hash",
    "remote_create_pin",
    "remote_update_pin",
    "remote_move_pin",
    "remote_delete_pin",
    "remote_sort_boards",
    "remote_create_board",
    "remote_update_board",
    "remote_delete_board",
    "remote_create_collection",
    "remote_update_collection",
    "remote_delete_collection",
    "remote_set_board_cover",
    "update_board_pin_count",
    "update_board_covers",
    "update_board_privacy",
    "delete_thumb",
    "delete_file",
    "download_master",
    "repair_master",
    "delete_master",
    "clear_masters",
    "clean_master_folder",
    "hash_tree_insert",
    "hash_tree_delete",
    "hash_tree_remove",
    "remote_hash_tree_repair",
    "hash_tree_update",
    "hash_tree_rebuild",
    "file_hash_rebuild",
    "file_hash_update",
    "file_hash_delete",
    "sync",
    "initial_sync",
    "initial_fetch_files",
    "initial_make_thumbs",
    "initial_fetch_thumbs",
    "initial_extract_colors",
    "sync_auth",
    "sync_collections",
    "sync_board_orders",
    "check_pin_state",
    "index_rebuild",
    "index_commit",
    "index_add",
    "index_delete",
    "index_update_board_pins",
    "tags_rebuild",
    "tags_update",
    "sync_pin_remote_board_id",
    "export_board",
    "export_pins",
    "change_master_dir"};

// Ties a field's name to its place in the struct. K and M are deduced from the member pointer:
// &job::FetchFile::pin_id gives K = FetchFile and M = std::int64_t, and job.*member then reads or
// sets the field with its real type.
template <class K, class M>
struct JobField {
  std::string_view name;
  M K::*member;
};
// Spelled out for compilers without deduction for aggregates (clang 16, the fuzzing build).
template <class K, class M>
JobField(std::string_view, M K::*) -> JobField<K, M>;

// The fallback for kinds without fields. A kind that has fields but no specialization below also
// lands here without a compile error, and its fields would be missing wherever this list is used,
// so a new kind with fields needs its entry.
template <class K>
inline constexpr auto kFields = std::tuple<>{};

// The single field is a whole CreatePinData, so its own members nest under "data" instead of
// standing beside the tag.
template <>
inline constexpr auto kFields<job::CreatePin> = std::tuple{JobField{"data", &job::CreatePin::data}};
template <>
inline constexpr auto kFields<job::FetchFile> =
    std::tuple{JobField{"pin_id", &job::FetchFile::pin_id}};
template <>
inline constexpr auto kFields<job::FetchThumb> =
    std::tuple{JobField{"pin_id", &job::FetchThumb::pin_id}};
template <>
inline constexpr auto kFields<job::MakeThumbnail> =
    std::tuple{JobField{"pin_id", &job::MakeThumbnail::pin_id}};
template <>
inline constexpr auto kFields<job::ExtractColorPalette> =
    std::tuple{JobField{"pin_id", &job::ExtractColorPalette::pin_id}};
template <>
inline constexpr auto kFields<job::CalcImageHash> =
    std::tuple{JobField{"pin_id", &job::CalcImageHash::pin_id}};
template <>
inline constexpr auto kFields<job::RemoteCreatePin> =
    std::tuple{JobField{"pin_id", &job::RemoteCreatePin::pin_id}};
template <>
inline constexpr auto kFields<job::RemoteUpdatePin> =
    std::tuple{JobField{"pin_id", &job::RemoteUpdatePin::pin_id}};
template <>
inline constexpr auto kFields<job::RemoteMovePin> =
    std::tuple{JobField{"pin_id", &job::RemoteMovePin::pin_id}};
// Carries a remote id where its neighbours carry a pin id; the name has to follow the member, not
// the pattern of the list.
template <>
inline constexpr auto kFields<job::RemoteDeletePin> =
    std::tuple{JobField{"remote_id", &job::RemoteDeletePin::remote_id}};
// RemoteSortBoards, which comes before this kind in the variant, has no fields and so no entry;
// the other gaps in this list have the same reason.
template <>
inline constexpr auto kFields<job::RemoteCreateBoard> =
    std::tuple{JobField{"board_id", &job::RemoteCreateBoard::board_id}};
template <>
inline constexpr auto kFields<job::RemoteUpdateBoard> =
    std::tuple{JobField{"board_id", &job::RemoteUpdateBoard::board_id}};
// Both members are std::int64_t, so the compiler can't notice names paired with the wrong member.
// By position, board_id comes first and remote_id second.
template <>
inline constexpr auto kFields<job::RemoteDeleteBoard> =
    std::tuple{JobField{"board_id", &job::RemoteDeleteBoard::board_id},
               JobField{"remote_id", &job::RemoteDeleteBoard::remote_id}};
template <>
inline constexpr auto kFields<job::RemoteCreateCollection> =
    std::tuple{JobField{"collection_id", &job::RemoteCreateCollection::collection_id}};
template <>
inline constexpr auto kFields<job::RemoteUpdateCollection> =
    std::tuple{JobField{"collection_id", &job::RemoteUpdateCollection::collection_id}};
template <>
inline constexpr auto kFields<job::RemoteDeleteCollection> =
    std::tuple{JobField{"remote_id", &job::RemoteDeleteCollection::remote_id}};
template <>
inline constexpr auto kFields<job::RemoteSetBoardCover> =
    std::tuple{JobField{"board_id", &job::RemoteSetBoardCover::board_id}};
template <>
inline constexpr auto kFields<job::UpdateBoardPinCount> =
    std::tuple{JobField{"board_id", &job::UpdateBoardPinCount::board_id}};
template <>
inline constexpr auto kFields<job::UpdateBoardCovers> =
    std::tuple{JobField{"board_id", &job::UpdateBoardCovers::board_id}};
template <>
inline constexpr auto kFields<job::UpdateBoardPrivacy> =
    std::tuple{JobField{"board_id", &job::UpdateBoardPrivacy::board_id}};
template <>
inline constexpr auto kFields<job::DeleteThumb> =
    std::tuple{JobField{"pin_id", &job::DeleteThumb::pin_id}};
template <>
inline constexpr auto kFields<job::DeleteFile> =
    std::tuple{JobField{"path", &job::DeleteFile::path}};
// The two entries have different types, one for a PinCollection and one for a bool, which is why
// the lists are tuples and not arrays: code walks them by unpacking, not with a plain loop.
template <>
inline constexpr auto kFields<job::DownloadMaster> =
    std::tuple{JobField{"pins", &job::DownloadMaster::pins},
               JobField{"progress", &job::DownloadMaster::progress}};
template <>
inline constexpr auto kFields<job::RepairMaster> =
    std::tuple{JobField{"pins", &job::RepairMaster::pins}};
template <>
inline constexpr auto kFields<job::DeleteMaster> =
    std::tuple{JobField{"pins", &job::DeleteMaster::pins}};
// The one unsigned number among the fields; M is std::uint64_t here, so code that picks a
// conversion by type must handle it apart from the signed ids.
template <>
inline constexpr auto kFields<job::ClearMasters> =
    std::tuple{JobField{"level", &job::ClearMasters::level}};
template <>
inline constexpr auto kFields<job::CleanMasterFolder> =
    std::tuple{JobField{"dir", &job::CleanMasterFolder::dir}};
// The name is the same as in RemoteDeletePin, but the member is a RemoteId and not a std::int64_t.
// How a field is read or written must therefore depend on M, never on the name alone.
template <>
inline constexpr auto kFields<job::HashTreeInsert> =
    std::tuple{JobField{"remote_id", &job::HashTreeInsert::remote_id}};
template <>
inline constexpr auto kFields<job::HashTreeDelete> =
    std::tuple{JobField{"remote_id", &job::HashTreeDelete::remote_id}};
template <>
inline constexpr auto kFields<job::HashTreeRemove> =
    std::tuple{JobField{"remote_id", &job::HashTreeRemove::remote_id}};
template <>
inline constexpr auto kFields<job::FileHashUpdate> =
    std::tuple{JobField{"pin_id", &job::FileHashUpdate::pin_id}};
template <>
inline constexpr auto kFields<job::FileHashDelete> =
    std::tuple{JobField{"pin_id", &job::FileHashDelete::pin_id}};
template <>
inline constexpr auto kFields<job::IndexAdd> =
    std::tuple{JobField{"pin_id", &job::IndexAdd::pin_id}};
template <>
inline constexpr auto kFields<job::IndexDelete> =
    std::tuple{JobField{"pin_id", &job::IndexDelete::pin_id}};
template <>
inline constexpr auto kFields<job::IndexUpdateBoardPins> =
    std::tuple{JobField{"board_id", &job::IndexUpdateBoardPins::board_id}};
// Declared order differs from key order here: debug texts give pin_id, old_tags, new_tags, while
// the canonical text has new_tags, old_tags, pin_id. Both tag members are strings, so swapping
// them would compile and exchange the old and new tags by position.
template <>
inline constexpr auto kFields<job::TagsUpdate> = std::tuple{
    JobField{"pin_id", &job::TagsUpdate::pin_id}, JobField{"old_tags", &job::TagsUpdate::old_tags},
    JobField{"new_tags", &job::TagsUpdate::new_tags}};
template <>
inline constexpr auto kFields<job::SyncPinRemoteBoardId> =
    std::tuple{JobField{"board_id", &job::SyncPinRemoteBoardId::board_id}};
template <>
inline constexpr auto kFields<job::ExportBoard> = std::tuple{
    JobField{"board_id", &job::ExportBoard::board_id}, JobField{"path", &job::ExportBoard::path}};
// A list of ids, so M is a vector. In the canonical text path comes before pin_ids, the reverse of
// this order.
template <>
inline constexpr auto kFields<job::ExportPins> = std::tuple{
    JobField{"pin_ids", &job::ExportPins::pin_ids}, JobField{"path", &job::ExportPins::path}};
// Two strings again, told apart by position only in the array form: the source comes first, then
// the destination.
template <>
inline constexpr auto kFields<job::ChangeMasterDir> =
    std::tuple{JobField{"from_path", &job::ChangeMasterDir::from_path},
               JobField{"to_path", &job::ChangeMasterDir::to_path}};

}  // namespace tuvel_library::jobs::detail
