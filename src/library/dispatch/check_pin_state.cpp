/*
 * Walks the pins page by page, picks at most one missing media job for each and stores a page's
 * jobs in one go. A page that cannot be stored is logged and the walk goes on, while an error of
 * the walk itself fails the task. A requested stop defers it.
 */
#include "library/dispatch/check_pin_state.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "library/jobs/job.h"
#include "library/jobs/pin_pages.h"
#include "library/store/pin_flags.h"
#include "library/util/duration_text.h"

namespace tuvel_library::jobs::check_pin_state {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::check_pin_state";
constexpr std::int64_t kPinPage = 500;
constexpr std::int32_t kPriority = 5;

using models::PinFlags;

// The first media job the pin lacks, or none.
std::optional<Job> missing_job(const models::Pin& pin) {
  // The order decides: a pin with its file but neither thumbnail nor palette gets only the
  // thumbnail job, and the palette is left for later.
  if (!pin.status.contains(PinFlags::FETCH)) return Job{job::FetchFile{pin.id}};
  if (!pin.status.contains(PinFlags::THUMB)) return Job{job::MakeThumbnail{pin.id}};
  if (!pin.status.contains(PinFlags::COLOR)) return Job{job::ExtractColorPalette{pin.id}};
  return std::nullopt;
}

}  // namespace

JobResult check_pin_state(Context& context) {
  LOG_INFO("Checking pin state...");
  const auto started = std::chrono::steady_clock::now();
  std::int32_t scheduled = 0;
  // One transaction per page rather than one per task; a stopping runner ends the walk between
  // pages, and the task, left as it is, checks every pin again at the next start.
  auto walked = for_each_pin_page_while(
      context.db(), kPinPage,
      [&](const std::vector<models::Pin>& page) -> std::expected<bool, error::Error> {
        // Returning false ends the walk without an error, which leads to the deferred outcome
        // below instead of done.
        if (context.stop_requested()) return false;
        std::vector<Scheduler::Planned> runs;
        for (const models::Pin& pin : page) {
          // The `true` marks the run as once, so an equal task already stored stands for it and a
          // repeated check does not pile up duplicates.
          if (auto job = missing_job(pin)) runs.push_back({job->priority(kPriority), true});
        }
        // A page with nothing missing goes on without opening a transaction.
        if (runs.empty()) return true;
        // The callback writes nothing, as the runs are all this transaction has to store.
        if (auto stored = context.schedule_together(
                runs, [](store::Connection&) -> std::expected<void, error::Error> { return {}; });
            !stored) {
          LOG_WARN("Pin checks of a page not stored: {}", stored.error().text());
        }
        scheduled += static_cast<std::int32_t>(runs.size());
        return true;
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (!*walked) {
    LOG_INFO("Pin state check stopped, scheduled: {}", scheduled);
    return JobOutcome{JobOutcome::Deferred{}};
  }
  LOG_INFO("Finishing pin state checking: {}, scheduled: {}",
           util::duration_text(std::chrono::steady_clock::now() - started), scheduled);
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::check_pin_state
