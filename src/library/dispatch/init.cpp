/*
 * Decides from the library status whether start-up work may run, then schedules that work as jobs
 * instead of doing it in place. initialize_at is the driver: it settles the status, queues the
 * account and sync jobs, and passes each periodic job to Maintenance. Maintenance compares a
 * stored time with the clock and writes a new time after scheduling. Errors in the status change
 * and sync part end the run, while those in the maintenance part are logged or dropped so that
 * later steps still get their turn.
 */
#include "library/dispatch/init.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/engine.h"
#include "base/json/write.h"
#include "base/log.h"
#include "library/config/library_status.h"
#include "library/error/json_error.h"
#include "library/jobs/job.h"
#include "library/store/pin_query.h"
#include "library/store/record_json.h"
#include "library/util/time.h"

namespace tuvel_library::jobs::init {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::init";

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 7 * kDay;
constexpr std::int32_t kPeriodicPriority = 5;
constexpr std::int32_t kUploadPriority = 2;
constexpr std::int32_t kNotSyncedLimit = 10000;
// With the limit of 10000 pins above, one run stores at most 20 pages.
constexpr std::size_t kUploadPage = 500;
constexpr std::uint64_t kNextRunSecs = 3600;

// The time of a maintenance step's last run.
struct Time {
  std::int64_t ts = 0;

  static json::Result<Time> deserialize(json::Value&& value);
};

// The key must stay the one time_text writes, since the records written there are read back
// through this reader.
constexpr auto kTimeReader =
    json::record<Time>("struct Time", json::field("ts", &Time::ts, json::i64)).with_array_form();

json::Result<Time> Time::deserialize(json::Value&& value) {
  return kTimeReader.read(std::move(value));
}

std::string time_text(std::int64_t ts) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("ts").number(ts);
  out.end_object();
  return text;
}

// One periodic job's record key, its least distance between runs in seconds, and its log texts.
// The error text is a prefix that the cause is appended to.
struct Step {
  std::string_view key;
  std::int64_t period;
  std::string_view info;
  std::string_view error;
};

const Step kHashTree{"last_update.hashtree_rebuild", kWeek, "Scheduling HashTreeRebuild ...",
                     "Failed to schedule hashtree rebuilding task: "};
const Step kBoardPinCounts{"last_update.board_pin_counter", 3 * kDay, "",
                           "Failed to schedule board pin counter updating: "};
const Step kTags{"last_update.tags_rebuild", kWeek, "Scheduling TagsRebuild ...",
                 "Failed to schedule tags rebuilding task: "};
// run() recognises this step by its address, so pass this object itself and not a copy.
const Step kIndex{"last_update.index_rebuild", kWeek, "Scheduling IndexRebuild ...",
                  "Failed to schedule index rebuilding task: "};
const Step kPinStates{"last_update.pin_state_check", kDay, "Scheduling PinStateCheck ...",
                      "Failed to schedule pin state checking task: "};
const Step kMasters{"last_update.master_repair", kWeek, "Scheduling RepairMaster ...",
                    "Failed to repair pin masters: "};
const Step kFileHashes{"last_update.file_hash_rebuild", 2 * kWeek,
                       "Scheduling FileHashRebuild ...",
                       "Failed to schedule file hash rebuilding task: "};

// Keeps references to the context and the clock, so both must outlive it. Its methods report
// failures to the log and not to the caller.
class Maintenance {
 public:
  Maintenance(Context& context, const Clock& now) : context_(context), now_(now) {}

  // The step's last run (0 for none); none when the record could not be read from the database.
  std::optional<std::int64_t> last_run(const Step& step) const {
    auto text = context_.db().read_json(step.key);
    // A Json error means the record exists but is damaged, which counts as no record. Another
    // error says nothing about the last run, so the caller skips the step and leaves it to a later
    // run.
    if (!text && text.error().kind() != error::Kind::Json) {
      LOG_ERROR("{}{}", step.error, text.error().text());
      return std::nullopt;
    }
    if (!text || !*text) {
      // A record that is simply absent, as before a step's first run, gives 0 without a warning.
      if (!text) warn_unreadable(step, text.error().text());
      return 0;
    }
    auto time = models::read_json_text<Time>(**text);
    if (!time) {
      warn_unreadable(step, time.error().message());
      return 0;
    }
    return time->ts;
  }

  // The bound is inclusive: a weekly step is due 604800 seconds after its last run, not at 604799.
  // A missing record counts as 0 and is due under any present-day clock, but a clock that tells
  // 1000000 would leave kFileHashes, with its 1209600 seconds, not due.
  bool due(const Step& step, std::int64_t last) const { return now_() - last >= step.period; }

  // If the write fails the old record stays, so the step is due again at the next run although its
  // job was scheduled.
  void write_time(const Step& step) const {
    if (auto r = context_.db().write_json(step.key, time_text(now_())); !r) {
      LOG_ERROR("{}{}", step.error, r.error().text());
    }
  }

  // Read, test, schedule once, write the time; a scheduling failure keeps the old time. The
  // search index is also due whenever it holds its rebuild marker.
  void run(const Step& step, const Job& job) const {
    const auto last = last_run(step);
    if (!last) return;
    // The marker overrides the period, but not a failed read of the record, which has already
    // returned above.
    const bool marked = &step == &kIndex && context_.indexing().need_rebuild();
    if (!marked && !due(step, *last)) return;
    LOG_INFO("{}", step.info);
    if (auto id = context_.maybe_schedule(job.priority(kPeriodicPriority)); !id) {
      LOG_ERROR("{}{}", step.error, id.error().text());
      return;
    }
    write_time(step);
  }

  // Separate from run() because it schedules one job for each board. The time is written after the
  // loop, so a failure to list the boards leaves the step due.
  void run_board_pin_counts() const {
    const auto last = last_run(kBoardPinCounts);
    if (!last || !due(kBoardPinCounts, *last)) return;
    auto boards = context_.db().get_boards();
    if (!boards) {
      LOG_ERROR("{}{}", kBoardPinCounts.error, boards.error().text());
      return;
    }
    for (const models::Board& board : *boards) {
      (void)context_.schedule_transient(Job{job::UpdateBoardPinCount{board.id}}.run());
    }
    write_time(kBoardPinCounts);
  }

  void run_hash_tree() const {
    const Job rebuild{job::HashTreeRebuild{}};
    if (context_.sync().is_ready()) {
      run(kHashTree, rebuild);
      return;
    }
    // A tree that was never built is rebuilt at every run, at once.
    LOG_INFO("{}", kHashTree.info);
    (void)context_.maybe_schedule(rebuild.priority(0));
    // While the tree is not ready this time is not consulted; once it is ready, the weekly period
    // counts from here.
    write_time(kHashTree);
  }

 private:
  static void warn_unreadable(const Step& step, const std::string& why) {
    LOG_WARN("The record {} does not read, taken as no record: {}", step.key, why);
  }

  Context& context_;
  const Clock& now_;
};

// Whether the first import has finished its follow-up passes; none of their tasks is stored.
std::expected<bool, error::Error> import_finished(const Context& context) {
  for (const Job& job : {Job{job::InitialMakeThumbs{}}, Job{job::InitialExtractColors{}},
                         Job{job::InitialFetchFiles{}}}) {
    auto task = context.scheduler().get_task(job);
    if (!task) return std::unexpected(std::move(task.error()));
    // One stored task is enough to call the import unfinished.
    if (*task) return false;
  }
  return true;
}

// False when the runner stopped before every upload was stored.
std::expected<bool, error::Error> schedule_sync_work(Context& context) {
  // Pins beyond the limit get no task in this run; a later run finds them again if they are still
  // not synced.
  auto pins = context.db().search_pins(
      store::QueryBuilder().not_synced().reverse(false).limit(kNotSyncedLimit).build());
  if (!pins) return std::unexpected(std::move(pins.error()));
  if (!pins->empty()) {
    LOG_INFO("Found {} pins not synced, scheduling sync tasks...", pins->size());
    // One transaction per page rather than one per task; a stopping runner ends the walk between
    // pages, and the whole run is left to the next start.
    for (std::size_t from = 0; from < pins->size(); from += kUploadPage) {
      if (context.stop_requested()) return false;
      std::vector<Scheduler::Planned> runs;
      // The min cuts the last page short: 1200 pins give pages from 0, 500 and 1000, the last with
      // 200 pins.
      for (std::size_t i = from; i < std::min(pins->size(), from + kUploadPage); ++i) {
        // The true is the planned run's `once` flag, the one Row::once sets in logs.cpp. It
        // matters because a later run plans a pin again while it is still not synced.
        runs.push_back({Job{job::RemoteCreatePin{(*pins)[i].id}}.priority(kUploadPriority), true});
      }
      (void)context.schedule_together(
          runs, [](store::Connection&) -> std::expected<void, error::Error> { return {}; });
    }
  }
  // Reached with no pins to upload as well, so these two are asked for in each run that gets this
  // far.
  for (const Job& job : {Job{job::SyncCollections{}}, Job{job::SyncBoardOrders{}}}) {
    if (auto id = context.schedule_transient(job.run()); !id) {
      return std::unexpected(std::move(id.error()));
    }
  }
  return true;
}

}  // namespace

// The Clock made from the function pointer is a temporary that lives until initialize_at returns,
// long enough for the reference Maintenance keeps.
JobResult initialize(Context& context) { return initialize_at(context, &util::current_timestamp); }

JobResult initialize_at(Context& context, const Clock& now) {
  auto status = context.config().get_library_status();
  // A status that cannot be read ends the job as Done, not as a failure.
  if (!status) return JobOutcome{JobOutcome::Done{}};
  if (std::holds_alternative<config::LibraryStatus::Synced>(status->value)) {
    auto finished = import_finished(context);
    if (!finished) return std::unexpected(std::move(finished.error()));
    // This return, like the one for other statuses below, comes before the request for the next
    // hourly run, so such a run does not repeat itself.
    if (!*finished) return JobOutcome{JobOutcome::Done{}};
    auto stored =
        context.config().put_library_status({config::LibraryStatus::Ready{now()}});
    // Once Ready is stored, control goes on to the work for a ready library in this same run.
    if (!stored) return std::unexpected(std::move(stored.error()));
  } else if (!std::holds_alternative<config::LibraryStatus::Ready>(status->value)) {
    return JobOutcome{JobOutcome::Done{}};
  }

  // Stands before the offline test, so it is scheduled in offline mode too.
  if (auto id = context.schedule_transient(Job{job::SyncAuth{}}.run()); !id) {
    return std::unexpected(std::move(id.error()));
  }
  if (!context.is_in_offline_mode()) {
    auto scheduled = schedule_sync_work(context);
    if (!scheduled) return std::unexpected(std::move(scheduled.error()));
    // Deferred and not Done, because the maintenance steps and the request for the next run have
    // not been reached.
    if (!*scheduled) return JobOutcome{JobOutcome::Deferred{}};
  }

  const Maintenance maintenance(context, now);
  maintenance.run_hash_tree();
  maintenance.run_board_pin_counts();
  maintenance.run(kTags, Job{job::TagsRebuild{}});
  maintenance.run(kIndex, Job{job::IndexRebuild{}});
  maintenance.run(kPinStates, Job{job::CheckPinState{}});
  maintenance.run(kMasters, Job{job::RepairMaster{PinCollection{PinCollection::All{}}}});
  maintenance.run(kFileHashes, Job{job::FileHashRebuild{}});

  // The clean-up is skipped when the cutoff cannot be made into a Timestamp, and a failed deletion
  // is passed over; the next run is requested either way.
  if (auto cutoff = models::Timestamp::from_unix(now() - kDay)) {
    if (auto deleted = context.db().delete_suspended_tasks(*cutoff); deleted && *deleted > 0) {
      LOG_INFO("{} suspended tasks deleted", *deleted);
    }
  }
  (void)context.maybe_schedule(Job{job::Init{}}.delay(Delay::seconds(kNextRunSecs)));
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::init
