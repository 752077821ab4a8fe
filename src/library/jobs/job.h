#pragma once

// A job: one unit of background work of the library, a tagged union of 60 kinds. A persisted job
// is a tasks row whose data is the job's canonical text and whose key is that text's SHA-1, so a
// job scheduled twice is recognised.
//
// The canonical text is compact with every object's members ordered by key; ids are decimal
// strings, so "type" always comes last: {"pin_id":"42","type":"fetch_file"}.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/error.h"
#include "base/json/value.h"
#include "library/jobs/pin_collection.h"
#include "library/jobs/remote_id.h"
#include "library/store/create_pin_data.h"

namespace tuvel_library::jobs {

namespace json = tuvel_base::json;

struct Delay;
struct Run;

// The kinds, in their order; every field is required when read.
namespace job {

struct Init {
  bool operator==(const Init&) const = default;
};
struct ProcessLogs {
  bool operator==(const ProcessLogs&) const = default;
};
struct CreatePin {
  models::CreatePinData data;
  bool operator==(const CreatePin&) const = default;
};
struct FetchFile {
  std::int64_t pin_id = 0;
  bool operator==(const FetchFile&) const = default;
};
struct FetchThumb {
  std::int64_t pin_id = 0;
  bool operator==(const FetchThumb&) const = default;
};
struct MakeThumbnail {
  std::int64_t pin_id = 0;
  bool operator==(const MakeThumbnail&) const = default;
};
struct ExtractColorPalette {
  std::int64_t pin_id = 0;
  bool operator==(const ExtractColorPalette&) const = default;
};
struct CalcImageHash {
  std::int64_t pin_id = 0;
  bool operator==(const CalcImageHash&) const = default;
};
struct RemoteCreatePin {
  std::int64_t pin_id = 0;
  bool operator==(const RemoteCreatePin&) const = default;
};
struct RemoteUpdatePin {
  std::int64_t pin_id = 0;
  bool operator==(const RemoteUpdatePin&) const = default;
};
struct RemoteMovePin {
  std::int64_t pin_id = 0;
  bool operator==(const RemoteMovePin&) const = default;
};
struct RemoteDeletePin {
  std::int64_t remote_id = 0;
  bool operator==(const RemoteDeletePin&) const = default;
};
struct RemoteSortBoards {
  bool operator==(const RemoteSortBoards&) const = default;
};
struct RemoteCreateBoard {
  std::int64_t board_id = 0;
  bool operator==(const RemoteCreateBoard&) const = default;
};
struct RemoteUpdateBoard {
  std::int64_t board_id = 0;
  bool operator==(const RemoteUpdateBoard&) const = default;
};
struct RemoteDeleteBoard {
  std::int64_t board_id = 0;
  std::int64_t remote_id = 0;
  bool operator==(const RemoteDeleteBoard&) const = default;
};
struct RemoteCreateCollection {
  std::int64_t collection_id = 0;
  bool operator==(const RemoteCreateCollection&) const = default;
};
struct RemoteUpdateCollection {
  std::int64_t collection_id = 0;
  bool operator==(const RemoteUpdateCollection&) const = default;
};
struct RemoteDeleteCollection {
  std::int64_t remote_id = 0;
  bool operator==(const RemoteDeleteCollection&) const = default;
};
struct RemoteSetBoardCover {
  std::int64_t board_id = 0;
  bool operator==(const RemoteSetBoardCover&) const = default;
};
struct UpdateBoardPinCount {
  std::int64_t board_id = 0;
  bool operator==(const UpdateBoardPinCount&) const = default;
};
struct UpdateBoardCovers {
  std::int64_t board_id = 0;
  bool operator==(const UpdateBoardCovers&) const = default;
};
struct UpdateBoardPrivacy {
  std::int64_t board_id = 0;
  bool operator==(const UpdateBoardPrivacy&) const = default;
};
struct DeleteThumb {
  std::int64_t pin_id = 0;
  bool operator==(const DeleteThumb&) const = default;
};
struct DeleteFile {
  std::string path;
  bool operator==(const DeleteFile&) const = default;
};
struct DownloadMaster {
  PinCollection pins;
  bool progress = false;
  bool operator==(const DownloadMaster&) const = default;
};
struct RepairMaster {
  PinCollection pins;
  bool operator==(const RepairMaster&) const = default;
};
struct DeleteMaster {
  PinCollection pins;
  bool operator==(const DeleteMaster&) const = default;
};
struct ClearMasters {
  std::uint64_t level = 0;
  bool operator==(const ClearMasters&) const = default;
};
struct CleanMasterFolder {
  std::string dir;
  bool operator==(const CleanMasterFolder&) const = default;
};
struct HashTreeInsert {
  RemoteId remote_id;
  bool operator==(const HashTreeInsert&) const = default;
};
struct HashTreeDelete {
  RemoteId remote_id;
  bool operator==(const HashTreeDelete&) const = default;
};
struct HashTreeRemove {
  RemoteId remote_id;
  bool operator==(const HashTreeRemove&) const = default;
};
struct RemoteHashTreeRepair {
  bool operator==(const RemoteHashTreeRepair&) const = default;
};
struct HashTreeUpdate {
  bool operator==(const HashTreeUpdate&) const = default;
};
struct HashTreeRebuild {
  bool operator==(const HashTreeRebuild&) const = default;
};
struct FileHashRebuild {
  bool operator==(const FileHashRebuild&) const = default;
};
struct FileHashUpdate {
  std::int64_t pin_id = 0;
  bool operator==(const FileHashUpdate&) const = default;
};
struct FileHashDelete {
  std::int64_t pin_id = 0;
  bool operator==(const FileHashDelete&) const = default;
};
struct Sync {
  bool operator==(const Sync&) const = default;
};
struct InitialSync {
  bool operator==(const InitialSync&) const = default;
};
struct InitialFetchFiles {
  bool operator==(const InitialFetchFiles&) const = default;
};
struct InitialMakeThumbs {
  bool operator==(const InitialMakeThumbs&) const = default;
};
struct InitialFetchThumbs {
  bool operator==(const InitialFetchThumbs&) const = default;
};
struct InitialExtractColors {
  bool operator==(const InitialExtractColors&) const = default;
};
struct SyncAuth {
  bool operator==(const SyncAuth&) const = default;
};
struct SyncCollections {
  bool operator==(const SyncCollections&) const = default;
};
struct SyncBoardOrders {
  bool operator==(const SyncBoardOrders&) const = default;
};
struct CheckPinState {
  bool operator==(const CheckPinState&) const = default;
};
struct IndexRebuild {
  bool operator==(const IndexRebuild&) const = default;
};
struct IndexCommit {
  bool operator==(const IndexCommit&) const = default;
};
struct IndexAdd {
  std::int64_t pin_id = 0;
  bool operator==(const IndexAdd&) const = default;
};
struct IndexDelete {
  std::int64_t pin_id = 0;
  bool operator==(const IndexDelete&) const = default;
};
struct IndexUpdateBoardPins {
  std::int64_t board_id = 0;
  bool operator==(const IndexUpdateBoardPins&) const = default;
};
struct TagsRebuild {
  bool operator==(const TagsRebuild&) const = default;
};
struct TagsUpdate {
  std::int64_t pin_id = 0;
  std::string old_tags;
  std::string new_tags;
  bool operator==(const TagsUpdate&) const = default;
};
struct SyncPinRemoteBoardId {
  std::int64_t board_id = 0;
  bool operator==(const SyncPinRemoteBoardId&) const = default;
};
struct ExportBoard {
  std::int64_t board_id = 0;
  std::string path;
  bool operator==(const ExportBoard&) const = default;
};
struct ExportPins {
  std::vector<std::int64_t> pin_ids;
  std::string path;
  bool operator==(const ExportPins&) const = default;
};
struct ChangeMasterDir {
  std::string from_path;
  std::string to_path;
  bool operator==(const ChangeMasterDir&) const = default;
};

}  // namespace job

struct Job {
  using Kinds = std::variant<
      job::Init, job::ProcessLogs, job::CreatePin, job::FetchFile, job::FetchThumb,
      job::MakeThumbnail, job::ExtractColorPalette, job::CalcImageHash, job::RemoteCreatePin,
      job::RemoteUpdatePin, job::RemoteMovePin, job::RemoteDeletePin, job::RemoteSortBoards,
      job::RemoteCreateBoard, job::RemoteUpdateBoard, job::RemoteDeleteBoard,
      job::RemoteCreateCollection, job::RemoteUpdateCollection, job::RemoteDeleteCollection,
      job::RemoteSetBoardCover, job::UpdateBoardPinCount, job::UpdateBoardCovers,
      job::UpdateBoardPrivacy, job::DeleteThumb, job::DeleteFile, job::DownloadMaster,
      job::RepairMaster, job::DeleteMaster, job::ClearMasters, job::CleanMasterFolder,
      job::HashTreeInsert, job::HashTreeDelete, job::HashTreeRemove, job::RemoteHashTreeRepair,
      job::HashTreeUpdate, job::HashTreeRebuild, job::FileHashRebuild, job::FileHashUpdate,
      job::FileHashDelete, job::Sync, job::InitialSync, job::InitialFetchFiles,
      job::InitialMakeThumbs, job::InitialFetchThumbs, job::InitialExtractColors, job::SyncAuth,
      job::SyncCollections, job::SyncBoardOrders, job::CheckPinState, job::IndexRebuild,
      job::IndexCommit, job::IndexAdd, job::IndexDelete, job::IndexUpdateBoardPins,
      job::TagsRebuild, job::TagsUpdate, job::SyncPinRemoteBoardId, job::ExportBoard,
      job::ExportPins, job::ChangeMasterDir>;

  Kinds value;

  // The kind's position, 0 to 59.
  std::size_t kind() const { return value.index(); }
  // The value of "type": "fetch_file".
  std::string_view wire_name() const;
  // The kind name of debug texts: "FetchFile".
  std::string kind_name() const;

  // An object; written with its members ordered by key it is the canonical text.
  json::Value serialize() const;
  std::string to_text() const;
  // Tagged by "type" (anywhere in an object, or an array's first element); the kind's fields by
  // name or by position.
  static json::Result<Job> deserialize(json::Value&& value);
  // Reads a stored text (document order, so a repeated field is an error).
  static json::Result<Job> from_json_text(std::string_view text);
  // "FetchFile { pin_id: 5 }", "Sync".
  std::string debug() const;

  // Whether the job works from what the library holds when it runs (a board's count or covers,
  // the index's commit, a collection's board list sent to the service): a task of it that has
  // already started may have read before the change that asks for it again, so it stands for a
  // new ask only until it starts.
  bool reads_library_when_run() const;

  // A run of this job with the default options, or with one option set (run.h).
  Run run() const;
  Run delay(Delay delay) const;
  Run priority(std::int32_t priority) const;
  Run is_long(bool is_long) const;
  Run cascade(bool cascade) const;

  bool operator==(const Job&) const = default;
};

inline constexpr std::size_t kJobKindCount = std::variant_size_v<Job::Kinds>;

namespace detail {
template <class T, class V>
struct KindIndex;
template <class T, class... K>
struct KindIndex<T, std::variant<K...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, K>...};
    std::size_t i = 0;
    while (i < sizeof...(K) && !same[i]) ++i;
    return i;
  }();
  static_assert(value < sizeof...(K), "not a job kind");
};
}  // namespace detail

// The position of a kind: kind_index<job::FetchFile> is 3.
template <class K>
inline constexpr std::size_t kind_index = detail::KindIndex<K, Job::Kinds>::value;

}  // namespace tuvel_library::jobs
