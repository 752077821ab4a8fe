#include "library/dispatch/tags.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "library/jobs/job.h"
#include "library/jobs/pin_pages.h"
#include "library/store/tag.h"
#include "library/util/duration_text.h"
#include "library/util/pinyin.h"

namespace tuvel_library::jobs::tags {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::tags";
constexpr std::int64_t kPinPage = 100;

// Keeps two rebuilds of this process apart.
std::mutex rebuild_lock;

// The distinct non-empty names of a tags text, in the order they first occur.
std::vector<std::string> distinct_names(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t end = text.find('|');
    const std::string_view piece = text.substr(0, end);
    if (!piece.empty() && std::ranges::find(out, piece) == out.end()) out.emplace_back(piece);
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

// The names of `names` that `other` lacks.
std::vector<std::string> missing_from(const std::vector<std::string>& names,
                                      const std::vector<std::string>& other) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (std::ranges::find(other, name) == other.end()) out.push_back(name);
  }
  return out;
}

}  // namespace

JobResult tags_rebuild(JobContext& context) {
  std::unique_lock lock(rebuild_lock, std::try_to_lock);
  if (!lock) return JobOutcome{JobOutcome::Deferred{}};
  LOG_INFO("Building tags ...");
  const auto started = std::chrono::steady_clock::now();
  std::map<std::string, std::int32_t, std::less<>> counts;
  auto walked = for_each_pin(context.db(), kPinPage, [&](const models::Pin& pin) {
    for (std::string& name : pin.get_tags()) ++counts[std::move(name)];
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  std::vector<models::Tag> rows;
  rows.reserve(counts.size());
  for (auto& [name, count] : counts) {
    rows.push_back(models::Tag{name, util::to_pinyin(name), std::string(1, util::tag_category(name)),
                               count});
  }
  if (auto r = context.db().insert_all_tags(std::move(rows)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  LOG_INFO("Finishing tags building: {}",
           util::duration_text(std::chrono::steady_clock::now() - started));
  return JobOutcome{JobOutcome::Done{}};
}

JobResult tags_update(Context& context, std::int64_t, std::string old_tags,
                      std::string new_tags) {
  const std::vector<std::string> before = distinct_names(old_tags);
  const std::vector<std::string> after = distinct_names(new_tags);
  // Counting is not idempotent: the task ends in the counting transaction.
  if (auto r = context.db().update_tags(missing_from(after, before), missing_from(before, after),
                                        context.task_row());
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  (void)context.schedule_transient(Job{job::ProcessLogs{}}.run());
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::tags
