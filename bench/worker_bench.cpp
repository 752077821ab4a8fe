// The change-log job and the worker processes.
//
//   build/release/bench/worker_bench [benchmark flags]
//
// ChangeLogMove: 10,000 pins on the service moved to another board while signed in, then one run
// of the change-log job over the 10,000 update rows (each row: index_add, hash_tree_insert,
// remote_move_pin, and the two boards' counters once; a pin_updated event each). Rows are read
// 100 at a time and each batch's tasks are stored with the deletion of its rows in one immediate
// transaction; the library has its running settings (write-ahead log, every commit synced).
// Counters: rows/s, tasks inserted/s, rows per transaction.
//
// WorkerSpawn: a long task handed to the worker launcher with the release tuvel-core as the
// child, on a library with no pins; the task clears the master cache, which reports its progress
// (0 of 0) as soon as it has counted the pins. first_line_ms: spawn to that first progress line's
// task_progress event in the core (the child has opened its stores, started its runner and run
// the job's first step); released_ms: spawn to the end of the child's output (task done, its row
// deleted, slot and running mark freed).
//
// FirstProgressLine: the same first event with a shell script that prints one progress line at
// once as the child: the launcher's own share (start, pipe, line reading, event bus), without the
// worker's start-up.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "fakes/dispatch_peer.h"
#include "library/account/authenticator.h"
#include "library/config/config.h"
#include "library/context/context_builder.h"
#include "library/dispatch/logs.h"
#include "library/event_loop/event_bus.h"
#include "library/jobs/scheduler.h"
#include "library/jobs/task_runner.h"
#include "library/store/database.h"
#include "library/worker_process/launcher.h"
#include "helpers/library_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace lib = tuvel_library;
namespace jobs = lib::jobs;
using Clock = std::chrono::steady_clock;

using tuvel_bench::detail::must;

// A fresh data folder under the fixtures folder.
fs::path fresh_dir(const std::string& name) {
  const fs::path dir = tuvel_bench::detail::fixture_dir() / ("worker-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir / "database");
  return dir;
}

// The front end's end of the event bus, counting the task_progress events.
std::unique_ptr<tuvel_rpc::Peer> counting_peer(std::shared_ptr<std::atomic<int>> progress) {
  return std::make_unique<tuvel_test::DispatchPeer>(
      [progress = std::move(progress)](std::string_view method, tuvel_rpc::Value) {
        if (method == "task_progress") progress->fetch_add(1);
      });
}

void exec(const lib::store::Database& db, const std::string& sql) {
  auto r = db.with_conn([&](lib::store::Connection& c) { return c.batch(sql); });
  if (!r) throw std::runtime_error(fmt::format("{}: {}", sql, r.error().text()));
}

std::int64_t count(const lib::store::Database& db, const std::string& sql) {
  auto n = db.with_conn([&](lib::store::Connection& c) {
    return c.query_first(lib::store::raw_sql(sql),
                         [](lib::store::Row& r) { return r.next<std::int64_t>(); });
  });
  return n && *n ? **n : -1;
}

constexpr std::int64_t kMovedPins = 10'000;

void BM_ChangeLogMove(benchmark::State& state) {
  const fs::path dir = fresh_dir("changelog");
  auto db = must(lib::store::Database::open((dir / "database/tuvel.db").string(), true,
                                            {.key_dir = dir / "config"}),
                 "open");
  must(db.use_imported_settings(), "settings");
  exec(db, "INSERT INTO boards (id, title, title_pinyin, covers, remote_id) VALUES "
           "(1, 'a', 'a a', '', 101), (2, 'b', 'b b', '', 102)");
  exec(db, fmt::format(
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
               "INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, "
               "img_height, board_id, remote_id, remote_board_id) "
               "SELECT i, 0, 'a.jpg', 1, 'image/jpeg', 1, 1, 1, 1000000 + i, 101 FROM n",
               kMovedPins));
  must(db.enable_triggers(), "triggers");
  tuvel_nuvolk::models::Auth auth;
  auth.access_token = "a";
  auth.refresh_token = "r";
  auth.user_id = 1;
  must(lib::Authenticator(db).save_auth(auth), "account");

  const jobs::Scheduler scheduler(db);
  lib::config::Config config(db, lib::Preferences(dir));
  lib::Context context =
      lib::ContextBuilder(false, config)
          .db(db)
          .scheduler(scheduler)
          .auth(lib::Authenticator(db))
          .event_bus(lib::event_loop::EventBus(counting_peer(std::make_shared<std::atomic<int>>(0))))
          .build();
  std::int64_t rows = 0, tasks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    exec(db, "DELETE FROM logs; DELETE FROM tasks;"
             "UPDATE pins SET board_id = 3 - board_id, remote_board_id = 203 - remote_board_id");
    while (scheduler.next_task(std::chrono::nanoseconds(0))) {
    }
    rows += count(db, "SELECT COUNT(*) FROM logs");
    state.ResumeTiming();
    auto r = jobs::logs::process_logs(context);
    state.PauseTiming();
    if (!r || count(db, "SELECT COUNT(*) FROM logs") != 0) throw std::runtime_error("not handled");
    tasks += count(db, "SELECT COUNT(*) FROM tasks");
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["tasks_per_s"] =
      benchmark::Counter(static_cast<double>(tasks), benchmark::Counter::kIsRate);
  state.counters["tasks_per_row"] = static_cast<double>(tasks) / static_cast<double>(rows);
  state.counters["rows_per_txn"] = static_cast<double>(jobs::logs::kBatchSize);
}
BENCHMARK(BM_ChangeLogMove)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A core context over a fresh library whose long tasks go to `program`.
struct Core {
  explicit Core(const std::string& name, const fs::path& program)
      : dir(fresh_dir(name)),
        db(must(lib::store::Database::open((dir / "database/tuvel.db").string(), true,
                                           {.key_dir = dir / "config"}),
                "open")),
        scheduler(db),
        progress(std::make_shared<std::atomic<int>>(0)),
        context(make_context(program)) {}

  lib::Context make_context(const fs::path& program) {
    lib::Preferences preferences(dir);
    preferences.set_log_dir((dir / "logs").string());
    lib::config::Config config(db, std::move(preferences));
    return lib::ContextBuilder(false, config)
        .db(db)
        .scheduler(scheduler)
        .event_bus(lib::event_loop::EventBus(counting_peer(progress)))
        .launcher(std::make_shared<lib::worker_process::Launcher>(
            program, [](const tuvel_nuvolk::http::Uri&) {
              return tuvel_nuvolk::proxy::Proxy::direct();
            }))
        .build();
  }

  std::int64_t long_task() {
    return must(
        scheduler.schedule(jobs::Job{jobs::job::ClearMasters{1}}.priority(1).with_long(true)),
        "schedule");
  }

  // Hands the long task to the launcher and waits for its first progress event; gives the moment
  // it was handed over.
  Clock::time_point run_to_first_line(std::int64_t id) {
    const int before = progress->load();
    const auto start = Clock::now();
    jobs::run_task(context, id);
    while (progress->load() == before) std::this_thread::sleep_for(std::chrono::microseconds(50));
    return start;
  }

  fs::path dir;
  lib::store::Database db;
  jobs::Scheduler scheduler;
  std::shared_ptr<std::atomic<int>> progress;
  lib::Context context;
};

void BM_WorkerSpawn(benchmark::State& state) {
  Core core("spawn", TUVEL_CORE_BIN);
  double first = 0, released = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t id = core.long_task();
    state.ResumeTiming();
    const auto start = core.run_to_first_line(id);
    first += ms_since(start);
    while (core.context.is_long_task_running() || core.context.is_running(id)) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    released += ms_since(start);
    state.PauseTiming();
    if (count(core.db, "SELECT COUNT(*) FROM tasks") != 0) throw std::runtime_error("not run");
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["first_line_ms"] = first / n;
  state.counters["released_ms"] = released / n;
}
BENCHMARK(BM_WorkerSpawn)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_FirstProgressLine(benchmark::State& state) {
  const fs::path script = tuvel_bench::detail::fixture_dir() / "worker-line.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s\\n' "
           "'{\"Progress\":{\"total\":1,\"done\":0,\"offset\":0,\"error\":null}}'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  Core core("line", script);
  double first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t id = core.long_task();
    state.ResumeTiming();
    first += ms_since(core.run_to_first_line(id));
    state.PauseTiming();
    while (core.context.is_long_task_running()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    exec(core.db, "DELETE FROM tasks");
    state.ResumeTiming();
  }
  state.counters["first_line_ms"] = first / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstProgressLine)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
