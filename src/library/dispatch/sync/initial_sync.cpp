/*
 * Fills the library from the service once, and does nothing more than install the triggers when
 * the stored status says that this has happened. initial_sync checks account, lock and status,
 * then makes one Import whose steps depend on each other: collections() records each board's
 * collection and place, boards() uses these and records which boards came and how many pins to
 * expect, and pins() relies on both the stored boards and that record. After a failure the next
 * run repeats collections and boards, but takes up the pins at the resume point saved in the task
 * row.
 */
#include "library/dispatch/sync/initial_sync.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/log.h"
#include "library/config/library_status.h"
#include "library/dispatch/sync/apply.h"
#include "library/dispatch/sync/remote_common.h"
#include "library/error/json_error.h"
#include "library/jobs/job.h"
#include "library/store/database.h"
#include "library/store/pin_import.h"
#include "library/store/progress.h"
#include "library/sync/replies/responses.h"
#include "library/util/time.h"

namespace tuvel_library::jobs::initial_sync {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::initial_sync";

constexpr std::uint64_t kServicePage = 100;

using config::LibraryStatus;
using tuvel_nuvolk::client::UserKey;

// A function-local static gives the whole process one mutex, created on first use without a race
// between threads.
std::mutex& import_lock() {
  static std::mutex lock;
  return lock;
}

// Only the presence of the variable counts, so an empty value also skips the thumbnails. The chain
// that starts with InitialMakeThumbs is then not started from here.
bool skip_thumbs() { return std::getenv("TUVEL_SKIP_THUMBS") != nullptr; }

// Turns the error of one result into the return value of a function with another result type. It
// moves the error out, so `r` must not be read afterwards.
template <class T>
std::unexpected<error::Error> failed(std::expected<T, error::Error>& r) {
  return std::unexpected(std::move(r.error()));
}

std::string progress_text(std::uint64_t total, std::uint64_t done, std::int64_t offset) {
  return models::Progress{total, done, offset, std::nullopt}.to_json_text();
}

// The state of a single run for one account. The maps and the set are keyed by the service's board
// ids, not the local ones, and start empty in each run, so collections() and boards() have to run
// again even when the pins resume halfway.
class Import {
 public:
  Import(Context& context, std::int64_t user_id) : context_(context), user_(user_id) {}

  JobResult run() {
    if (auto r = collections(); !r) return failed(r);
    if (auto r = boards(); !r) return failed(r);
    if (auto r = pins(); !r) return failed(r);
    counters_and_covers();

    LOG_INFO("Creating triggers ...");
    // Turned on after the rows above are written, so that on a new library the import's own rows
    // do not enter the change log as local edits.
    if (auto r = context_.db().enable_triggers(); !r) return failed(r);
    // Comes before the status: once synced is stored, a later run returns early and would not
    // schedule these jobs.
    follow_up_jobs();
    LOG_INFO("Updating library status ...");
    const LibraryStatus synced{LibraryStatus::Synced{util::current_timestamp()}};
    if (auto r = context_.config().put_library_status(synced); !r) return failed(r);

    LOG_INFO("Done");
    context_.update_task_progress(total_, total_, std::nullopt);
    return JobOutcome{JobOutcome::Done{}};
  }

 private:
  std::expected<void, error::Error> collections() {
    LOG_INFO("Importing collections ...");
    auto listed = remote::read_reply<sync::CollectionsResponse>(
        context_.client().get_user_collections(user_));
    if (!listed) return failed(listed);
    LOG_INFO("{} collections loaded", listed->collections.size());
    for (const auto& c : listed->collections) {
      auto local = sync::sync_collection(context_, c, false);
      if (!local) return failed(local);
      const std::vector<std::int64_t> ids = sync::board_ids_of(c.board_ids);
      LOG_INFO("sync collection: {}, boards: [{}]", c.title, fmt::join(ids, ", "));
      const auto n = static_cast<std::uint32_t>(ids.size());
      for (std::uint32_t i = 0; i < n; ++i) {
        // Earlier boards get higher positions: ids 7, 9, 4 become 3, 2, 1. A board listed in two
        // collections keeps the entry of the last one read.
        collection_of_[ids[i]] = local->id;
        position_of_[ids[i]] = n - i;
      }
    }
    return {};
  }

  std::expected<void, error::Error> boards() {
    LOG_INFO("Importing boards ...");
    std::vector<sync::RemoteBoard> all;
    std::optional<std::int64_t> cursor;
    while (true) {
      auto page = remote::read_reply<sync::BoardsResponse>(
          context_.client().get_user_boards(UserKey::id(user_), cursor, kServicePage));
      if (!page) return failed(page);
      const std::size_t n = page->boards.size();
      // The last id of a page is the cursor for the next. With exactly 200 boards a third request
      // returns an empty page, which has no last element and ends the loop as a short page.
      if (n > 0) cursor = page->boards.back().board_id;
      std::move(page->boards.begin(), page->boards.end(), std::back_inserter(all));
      if (n < kServicePage) break;
    }
    LOG_INFO("{} boards loaded", all.size());

    // Numbers go up from 1 in reversed order, so of three boards the service's first gets 3. This
    // needs the complete list, which is why no board is stored while pages are still being read.
    std::reverse(all.begin(), all.end());
    std::uint32_t number = 1;
    for (const sync::RemoteBoard& b : all) {
      delivered_.insert(b.board_id);
      std::optional<std::int64_t> collection;
      std::optional<std::int32_t> position;
      if (auto it = collection_of_.find(b.board_id); it != collection_of_.end()) {
        collection = it->second;
      }
      if (auto it = position_of_.find(b.board_id); it != position_of_.end()) {
        position = static_cast<std::int32_t>(it->second);
      }
      // A negative count is taken as 0, since the cast to unsigned would turn it into a huge
      // total.
      total_ += static_cast<std::uint64_t>(std::max<std::int64_t>(b.pin_count, 0));
      LOG_INFO("sync board: {}, id: {}, private: {}, collection: {}", b.title, b.board_id,
               b.is_private, collection ? std::to_string(*collection) : std::string("None"));
      auto r =
          sync::sync_board(context_, b, static_cast<std::int32_t>(number), collection, position);
      if (!r) return failed(r);
      ++number;
    }
    return {};
  }

  // The board-led browsing indexes are built once after the pins rather than kept up by every
  // page (store/pin_import.h); they are back whichever way the pins end.
  std::expected<void, error::Error> pins() {
    if (auto r = store::drop_board_indexes(context_.db()); !r) return failed(r);
    auto stored = store_pins();
    auto indexed = store::add_board_indexes(context_.db());
    // When storing the pins and building the indexes both fail, the error from the pins is the one
    // returned.
    if (!stored) return stored;
    return indexed;
  }

  std::expected<void, error::Error> store_pins() {
    std::uint64_t done = 0;
    std::int64_t offset = 0;
    if (const std::string& saved = context_.current_task().progress; !saved.empty()) {
      auto progress = models::Progress::from_json_text(saved);
      if (!progress) return std::unexpected(error::Error(std::move(progress.error())));
      done = progress->done;
      offset = progress->offset;
    }
    auto boards = context_.db().get_boards();
    if (!boards) return failed(boards);
    std::unordered_map<std::int64_t, std::int64_t> local_of;
    // Built from the database after boards() has stored its rows, to translate a pin's service
    // board id into the local id. Boards without a service id cannot match and are left out.
    for (const models::Board& b : *boards) {
      if (b.remote_id) local_of[*b.remote_id] = b.id;
    }

    LOG_INFO("Importing pins ..., total: {}", total_);
    while (true) {
      auto page = remote::read_reply<sync::PinsResponse>(
          context_.client().get_user_pins(UserKey::id(user_), offset, kServicePage, false));
      if (!page) return failed(page);
      std::vector<models::Pin> fresh;
      for (const auto& p : page->pins) {
        // Pins of boards that the service did not list in this run are not stored, yet they count
        // in `done` and can move the offset.
        if (!delivered_.contains(p.board_id)) continue;
        const auto it = local_of.find(p.board_id);
        auto pin = sync::sync_pin(
            context_, p,
            it == local_of.end() ? std::nullopt : std::optional<std::int64_t>(it->second));
        if (!pin) return failed(pin);
        // An empty optional is no error; it means there is no new row to insert for this pin.
        if (*pin) fresh.push_back(std::move(**pin));
      }
      done += page->pins.size();
      // Keeps the shown total above the pins read while the board counts prove too low: with a
      // total of 250, the third full page makes done 300 and the total 310.
      if (done >= total_) total_ = done + 10;
      const bool full = page->pins.size() >= kServicePage;
      // Only a full page moves the offset, since a shorter one is the last. If the final page is
      // exactly full, one more request comes back empty and ends the loop.
      if (full) offset = page->pins.back().pin_id;
      // A full page's resume point goes with its pins: a run that stopped between the two would
      // fetch the page again and take its stored pins for edits to be repaired.
      auto stored = full ? store::insert_pins_with_progress(context_.db(), std::move(fresh),
                                                            context_.current_task().id,
                                                            progress_text(total_, done, offset))
                         : store::insert_service_pins(context_.db(), std::move(fresh));
      if (!stored) return failed(stored);
      context_.update_task_progress(total_, done, std::nullopt);
      if (!full) break;
      LOG_INFO("{}/{} pins imported, current offset: {}", done, total_, offset);
    }
    // The total ran ahead of the pins read while more pages could come; the end shows what came.
    total_ = done;
    return {};
  }

  // Runs after the pins because it works on the stored rows. Failures are ignored here, so a board
  // can keep its old count or covers while the import still completes.
  void counters_and_covers() const {
    LOG_INFO("Updating board covers & counter ...");
    auto boards = context_.db().get_boards();
    if (!boards) return;
    for (const models::Board& b : *boards) {
      (void)context_.db().update_board_pin_count(b.id);
      (void)context_.db().update_board_covers(b.id);
    }
  }

  // Once per job key, so a run after one that stopped here stores none twice.
  void follow_up_jobs() const {
    LOG_INFO("Creating tasks: TagsRebuild, IndexRebuild, HashTreeRebuild, initialFetchFiles");
    (void)context_.maybe_schedule(Job{job::TagsRebuild{}}.priority(1));
    (void)context_.maybe_schedule(Job{job::IndexRebuild{}}.priority(2));
    (void)context_.maybe_schedule(Job{job::HashTreeRebuild{}}.priority(3));
    (void)context_.maybe_schedule(Job{job::FileHashRebuild{}}.priority(4));
    if (!skip_thumbs()) {
      (void)context_.maybe_schedule(Job{job::InitialMakeThumbs{}}.priority(4).with_long(true));
    }
  }

  Context& context_;
  std::int64_t user_;
  std::unordered_map<std::int64_t, std::int64_t> collection_of_;
  std::unordered_map<std::int64_t, std::uint32_t> position_of_;
  std::unordered_set<std::int64_t> delivered_;
  // Starts as the sum of the boards' pin counts, which is an estimate for progress only;
  // store_pins() corrects it.
  std::uint64_t total_ = 0;
};

}  // namespace

// The meaning of the offset belongs to the task that saves it: the per-pin jobs store a local pin
// id, while the import's own rows hold a service pin id.
std::expected<void, error::Error> save_task_progress(const Context& context, std::uint64_t total,
                                                     std::uint64_t done, std::int64_t offset) {
  auto r = context.db().update_task(context.current_task().id, progress_text(total, done, offset));
  if (!r) return failed(r);
  return {};
}

JobResult initial_sync(Context& context) {
  const auto account = context.auth().get_credential();
  if (!account) return JobOutcome{JobOutcome::Done{}};
  // Tried rather than waited for, so a second run does not block its thread. The lock is held
  // until the import returns.
  std::unique_lock lock(import_lock(), std::try_to_lock);
  if (!lock.owns_lock()) {
    LOG_INFO("An import is running, deferred: initial_sync");
    return JobOutcome{JobOutcome::Deferred{}};
  }

  // Checked under the lock, so that no other import in this process can store its status between
  // the check and the start. If no status can be had, the import goes ahead.
  if (auto status = context.config().get_library_status();
      status && (std::holds_alternative<LibraryStatus::Synced>(status->value) ||
                 std::holds_alternative<LibraryStatus::Ready>(status->value))) {
    LOG_INFO("Already imported, skipping task: initial_sync");
    // An import that stored its status without its triggers leaves edits that never reach the
    // service; installing them is idempotent.
    if (auto r = context.db().enable_triggers(); !r) return failed(r);
    return JobOutcome{JobOutcome::Done{}};
  }
  return Import(context, account->user_id).run();
}

}  // namespace tuvel_library::jobs::initial_sync
