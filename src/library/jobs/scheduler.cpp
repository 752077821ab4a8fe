#include "library/jobs/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json/write.h"
#include "base/log.h"
#include "base/panic.h"
#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/record_values.h"
#include "library/store/statement.h"
#include "library/util/digest.h"
#include "library/util/time.h"

namespace tuvel_library::jobs {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::scheduler";

using models::Task;
using Clock = std::chrono::steady_clock;

// `init_task` with `now` as the time a delay counts from.
Task fill_task(Task task, const Run& run, const models::Timestamp& now) {
  const json::Value value = run.job.serialize();
  task.data.clear();
  task.data.reserve(128);
  json::append_text(task.data, value);
  const json::Value* type = value.if_object()->find("type");
  if (type == nullptr || type->if_string() == nullptr) tuvel_base::panic("job without a type");
  task.name = *type->if_string();
  task.key = util::sha1_hex(task.data);
  task.priority = run.priority;
  task.is_long = run.is_long ? 1 : 0;
  task.cascade = run.cascade ? 1 : 0;
  task.status = models::TaskStatus::Init;
  if (run.delay) {
    task.run_at = add_delay(now, *run.delay);
    task.priority = 1;
  }
  return task;
}

// The stored task that stands for a new ask of the job: one of its key and, for a job that reads
// the library when it runs, one that has not started (`started`, when given, tells). A failed task
// waiting for its retry stands too: the retry runs the job in that row, at its time, so that a
// job asked for again and again while it fails (a push of the server's on every change, say)
// keeps one row and its back-off instead of storing another failure at every ask.
std::expected<std::optional<Task>, error::Error> standing_task(store::Connection& conn,
                                                               const Task& task, const Job& job,
                                                               const Scheduler::Started& started) {
  if (started && job.reads_library_when_run()) {
    auto rows = store::Database::get_tasks_by_key_with_conn(conn, task.key);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // One waiting to run first: it reads the library later than a failed one's retry may.
    std::optional<Task> failed;
    for (Task& row : *rows) {
      if (started(row.id)) continue;
      if (row.status != models::TaskStatus::Failed) return std::move(row);
      if (!failed) failed = std::move(row);
    }
    return failed;
  }
  return store::Database::get_task_by_key_with_conn(conn, task.key);
}

// What an ask of `maybe_schedule` found: the stored task that answers it (none when the new task
// was written), and that task again when the runner is to be told of it after the commit.
struct Answer {
  std::optional<std::int64_t> existing;
  // The stored task that answers, when it is waiting to run: brought forward, or come due since.
  std::optional<Task> standing;
};

// The transaction's part of `maybe_schedule`: the look-up, then the new task written or the
// standing one brought forward.
std::expected<Answer, error::Error> answer_with_conn(store::Connection& conn, const Task& task,
                                                     const Job& job,
                                                     const Scheduler::Started& started) {
  auto found = standing_task(conn, task, job, started);
  if (!found) return std::unexpected(std::move(found.error()));
  Answer answer;
  if (!*found) {
    if (auto r = store::Database::create_task_with_conn(conn, task); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return answer;
  }
  answer.existing = (*found)->id;
  // One task serves both asks, at the earlier time: a task asked for now does not wait for the
  // same one put off to later (an edit's index commit behind a rebuild's).
  Task& stored_task = **found;
  if (stored_task.status != models::TaskStatus::Init) return answer;
  if (task.run_at < stored_task.run_at) {
    const store::Statement stmt = store::update(schema::tasks)
                                      .set(schema::tasks.run_at.set(task.run_at))
                                      .where(schema::tasks.id == stored_task.id);
    if (auto r = conn.execute(stmt); !r) return std::unexpected(error::Error(r.error()));
    stored_task.run_at = task.run_at;
    answer.standing = std::move(stored_task);
  } else if (stored_task.priority > 0) {
    // Queued ids stay queued; one for the idle pass may have come due behind it.
    answer.standing = std::move(stored_task);
  }
  return answer;
}

}  // namespace

struct Scheduler::Impl {
  explicit Impl(const store::Database& d) : db(d) {}

  store::Database db;

  mutable std::shared_mutex transient_mutex;
  std::unordered_map<std::int64_t, Task> transient;

  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<std::int64_t> queue;
  std::multimap<Clock::time_point, std::int64_t> later;  // push_after, by due time
  // Stored tasks whose retry comes due then (`due_after`), by due time.
  std::multimap<Clock::time_point, std::int64_t> retries;
  // The transient tasks that stand for their job (`schedule_transient_once`), by key.
  std::unordered_map<std::string, std::int64_t> transient_once;  // under transient_mutex
  // Set by `interrupt`: the runner stops, or a task that only its idle pass picks up came due
  // (stored here, or by a worker child of this process that has ended). The next wait that finds
  // the queue empty ends at once, so that the pass comes now instead of after the idle interval.
  bool interrupted = false;
  // Due tasks of priority above 0 written or asked for again, for the runner to take at once
  // wherever its pass over the table stands, oldest first.
  std::deque<std::int64_t> due_stored;
  // Whether a change-log run is under way, and the ids held back until it ends (see
  // `begin_log_run`).
  bool log_run = false;
  std::vector<std::int64_t> held;

  // Under queue_mutex: moves the ids that are due into the queue.
  void promote_due(Clock::time_point now) {
    while (!later.empty() && later.begin()->first <= now) {
      queue.push_back(later.begin()->second);
      later.erase(later.begin());
    }
    // A retry that came due goes to the runner at once, however many ids the queue holds; it
    // ends the wait but brings no idle pass forward.
    while (!retries.empty() && retries.begin()->first <= now) {
      due_stored.push_back(retries.begin()->second);
      retries.erase(retries.begin());
    }
  }

  Clock::time_point first_due(Clock::time_point deadline) const {
    if (!later.empty()) deadline = std::min(deadline, later.begin()->first);
    if (!retries.empty()) deadline = std::min(deadline, retries.begin()->first);
    return deadline;
  }

  // Under queue_mutex: waits once, unless an id is there or a wait was interrupted. The
  // interruption is used up only by a wait that ends with the queue empty: the ids queued go
  // first, the idle pass after them.
  Scheduler::Woke wait(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds timeout) {
    promote_due(Clock::now());
    if (queue.empty() && !interrupted && due_stored.empty()) {
      queue_cv.wait_until(lock, first_due(Clock::now() + timeout));
      promote_due(Clock::now());
    }
    if (!queue.empty()) return Scheduler::Woke::Queued;
    const bool woken = std::exchange(interrupted, false);
    return woken ? Scheduler::Woke::Interrupted : Scheduler::Woke::Quiet;
  }

  void push(std::int64_t id) {
    std::lock_guard lock(queue_mutex);
    queue.push_back(id);
    queue_cv.notify_one();
  }

  void interrupt() {
    std::lock_guard lock(queue_mutex);
    interrupted = true;
    queue_cv.notify_all();
  }

  // After a task was written: a task of priority 0 is queued; one that only the idle pass picks
  // up brings that pass forward when it is due already, and is noted for the runner: the pass under
  // way may have gone past its id (brought forward, come due, rescheduled), and a new id lies
  // behind every task of the table, which over a long backlog the pass takes minutes to reach.
  void stored(const Task& task) {
    if (task.priority == 0) {
      push(task.id);
    } else if (task.should_run_now()) {
      {
        std::lock_guard lock(queue_mutex);
        due_stored.push_back(task.id);
      }
      interrupt();
    }
  }
};

Scheduler::Scheduler(const store::Database& db) : impl_(std::make_shared<Impl>(db)) {}

const store::Database& Scheduler::db() const { return impl_->db; }

Task Scheduler::init_task(Task task, const Run& run) {
  return fill_task(std::move(task), run, util::current_time());
}

std::expected<Task, error::Error> Scheduler::new_task(const Run& run) const {
  auto id = impl_->db.next_id();
  if (!id) return std::unexpected(std::move(id.error()));
  Task task = Task::default_task();
  task.id = *id;
  const models::Timestamp now = task.created_at;
  return fill_task(std::move(task), run, now);
}

void Scheduler::push(std::int64_t id) const { impl_->push(id); }

std::vector<std::int64_t> Scheduler::take_due_stored(std::size_t most) const {
  std::lock_guard lock(impl_->queue_mutex);
  auto& due = impl_->due_stored;
  const auto end = due.begin() + static_cast<std::ptrdiff_t>(std::min(most, due.size()));
  std::vector<std::int64_t> out(due.begin(), end);
  due.erase(due.begin(), end);
  // What is left is taken once the pool has room again: the next wait does not hold it up.
  if (!due.empty()) impl_->interrupted = true;
  return out;
}

void Scheduler::begin_log_run() const {
  std::lock_guard lock(impl_->queue_mutex);
  impl_->log_run = true;
}

void Scheduler::end_log_run(bool another_follows) const {
  std::lock_guard lock(impl_->queue_mutex);
  impl_->log_run = false;
  if (another_follows || impl_->held.empty()) return;
  impl_->due_stored.insert(impl_->due_stored.end(), impl_->held.begin(), impl_->held.end());
  impl_->held.clear();
  impl_->interrupted = true;
  impl_->queue_cv.notify_all();
}

bool Scheduler::has_due_stored() const {
  std::lock_guard lock(impl_->queue_mutex);
  impl_->promote_due(Clock::now());
  return !impl_->due_stored.empty();
}

void Scheduler::due_after(std::int64_t id, Delay delay) const {
  // A little after the row's own time, which was taken just before: the runner finds it due.
  const auto due = Clock::now() + std::chrono::seconds(delay.secs) +
                   std::chrono::nanoseconds(delay.nanos) + std::chrono::milliseconds(5);
  std::lock_guard lock(impl_->queue_mutex);
  impl_->retries.emplace(due, id);
  impl_->queue_cv.notify_one();
}

bool Scheduler::hold_during_log_run(std::int64_t id) const {
  std::lock_guard lock(impl_->queue_mutex);
  if (!impl_->log_run) return false;
  if (std::ranges::find(impl_->held, id) == impl_->held.end()) impl_->held.push_back(id);
  return true;
}

void Scheduler::push_after(std::int64_t id, Delay delay) const {
  const auto due =
      Clock::now() + std::chrono::seconds(delay.secs) + std::chrono::nanoseconds(delay.nanos);
  std::lock_guard lock(impl_->queue_mutex);
  impl_->later.emplace(due, id);
  // A waiting next_task may have chosen a later deadline.
  impl_->queue_cv.notify_one();
}

// Stores the task and queues it when its priority is 0.
std::expected<std::int64_t, error::Error> Scheduler::store(models::Task task) const {
  if (auto r = impl_->db.create_task(task); !r) {
    return std::unexpected(std::move(r.error()));
  }
  impl_->stored(task);
  return task.id;
}

std::expected<std::int64_t, error::Error> Scheduler::schedule(const Run& run) const {
  auto task = new_task(run);
  if (!task) return std::unexpected(std::move(task.error()));
  return store(std::move(*task));
}

std::expected<std::int64_t, error::Error> Scheduler::maybe_schedule(const Run& run,
                                                                   const Started& started) const {
  auto task = new_task(run);
  if (!task) return std::unexpected(std::move(task.error()));
  // The look-up and the insert are one transaction: jobs on several threads ask for the same
  // task at once (every index edit asks for the commit), and each must find the other's row.
  Answer answer;
  auto stored = impl_->db.immediate_transaction(
      [&](store::Connection& conn) -> std::expected<void, error::Error> {
        auto answered = answer_with_conn(conn, *task, run.job, started);
        if (!answered) return std::unexpected(std::move(answered.error()));
        answer = std::move(*answered);
        return {};
      });
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (answer.standing) impl_->stored(*answer.standing);
  if (answer.existing) return *answer.existing;
  impl_->stored(*task);
  return task->id;
}

std::expected<bool, error::Error> Scheduler::reschedule(std::int64_t id, const Run& run) const {
  auto found = impl_->db.get_task(id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return false;
  const Task task = init_task(std::move(**found), run);
  if (auto r = impl_->db.update_task(id, task); !r) return std::unexpected(std::move(r.error()));
  impl_->stored(task);
  return true;
}

namespace {
// A transient task is kept in memory only and runs at once: its priority is 0.
Run transient_run(const Run& run) {
  Run now = run;
  now.priority = 0;
  return now;
}
}  // namespace

std::expected<std::int64_t, error::Error> Scheduler::schedule_transient(const Run& run) const {
  auto task = new_task(transient_run(run));
  if (!task) return std::unexpected(std::move(task.error()));
  const std::int64_t id = task->id;
  {
    std::unique_lock lock(impl_->transient_mutex);
    impl_->transient.insert_or_assign(id, std::move(*task));
  }
  push(id);
  return id;
}

std::expected<std::int64_t, error::Error> Scheduler::schedule_transient_once(const Run& run,
                                                                             Delay after) const {
  auto task = new_task(transient_run(run));
  if (!task) return std::unexpected(std::move(task.error()));
  const std::int64_t id = task->id;
  {
    std::unique_lock lock(impl_->transient_mutex);
    auto [it, added] = impl_->transient_once.try_emplace(task->key, id);
    if (!added) {
      if (impl_->transient.contains(it->second)) return it->second;
      it->second = id;
    }
    impl_->transient.insert_or_assign(id, std::move(*task));
  }
  if (after.secs == 0 && after.nanos == 0) {
    push(id);
  } else {
    push_after(id, after);
  }
  return id;
}

std::expected<void, error::Error> Scheduler::schedule_together(std::span<const Planned> runs,
                                                               const Also& also,
                                                               const Started& started) const {
  // The tasks are made before the connection is taken: their texts, keys and ids need no lock.
  std::vector<Task> tasks;
  tasks.reserve(runs.size());
  for (const Planned& planned : runs) {
    auto task = new_task(planned.run);
    if (!task) return std::unexpected(std::move(task.error()));
    tasks.push_back(std::move(*task));
  }
  // The tasks the runner is told of after the commit, in the order of the runs.
  std::vector<const Task*> handed;
  std::vector<Task> standing;
  standing.reserve(runs.size());
  auto r = impl_->db.immediate_transaction(
      [&](store::Connection& c) -> std::expected<void, error::Error> {
        // The keys of jobs that read the library when run for which a task stands already: one a
        // look-up of the group found waiting, or one the group stored (queued only after the
        // commit, so not started). A `once` run of such a key stands back without a look-up of
        // its own: a change-log batch asks for its boards' recounts once per pin.
        std::unordered_set<std::string_view> answered;
        for (std::size_t i = 0; i < runs.size(); ++i) {
          const Planned& planned = runs[i];
          const Task& task = tasks[i];
          const bool reads_library = planned.run.job.reads_library_when_run();
          if (planned.once && planned.bring_forward) {
            auto answer = answer_with_conn(c, task, planned.run.job, started);
            if (!answer) return std::unexpected(std::move(answer.error()));
            if (reads_library) answered.insert(task.key);
            if (answer->standing) {
              standing.push_back(std::move(*answer->standing));
              handed.push_back(&standing.back());
            } else if (!answer->existing) {
              handed.push_back(&task);
            }
            continue;
          }
          if (planned.once) {
            if (reads_library && answered.contains(task.key)) continue;
            auto found = standing_task(c, task, planned.run.job, started);
            if (!found) return std::unexpected(std::move(found.error()));
            if (*found) {
              if (reads_library) answered.insert(task.key);
              continue;
            }
          }
          if (auto stored = store::Database::create_task_with_conn(c, task); !stored) {
            return stored;
          }
          if (reads_library) answered.insert(task.key);
          handed.push_back(&task);
        }
        return also(c);
      });
  if (!r) return r;
  for (const Task* task : handed) impl_->stored(*task);
  return {};
}

bool Scheduler::wait_for_task(std::chrono::nanoseconds timeout) const {
  return wait_for_work(timeout) == Woke::Queued;
}

Scheduler::Woke Scheduler::wait_for_work(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(impl_->queue_mutex);
  return impl_->wait(lock, timeout);
}

std::size_t Scheduler::queued_count() const {
  std::lock_guard lock(impl_->queue_mutex);
  return impl_->queue.size();
}

std::optional<std::int64_t> Scheduler::next_task(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(impl_->queue_mutex);
  (void)impl_->wait(lock, timeout);
  if (impl_->queue.empty()) return std::nullopt;
  const std::int64_t id = impl_->queue.front();
  impl_->queue.pop_front();
  return id;
}

void Scheduler::interrupt() const { impl_->interrupt(); }

std::optional<Task> Scheduler::get_transient_task(std::int64_t id) const {
  std::shared_lock lock(impl_->transient_mutex);
  auto it = impl_->transient.find(id);
  if (it == impl_->transient.end()) return std::nullopt;
  return it->second;
}

std::optional<Task> Scheduler::delete_transient_task(std::int64_t id) const {
  std::unique_lock lock(impl_->transient_mutex);
  auto node = impl_->transient.extract(id);
  if (node.empty()) return std::nullopt;
  if (auto once = impl_->transient_once.find(node.mapped().key);
      once != impl_->transient_once.end() && once->second == id) {
    impl_->transient_once.erase(once);
  }
  return std::move(node.mapped());
}

std::size_t Scheduler::transient_task_count() const {
  std::shared_lock lock(impl_->transient_mutex);
  return impl_->transient.size();
}

std::vector<Task> Scheduler::waiting_transient_tasks() const {
  std::vector<std::int64_t> ids;
  {
    std::lock_guard lock(impl_->queue_mutex);
    for (const auto& [due, id] : impl_->later) ids.push_back(id);
  }
  std::vector<Task> out;
  for (std::int64_t id : ids) {
    if (auto task = get_transient_task(id)) out.push_back(std::move(*task));
  }
  return out;
}

void Scheduler::print_transient_tasks() const {
  std::shared_lock lock(impl_->transient_mutex);
  LOG_INFO("remaining transient tasks =====================");
  for (const auto& [id, task] : impl_->transient) LOG_INFO("{}: {}", id, task.debug());
  LOG_INFO("===============================================");
}

std::expected<std::optional<Task>, error::Error> Scheduler::get_task(const Job& job) const {
  auto task = new_task(job.run());
  if (!task) return std::unexpected(std::move(task.error()));
  return impl_->db.get_task_by_key(task->key);
}

std::expected<void, error::Error> Scheduler::delete_task(std::int64_t id) const {
  if (auto r = impl_->db.delete_task(id); !r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace tuvel_library::jobs
