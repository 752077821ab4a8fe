#include "library/dispatch/check_pin_state.h"

#include <chrono>
#include <optional>
#include <string_view>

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
  auto walked = for_each_pin(context.db(), kPinPage, [&](const models::Pin& pin) {
    auto job = missing_job(pin);
    if (!job) return;
    (void)context.maybe_schedule(job->priority(kPriority));
    ++scheduled;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  LOG_INFO("Finishing pin state checking: {}, scheduled: {}",
           util::duration_text(std::chrono::steady_clock::now() - started), scheduled);
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::check_pin_state
