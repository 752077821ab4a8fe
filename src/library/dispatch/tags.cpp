#include "library/dispatch/tags.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "library/jobs/job.h"
#include "library/jobs/pin_pages.h"
#include "library/schema/tables.h"
#include "library/store/log.h"
#include "library/store/pin.h"
#include "library/store/statement.h"
#include "library/store/tag.h"
#include "library/store/tag_counts.h"
#include "library/store/task.h"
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

using Names = std::set<std::string, std::less<>>;
using Counts = std::map<std::string, std::int32_t, std::less<>>;

// The names whose counts changed while a rebuild of this process walks the pins. An update notes
// its names before it counts them, so a change counted before the rebuild's last transaction is
// always noted by then.
struct Touched {
  std::mutex lock;
  bool open = false;
  Names names;
};

Touched& touched() {
  static Touched t;
  return t;
}

void note_touched(const std::vector<std::string>& gained, const std::vector<std::string>& lost) {
  Touched& t = touched();
  std::lock_guard guard(t.lock);
  if (!t.open) return;
  t.names.insert(gained.begin(), gained.end());
  t.names.insert(lost.begin(), lost.end());
}

// The names one change of a pin's tags gains and loses, noted for a rebuild that may be walking.
struct NameChange {
  std::vector<std::string> gained;
  std::vector<std::string> lost;
};

NameChange name_change(std::string_view old_tags, std::string_view new_tags) {
  const std::vector<std::string> before = distinct_names(old_tags);
  const std::vector<std::string> after = distinct_names(new_tags);
  NameChange change{missing_from(after, before), missing_from(before, after)};
  note_touched(change.gained, change.lost);
  return change;
}

// Opens the note for one rebuild and closes it on every path.
class TouchedWhileWalking {
 public:
  TouchedWhileWalking() { set(true); }
  ~TouchedWhileWalking() { set(false); }
  TouchedWhileWalking(const TouchedWhileWalking&) = delete;
  TouchedWhileWalking& operator=(const TouchedWhileWalking&) = delete;

  Names take() {
    Touched& t = touched();
    std::lock_guard guard(t.lock);
    return std::exchange(t.names, {});
  }

 private:
  static void set(bool open) {
    Touched& t = touched();
    std::lock_guard guard(t.lock);
    t.open = open;
    t.names.clear();
  }
};

// What one change of a pin's tags does to the counts once counted: +1 for each name gained, -1
// for each name lost.
void add_change(Counts& to_come, std::string_view old_tags, std::string_view new_tags) {
  const std::vector<std::string> before = distinct_names(old_tags);
  const std::vector<std::string> after = distinct_names(new_tags);
  for (std::string& name : missing_from(after, before)) ++to_come[std::move(name)];
  for (std::string& name : missing_from(before, after)) --to_come[std::move(name)];
}

// The tag changes already in the pins whose counting is still to come: the stored tag updates not
// yet run, and the pins' change-log rows not yet handed to them (read in the caller's transaction,
// so each change is in exactly one of the two). A row or task that cannot be read never becomes
// an update and counts for nothing.
std::expected<Counts, error::Error> changes_to_come(store::Connection& c) {
  namespace s = schema;
  Counts to_come;
  auto tasks = c.query(store::select(s::tasks.all())
                           .from(s::tasks)
                           .where(s::tasks.name == std::string("tags_update")),
                       models::Task::from_row);
  if (!tasks) return std::unexpected(error::Error(std::move(tasks.error())));
  for (const models::Task& task : *tasks) {
    if (task.is_done() || task.status == models::TaskStatus::Suspended) continue;
    auto job = Job::from_json_text(task.data);
    if (!job) continue;
    if (const auto* update = std::get_if<job::TagsUpdate>(&job->value)) {
      add_change(to_come, update->old_tags, update->new_tags);
    }
  }
  auto logs = c.query(
      store::select(s::logs.all()).from(s::logs).where(s::logs.table_name == std::string("pins")),
      models::Log::from_row);
  if (!logs) return std::unexpected(error::Error(std::move(logs.error())));
  for (const models::Log& log : *logs) {
    if (log.action == models::LogAction::Insert) {
      if (!log.new_value) continue;
      auto new_pin = models::Pin::from_json_text(*log.new_value);
      if (new_pin) add_change(to_come, "", new_pin->tags.value_or(""));
      continue;
    }
    if (!log.old_value) continue;
    auto old_pin = models::Pin::from_json_text(*log.old_value);
    if (!old_pin) continue;
    const std::string old_tags = old_pin->tags.value_or("");
    if (log.action == models::LogAction::Delete) {
      add_change(to_come, old_tags, "");
      continue;
    }
    if (!log.new_value) continue;
    auto new_pin = models::Pin::from_json_text(*log.new_value);
    if (!new_pin || old_pin->tags == new_pin->tags) continue;
    add_change(to_come, old_tags, new_pin->tags.value_or(""));
  }
  std::erase_if(to_come, [](const auto& entry) { return entry.second == 0; });
  return to_come;
}

// The walk's counts made right for every name changed since the walk began: those are counted
// again from the pins as they stand, less the changes whose counting is still to come (each will
// count itself). Runs in the transaction that replaces the table.
std::expected<void, error::Error> correct_counts(store::Connection& c, Counts& counts,
                                                 Names changed) {
  auto to_come = changes_to_come(c);
  if (!to_come) return std::unexpected(std::move(to_come.error()));
  for (const auto& entry : *to_come) changed.insert(entry.first);
  if (changed.empty()) return {};
  auto now = store::count_tags_with_conn(c, changed);
  if (!now) return std::unexpected(std::move(now.error()));
  for (const std::string& name : changed) {
    std::int32_t count = 0;
    if (auto it = now->find(name); it != now->end()) count = it->second;
    if (auto it = to_come->find(name); it != to_come->end()) count -= it->second;
    if (count > 0) {
      counts[name] = count;
    } else {
      counts.erase(name);
    }
  }
  return {};
}

}  // namespace

JobResult tags_rebuild(JobContext& context) {
  std::unique_lock lock(rebuild_lock, std::try_to_lock);
  if (!lock) return JobOutcome{JobOutcome::Deferred{}};
  LOG_INFO("Building tags ...");
  const auto started = std::chrono::steady_clock::now();
  TouchedWhileWalking touched_names;
  Counts counts;
  auto walked = for_each_pin(context.db(), kPinPage, [&](const models::Pin& pin) {
    for (std::string& name : pin.get_tags()) ++counts[std::move(name)];
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // The pages were read at different moments and tag updates ran between them: the names they
  // touched are counted again where nothing can change under the count.
  auto replaced = context.db().immediate_transaction(
      [&](store::Connection& c) -> std::expected<void, error::Error> {
        if (auto r = correct_counts(c, counts, touched_names.take()); !r) return r;
        std::vector<models::Tag> rows;
        rows.reserve(counts.size());
        for (const auto& [name, count] : counts) {
          rows.push_back(models::Tag{name, util::to_pinyin(name),
                                     std::string(1, util::tag_category(name)), count});
        }
        return store::replace_tags_with_conn(c, rows);
      });
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  LOG_INFO("Finishing tags building: {}",
           util::duration_text(std::chrono::steady_clock::now() - started));
  return JobOutcome{JobOutcome::Done{}};
}

JobResult tags_update(Context& context, std::int64_t, std::string old_tags, std::string new_tags) {
  const NameChange change = name_change(old_tags, new_tags);
  // Counting is not idempotent: the task ends in the counting transaction.
  if (auto r = context.db().update_tags(change.gained, change.lost, context.task_row()); !r) {
    return std::unexpected(std::move(r.error()));
  }
  (void)context.schedule_transient(Job{job::ProcessLogs{}}.run());
  return JobOutcome{JobOutcome::Done{}};
}

std::expected<void, error::Error> count_changes_with_conn(store::Connection& conn,
                                                          std::span<const job::TagsUpdate> changes) {
  for (const job::TagsUpdate& update : changes) {
    const NameChange change = name_change(update.old_tags, update.new_tags);
    if (auto r = store::Database::update_tags_with_conn(conn, change.gained, change.lost); !r) {
      return r;
    }
  }
  return {};
}

}  // namespace tuvel_library::jobs::tags
