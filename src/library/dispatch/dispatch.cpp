/*
 * Turns a stored task into a call of the function that does its job. Outside a worker process,
 * run_job hands a long task to run_long, which launches a worker for it or defers it. Otherwise it
 * parses the task's JSON into a Job and picks the entry of kTable for its kind. That entry is an
 * instance of call, which unpacks the kind's fields into the job function's arguments. kTable is
 * filled from kHandlers when compiling, so a new kind needs its line there.
 */
#include "library/jobs/dispatch.h"

#include <fmt/format.h>

#include <array>
#include <tuple>
#include <type_traits>

#include "base/log.h"
#include "base/panic.h"
#include "library/dispatch/check_pin_state.h"
#include "library/dispatch/fetch_thumb.h"
#include "library/dispatch/init.h"
#include "library/dispatch/logs.h"
#include "library/dispatch/media/change_master_dir.h"
#include "library/dispatch/media/context_env.h"
#include "library/dispatch/media/create_pin.h"
#include "library/dispatch/media/delete_file.h"
#include "library/dispatch/media/download_master.h"
#include "library/dispatch/media/export.h"
#include "library/dispatch/media/fetch_file.h"
#include "library/dispatch/media/file_hash_jobs.h"
#include "library/dispatch/media/maintenance.h"
#include "library/dispatch/search/context_jobs.h"
#include "library/dispatch/sync/collections.h"
#include "library/dispatch/sync/initial_pins.h"
#include "library/dispatch/sync/initial_sync.h"
#include "library/dispatch/sync/remote_create.h"
#include "library/dispatch/sync/remote_delete.h"
#include "library/dispatch/sync/remote_update.h"
#include "library/dispatch/sync/sync_auth.h"
#include "library/dispatch/sync/sync_job.h"
#include "library/dispatch/tags.h"
#include "library/dispatch/update_board.h"
#include "library/error/json_error.h"
#include "library/jobs/job_fields.h"
#include "library/jobs/worker_launcher.h"
#include "library/sync/jobs/hashtree.h"

namespace tuvel_library::jobs {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::task_runner";

using Handler = JobResult (*)(JobContext&, Job&&);

// Left undefined, so a job function whose first parameter is not a non-const lvalue reference or a
// reference to const fails to compile.
template <class F>
struct ContextParam;
// Deduces the context type from the function pointer: init::initialize, which takes Context&,
// gives Context, and drop_job gives JobContext.
template <class R, class C, class... A>
struct ContextParam<R (*)(C&, A...)> {
  using type = C;
};

// A job function takes this handle or the library's full one, which derives from it.
template <class C>
C& context_as(JobContext& context) {
  // Stops a job function whose first parameter is some unrelated type when compiling, before the
  // cast below could fail at run time.
  static_assert(std::is_base_of_v<JobContext, C>);
  if constexpr (std::is_same_v<C, JobContext>) {
    return context;
  } else {
    // The pointer form yields null when the running context is only the narrow handle, so the
    // mismatch ends in a panic with a message.
    auto* full = dynamic_cast<C*>(&context);
    if (full == nullptr) tuvel_base::panic("the job needs the library's full context");
    return *full;
  }
}

// Calls `Fn` with the context and the kind's fields in declared order.
template <class K, auto Fn>
JobResult call(JobContext& context, Job&& job) {
  using C = typename ContextParam<decltype(Fn)>::type;
  // std::get throws if the job holds another kind. It cannot here, since the table index and this
  // K both come from kind_index<K>.
  K& kind = std::get<K>(job.value);
  // Each descriptor in kFields<K> supplies one argument, and a kind without fields leaves just the
  // context. The fields are moved out, so the job must not be read afterwards. Their order has to
  // match the function's parameters: two swapped fields of one type would still compile.
  return std::apply(
      [&](const auto&... f) { return Fn(context_as<C>(context), std::move(kind.*f.member)...); },
      detail::kFields<K>);
}

struct Entry {
  std::size_t kind;
  Handler handler;
};

// Takes the index and the handler from the same K, so an entry cannot pair one kind with the
// unpacking code of another.
template <class K, auto Fn>
constexpr Entry on() {
  return {kind_index<K>, &call<K, Fn>};
}

// fetch_thumb runs here around the media module's download, whose failure is dropped.
template <auto Download>
JobResult fetch_thumb_using(JobContext& context, std::int64_t pin_id) {
  using C = typename ContextParam<decltype(Download)>::type;
  // The lambda may capture by reference because fetch_thumb calls it before returning. The cast to
  // the full context sits inside it, so it is made only for a pin that is really downloaded.
  return fetch_thumb(context, pin_id,
                     [&](const models::Pin& pin) { (void)Download(context_as<C>(context), pin); });
}

// delete_master jobs are dropped unrun.
JobResult drop_job(JobContext&, PinCollection) { return JobOutcome{JobOutcome::Done{}}; }

// The job function of each kind, one line a kind. Every kind is listed (checked below when
// compiling), so no stored job can be one that nothing runs.
constexpr Entry kHandlers[] = {
    on<job::Init, &init::initialize>(),
    on<job::ProcessLogs, &logs::process_logs>(),
    on<job::UpdateBoardPinCount, &update_board::update_board_pin_count>(),
    on<job::UpdateBoardCovers, &update_board::update_board_covers>(),
    on<job::UpdateBoardPrivacy, &update_board::update_board_privacy>(),
    on<job::CheckPinState, &check_pin_state::check_pin_state>(),
    on<job::TagsRebuild, &tags::tags_rebuild>(),
    on<job::TagsUpdate, &tags::tags_update>(),
    on<job::CreatePin, &create_pin::create_pin>(),
    on<job::FetchFile, &fetch_file::fetch_file>(),
    on<job::DeleteFile, &delete_file::delete_file>(),
    on<job::DownloadMaster, &masters::download_master>(),
    on<job::RepairMaster, &masters::repair_master>(),
    on<job::DeleteMaster, &drop_job>(),
    on<job::ClearMasters, &masters::clear_masters>(),
    on<job::CleanMasterFolder, &masters::clean_master_folder>(),
    on<job::ChangeMasterDir, &masters::change_master_dir>(),
    on<job::FileHashRebuild, &file_hash::file_hash_rebuild>(),
    on<job::FileHashUpdate, &file_hash::file_hash_update>(),
    on<job::FileHashDelete, &file_hash::file_hash_delete>(),
    on<job::CalcImageHash, &file_hash::calc_image_hash>(),
    on<job::ExportBoard, &export_::export_board>(),
    on<job::ExportPins, &export_::export_pins>(),
    on<job::MakeThumbnail, &media::make_thumbnail>(),
    on<job::FetchThumb, &fetch_thumb_using<&media::download_thumbnail>>(),
    on<job::DeleteThumb, &media::delete_thumb>(),
    on<job::ExtractColorPalette, &media::extract_color_palette>(),
    on<job::HashTreeInsert, &hashtree::hashtree_insert>(),
    on<job::HashTreeDelete, &hashtree::hashtree_delete>(),
    on<job::HashTreeRemove, &hashtree::hashtree_remove>(),
    on<job::HashTreeUpdate, &hashtree::hashtree_update>(),
    on<job::HashTreeRebuild, &hashtree::hashtree_rebuild>(),
    on<job::RemoteHashTreeRepair, &hashtree::remote_hashtree_repair>(),
    on<job::Sync, &sync::sync>(),
    on<job::IndexRebuild, &search::context_jobs::index_rebuild>(),
    on<job::IndexCommit, &search::context_jobs::index_commit>(),
    on<job::IndexAdd, &search::context_jobs::index_add>(),
    on<job::IndexDelete, &search::context_jobs::index_delete>(),
    on<job::IndexUpdateBoardPins, &search::context_jobs::index_update_board_pins>(),
    on<job::InitialSync, &initial_sync::initial_sync>(),
    on<job::InitialMakeThumbs, &initial_sync::initial_make_thumbs>(),
    on<job::InitialExtractColors, &initial_sync::initial_extract_colors>(),
    on<job::InitialFetchFiles, &initial_sync::initial_fetch_files>(),
    on<job::InitialFetchThumbs, &initial_sync::initial_fetch_thumbs>(),
    on<job::RemoteCreatePin, &remote::remote_create_pin>(),
    on<job::RemoteCreateBoard, &remote::remote_create_board>(),
    on<job::RemoteCreateCollection, &remote::remote_create_collection>(),
    on<job::SyncPinRemoteBoardId, &remote::sync_pin_remote_board_id>(),
    on<job::RemoteUpdatePin, &remote::remote_update_pin>(),
    on<job::RemoteMovePin, &remote::remote_move_pin>(),
    on<job::RemoteUpdateBoard, &remote::remote_update_board>(),
    on<job::RemoteUpdateCollection, &remote::remote_update_collection>(),
    on<job::RemoteSetBoardCover, &remote::remote_set_board_cover>(),
    on<job::RemoteDeletePin, &remote::remote_delete_pin>(),
    on<job::RemoteDeleteBoard, &remote::remote_delete_board>(),
    on<job::RemoteDeleteCollection, &remote::remote_delete_collection>(),
    on<job::SyncCollections, &sync_collections::sync_collections>(),
    on<job::SyncBoardOrders, &sync_collections::sync_board_orders>(),
    on<job::RemoteSortBoards, &sync_collections::remote_sort_boards>(),
    on<job::SyncAuth, &sync_auth::sync_auth>(),
};

// Reorders the list by kind index, so the lines of kHandlers may stand in any order. A slot that
// no entry fills would stay a null pointer, which the two assertions below rule out.
constexpr auto kTable = [] {
  std::array<Handler, kJobKindCount> table{};
  for (const Entry& e : kHandlers) table[e.kind] = e.handler;
  return table;
}();

// Neither assertion is enough alone. With three kinds, entries 0, 1, 1 have the right count but
// leave slot 2 null, which this test catches; entries 0, 1 are distinct but too few, which the
// count catches.
constexpr bool each_kind_once() {
  std::array<bool, kJobKindCount> seen{};
  for (const Entry& e : kHandlers) {
    if (seen[e.kind]) return false;
    seen[e.kind] = true;
  }
  return true;
}
static_assert(each_kind_once(), "a job kind is listed twice");
static_assert(std::size(kHandlers) == kJobKindCount, "a job kind has no job function");

// Answers for a long task outside a worker: Deferred when it cannot start now, otherwise whatever
// the launch returns.
JobResult run_long(JobContext& context) {
  // Looked up before a slot is claimed, so a context without a launcher does not take one.
  WorkerLauncher* launcher = context.launcher();
  if (launcher == nullptr) {
    LOG_WARN("No worker process to run a long task in, deferred: {}",
             context.current_task().to_string());
    return JobOutcome{JobOutcome::Deferred{}};
  }
  auto slot = context.claim_long_task();
  // No slot was granted, so the task is put off without a warning, unlike the missing launcher
  // above.
  if (!slot) return JobOutcome{JobOutcome::Deferred{}};
  // A launch that fails frees the slot (with `slot`) and fails the task, which is then retried
  // like any failed job instead of staying marked as running.
  return launcher->spawn(context, std::move(*slot));
}

}  // namespace

// Runs the context's current task and returns the job function's own result, or the parse error
// when the stored text is not a valid job.
JobResult run_job(JobContext& context) {
  const models::Task& task = context.current_task();
  if (task.is_long == 1) {
    // The worker test keeps a worker from launching another worker for the same task: it falls
    // through and runs the job itself. On this path the task's JSON has not been parsed yet, as
    // run_long needs only the context.
    if (!context.is_worker()) return run_long(context);
    LOG_INFO("Worker process run task: {}", task.data);
  } else {
    LOG_DEBUG("run task: {}", task.data);
  }
  auto job = Job::from_json_text(task.data);
  if (!job) {
    // Wrapped first because the caller needs an error::Error; the log line then reads the JSON
    // error back as its cause, which is present because it was just put in.
    const error::Error e(std::move(job.error()));
    LOG_ERROR("Error parse job json: {}, data: {}",
              error::CauseFormat<json::Error>::debug(*e.cause<json::Error>()), task.data);
    return std::unexpected(e);
  }
  // std::move is only a cast here and the handler takes a reference, so kind() reads the job while
  // it is still whole.
  return kTable[job->kind()](context, std::move(*job));
}

}  // namespace tuvel_library::jobs
