// The job layer's own costs: looking a job up before scheduling it on a large tasks table, and
// how many no-op tasks the runner gets through, held in memory or stored.
//
//   build/release/bench/jobs_bench [benchmark flags]
//
// maybe_schedule: per-call latency on a tasks table of 100,000 rows, for a job that is stored
// already (a lookup by key) and for a new one (the lookup plus an insert, one commit); the label
// is the lookup's query plan. Runner: 10,000 tasks whose job does nothing, from scheduling to the
// last one finished; stored tasks take one commit to insert and one to delete each, with the
// library's settings before the first import (no syncing) and after it (write-ahead log, every
// commit synced).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "library/jobs/job_context.h"
#include "library/jobs/scheduler.h"
#include "library/jobs/task_runner.h"
#include "library/schema/tables.h"
#include "library/store/database.h"
#include "helpers/library_fixture.h"

namespace {

namespace lib = tuvel_library;
namespace jobs = lib::jobs;
using Clock = std::chrono::steady_clock;

template <class T>
T must(std::expected<T, lib::error::Error> r, const char* what) {
  if (!r) throw std::runtime_error(fmt::format("{}: {}", what, r.error().text()));
  return std::move(*r);
}

std::filesystem::path fresh_db(const std::string& name) {
  const auto dir = tuvel_bench::detail::fixture_dir();
  std::filesystem::create_directories(dir);
  const auto path = dir / fmt::format("jobs-{}.db", name);
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  return path;
}

jobs::Job pin_job(std::int64_t pin) { return jobs::Job{jobs::job::FetchThumb{pin}}; }

// `rows` stored tasks (pins 0 to rows - 1), inserted in one transaction.
void fill_tasks(const lib::store::Database& db, std::int64_t rows) {
  namespace s = lib::schema;
  (void)must(db.immediate_transaction(
                 [&](lib::store::Connection& c) -> std::expected<int, lib::error::Error> {
                   for (std::int64_t i = 0; i < rows; ++i) {
                     lib::models::Task task = lib::models::Task::default_task();
                     task.id = i + 1;
                     task = jobs::Scheduler::init_task(std::move(task), pin_job(i).priority(1));
                     lib::store::Insert insert = lib::store::insert_into(s::tasks);
                     for (auto& v : task.insert_values()) insert.value(std::move(v));
                     if (auto r = c.execute(insert); !r) return std::unexpected(r.error());
                   }
                   return 0;
                 }),
             "fill");
}

// The query plan of the key lookup that maybe_schedule makes.
std::string key_lookup_plan(const lib::store::Database& db, const jobs::Scheduler& scheduler) {
  std::string sql;
  db.with_conn([&](lib::store::Connection& c) {
    sqlite3_trace_v2(
        c.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* out, void* stmt, void*) {
          const std::string text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          if (text.find("key") != std::string::npos) *static_cast<std::string*>(out) = text;
          return 0;
        },
        &sql);
  });
  (void)scheduler.maybe_schedule(pin_job(0).priority(1));
  std::string plan;
  db.with_conn([&](lib::store::Connection& c) {
    sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(c.handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (!plan.empty()) plan += "; ";
      plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    }
    sqlite3_finalize(stmt);
  });
  return plan;
}

void BM_MaybeSchedule(benchmark::State& state) {
  const bool stored = state.range(0) == 1;
  constexpr std::int64_t kRows = 100'000;
  auto db = must(lib::store::Database::open(fresh_db("lookup").string(), true), "open");
  fill_tasks(db, kRows);
  const jobs::Scheduler scheduler(db);
  state.SetLabel(key_lookup_plan(db, scheduler));
  std::int64_t pin = stored ? 0 : kRows;
  for (auto _ : state) {
    auto id = scheduler.maybe_schedule(pin_job(stored ? pin++ % kRows : pin++).priority(1));
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_MaybeSchedule)
    ->ArgName("stored")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

jobs::RunSettings no_op() {
  return jobs::RunSettings{.run_job = [](jobs::JobContext&) -> jobs::JobResult {
    return jobs::JobOutcome{jobs::JobOutcome::Done{}};
  }};
}

void wait_until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

constexpr std::int64_t kTasks = 10'000;

void BM_TransientTasks(benchmark::State& state) {
  auto db = must(lib::store::Database::open(fresh_db("transient").string(), true), "open");
  const jobs::Scheduler scheduler(db);
  const jobs::JobContext context(jobs::JobContext::Handles{db, scheduler, nullptr, false});
  jobs::TaskRunner runner(context, jobs::TaskRunner::Options{.run = no_op()});
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kTasks; ++i) (void)scheduler.schedule_transient(pin_job(i).run());
    wait_until([&] { return scheduler.transient_task_count() == 0; });
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_TransientTasks)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StoredTasks(benchmark::State& state) {
  const bool imported = state.range(0) == 1;
  auto db = must(lib::store::Database::open(fresh_db("stored").string(), imported), "open");
  if (imported && !db.use_imported_settings()) throw std::runtime_error("settings");
  const jobs::Scheduler scheduler(db);
  const jobs::JobContext context(jobs::JobContext::Handles{db, scheduler, nullptr, false});
  jobs::TaskRunner runner(context, jobs::TaskRunner::Options{.run = no_op()});
  const auto count = [&]() -> std::int64_t {
    auto n = db.with_conn([](lib::store::Connection& c) {
      return c.query_first(lib::store::raw_sql("SELECT COUNT(*) FROM tasks"),
                           [](lib::store::Row& r) { return r.next<std::int64_t>(); });
    });
    return n && *n ? **n : -1;
  };
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kTasks; ++i)
      (void)must(scheduler.schedule(pin_job(i).run()), "schedule");
    wait_until([&] { return count() == 0; });
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
  state.counters["commits_per_task"] = 2;
}
BENCHMARK(BM_StoredTasks)
    ->ArgName("imported")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
