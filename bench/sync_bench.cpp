// Sync with the fake service over loopback TLS, from a signed-in library with its task runner:
//
//   - BM_import/N: the first import of an account of N pins on 100 boards (the "initial_sync"
//     job), in pins per second; counters: requests sent, fake_s = the time the fake spent making
//     its replies (its own cost, apart from ours), pins_s_ours = pins per second with the fake's
//     time taken out, insert_share = the time the same pins take to be stored in pages of 100 in
//     a fresh library (measured in the same run, after the import) over the import's time;
//   - BM_unchanged_pass/N: a sync pass when nothing changed on either side, in ms; counters:
//     buckets and segments = the sync server's requests per pass (a quiet pass asks for the
//     root alone and no segment);
//   - BM_changed_pass/N/K: a pass after K pins were edited on the service, until the library and
//     its tree have taken them in (the change log and the tree's jobs included); counters:
//     requests = every request of a round to the fake, the settling passes' included;
//   - BM_local_edit_round_trip/N: one pin's description edited locally, until the service has it
//     (change log, remote update job, the fake) and the next pass finds nothing changed.
//
//   build/release/bench/sync_bench [benchmark flags]
//
// Each size's account and imported library are made once and kept for its passes. The fake's
// sync server recomputes its whole tree after every change it takes in (its cost grows with the
// account); the edits of BM_changed_pass are made outside the timing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/service/fake_service.h"
#include "fakes/service/sync_server.h"
#include "library/account/api_client.h"
#include "library/account/authenticator.h"
#include "library/config/config.h"
#include "library/config/preferences.h"
#include "library/context/context_builder.h"
#include "library/dispatch/sync/initial_sync.h"
#include "library/dispatch/sync/sync_job.h"
#include "library/event_loop/event_bus.h"
#include "library/jobs/job.h"
#include "library/jobs/scheduler.h"
#include "library/jobs/task_runner.h"
#include "library/media/file_hasher/file_hasher.h"
#include "library/media/thumbs/thumb_store.h"
#include "library/search/indexing.h"
#include "library/store/database.h"
#include "library/store/pin_changes.h"
#include "library/store/temp_dir.h"
#include "library/sync/service_auth.h"
#include "library/sync/synchronizer.h"
#include "library/util/time.h"
#include "nuvolk/http_client/local_transport.h"
#include "rpc/peer.h"

namespace {

namespace lib = tuvel_library;
namespace fake = tuvel_test::service;
using Clock = std::chrono::steady_clock;

template <class T>
T must(std::expected<T, lib::error::Error> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().text());
  return std::move(*r);
}
void must(std::expected<void, lib::error::Error> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().text());
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The CPU time of the whole process (the fake's threads included), in seconds.
double process_cpu_s() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double fake_seconds(const fake::FakeService& service) {
  return std::chrono::duration<double>(service.reply_time()).count();
}

class Discard final : public tuvel_rpc::Output {
 public:
  std::expected<void, std::string> write_all(std::string_view) override { return {}; }
};

// The fake's time and the process's CPU time spent over the timed parts of a benchmark, shown
// per iteration in ms: fake_ms is the service's own work, not ours.
class Costs {
 public:
  explicit Costs(const fake::FakeService& service) : service_(service) {}
  void start() {
    fake0_ = fake_seconds(service_);
    cpu0_ = process_cpu_s();
  }
  void stop() {
    fake_ += fake_seconds(service_) - fake0_;
    cpu_ += process_cpu_s() - cpu0_;
  }
  void report(benchmark::State& state) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["fake_ms"] = 1e3 * fake_ / n;
    state.counters["process_cpu_ms"] = 1e3 * cpu_ / n;
  }

 private:
  const fake::FakeService& service_;
  double fake0_ = 0, cpu0_ = 0, fake_ = 0, cpu_ = 0;
};

constexpr int kBoards = 100;

// An account of `pins` pins on 100 boards, all in one collection.
void fill(fake::FakeService& service, int pins) {
  std::vector<std::int64_t> boards;
  for (int i = 0; i < kBoards; ++i) {
    boards.push_back(service.add_board({.title = "board " + std::to_string(i)}));
  }
  service.add_collection({.title = "All", .board_ids = boards});
  for (int i = 0; i < pins; ++i) {
    service.add_pin({.board_id = boards[static_cast<std::size_t>(i % kBoards)],
                     .raw_text = "pin " + std::to_string(i) + " of the account",
                     .link = "https://example.com/p/" + std::to_string(i),
                     .tags = {"t" + std::to_string(i % 37)}});
  }
}

// A library signed in to `service`, not yet imported, with what its jobs need.
class Library {
 public:
  explicit Library(fake::FakeService& service) {
    ::setenv("TUVEL_SYNC_HOST", service.host().c_str(), 1);
    ::setenv("TUVEL_IMG_HOST", "127.0.0.1:9", 1);
    ::setenv("TUVEL_AVATAR_HOST", "127.0.0.1:9", 1);
    ::setenv("TUVEL_CLIENT_KEY", std::string(fake::kClientKey).c_str(), 1);
    ::setenv("TUVEL_CLIENT_SECRET", std::string(fake::kClientSecret).c_str(), 1);
    ::setenv("TUVEL_SKIP_THUMBS", "", 1);
    db_.emplace(must(lib::store::Database::open((dir_ / "database/tuvel.db").string(), false,
                                                {.key_dir = dir_ / "config"}),
                     "open"));
    scheduler_.emplace(*db_);
    sync_.emplace((dir_ / "database/sync.db").string(), *db_);
    const tuvel_nuvolk::models::Auth auth = tuvel_library::testing::signed_in_auth(service);
    must(lib::Authenticator(*db_).save_auth(auth), "save_auth");
    lib::config::Config config(*db_, lib::Preferences(dir_.path()));
    lib::config::Hosts hosts = config.hosts();
    hosts.api_host = service.host();
    const lib::Authenticator holder(*db_);
    context_.emplace(
        lib::ContextBuilder(false, config)
            .db(*db_)
            .scheduler(*scheduler_)
            .synchronizer(*sync_)
            .indexing(must(lib::search::Indexing::open(dir_ / "index"), "index"))
            .thumb_store(
                must(lib::thumbs::ThumbStore::open((dir_ / "thumbs.db").string()), "thumbs"))
            .file_hasher(
                must(lib::file_hasher::FileHasher::open((dir_ / "hash.db").string()), "hashes"))
            .auth(holder)
            .client(lib::make_api_client(hosts, holder, local_.get()))
            .event_bus(lib::event_loop::EventBus(
                std::make_unique<tuvel_rpc::RawPeer>(std::make_shared<Discard>())))
            .build());
  }
  ~Library() {
    runner_.reset();
    context_.reset();
  }

  lib::store::Database& db() { return *db_; }
  lib::Context& context() { return *context_; }

  // The import job run on this thread as its stored task.
  void import() {
    const std::int64_t id =
        must(scheduler_->schedule(lib::jobs::Job{lib::jobs::job::InitialSync{}}.priority(1)),
             "schedule");
    lib::Context ctx = *context_;
    ctx.set_task(*must(db_->get_task(id), "task"));
    (void)must(lib::jobs::initial_sync::initial_sync(ctx), "import");
    must(db_->with_conn([&](lib::store::Connection& c) {
      return c.batch("DELETE FROM tasks WHERE id = " + std::to_string(id));
    }),
         "delete task");
  }
  // Starts the task runner: the import's follow-up jobs (the tree's rebuild among them) run.
  void start_runner() {
    runner_ = std::make_unique<lib::jobs::TaskRunner>(*context_);
    runner_->join();
  }
  // One sync pass on this thread, then everything it queued.
  void sync() {
    (void)must(lib::jobs::sync::sync(*context_), "sync");
    runner_->join();
  }
  void join() { runner_->join(); }

 private:
  lib::testing::TempDir dir_;
  tuvel_nuvolk::testing::LocalTransport local_;
  std::optional<lib::store::Database> db_;
  std::optional<lib::jobs::Scheduler> scheduler_;
  std::optional<lib::sync::Synchronizer> sync_;
  std::optional<lib::Context> context_;
  std::unique_ptr<lib::jobs::TaskRunner> runner_;
};

// An imported account of one size, kept for the passes.
struct Synced {
  fake::FakeService service;
  std::unique_ptr<fake::FakeSyncServer> server;
  std::unique_ptr<Library> library;
  std::vector<std::int64_t> pins;  // the service ids
  int quiet_after = 0;             // passes the first sync took to go quiet
};

std::size_t tree_requests(const fake::FakeService& s) {
  return s.count("GET", "/hashtree/buckets") + s.count("GET", "/hashtree/segment");
}

// Syncs until a pass asks for the root alone (at most `passes`); the passes it took, -1 if never.
int sync_until_quiet(Synced& s, int passes = 5) {
  for (int i = 1; i <= passes; ++i) {
    const std::size_t before = tree_requests(s.service);
    s.library->sync();
    if (tree_requests(s.service) == before + 1) return i;
  }
  return -1;
}

Synced& synced(int pins) {
  static std::map<int, std::unique_ptr<Synced>> cache;
  auto& slot = cache[pins];
  if (slot) {
    // The sync server's host is read from the environment, which the last library made set.
    ::setenv("TUVEL_SYNC_HOST", slot->service.host().c_str(), 1);
    return *slot;
  }
  slot = std::make_unique<Synced>();
  fill(slot->service, pins);
  for (const auto& [id, pin] : slot->service.objects().pins) slot->pins.push_back(id);
  slot->server = std::make_unique<fake::FakeSyncServer>(slot->service);
  slot->library = std::make_unique<Library>(slot->service);
  slot->library->import();
  slot->library->start_runner();
  slot->quiet_after = sync_until_quiet(*slot);
  return *slot;
}

void BM_import(benchmark::State& state) {
  const int pins = static_cast<int>(state.range(0));
  double total_s = 0, fake_s = 0, insert_s = 0, cpu_s = 0;
  std::size_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fake::FakeService service;
    fill(service, pins);
    Library library(service);
    const std::size_t sent = service.requests().size();
    const auto fake0 = service.reply_time();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    const double cpu0 = process_cpu_s();
    library.import();
    const double took = seconds_since(t0);
    cpu_s += process_cpu_s() - cpu0;
    state.PauseTiming();
    total_s += took;
    fake_s += std::chrono::duration<double>(service.reply_time() - fake0).count();
    requests += service.requests().size() - sent;

    // The floor of the import's own writes: the same pins stored again, 100 at a time, in a fresh
    // library.
    std::vector<std::vector<lib::models::Pin>> pages;
    std::optional<std::int64_t> offset;
    for (;;) {
      auto page = must(library.db().get_pins(100, offset, false), "get_pins");
      if (page.empty()) break;
      offset = page.back().id;
      pages.push_back(std::move(page));
    }
    lib::testing::TempDir other;
    auto fresh = must(lib::store::Database::open((other / "database/tuvel.db").string(), false,
                                                 {.key_dir = other / "config"}),
                      "open");
    const auto t1 = Clock::now();
    for (auto& page : pages) must(fresh.insert_pins(std::move(page)), "insert_pins");
    insert_s += seconds_since(t1);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * pins);
  state.counters["requests"] = static_cast<double>(requests) / n;
  state.counters["fake_s"] = fake_s / n;
  state.counters["pins_s_ours"] = pins / ((total_s - fake_s) / n);
  state.counters["insert_share"] = insert_s / total_s;
  state.counters["process_cpu_s"] = cpu_s / n;
}

void BM_unchanged_pass(benchmark::State& state) {
  Synced& s = synced(static_cast<int>(state.range(0)));
  if (s.quiet_after < 0) {
    state.SkipWithError("the imported library never synced quiet");
    return;
  }
  const std::size_t buckets0 = s.service.count("GET", "/hashtree/buckets");
  const std::size_t segments0 = s.service.count("GET", "/hashtree/segment");
  Costs costs(s.service);
  costs.start();
  for (auto _ : state) s.library->sync();
  costs.stop();
  costs.report(state);
  const double n = static_cast<double>(state.iterations());
  state.counters["buckets"] =
      static_cast<double>(s.service.count("GET", "/hashtree/buckets") - buckets0) / n;
  state.counters["segments"] =
      static_cast<double>(s.service.count("GET", "/hashtree/segment") - segments0) / n;
  state.counters["first_quiet_pass"] = s.quiet_after;
}

void BM_changed_pass(benchmark::State& state) {
  Synced& s = synced(static_cast<int>(state.range(0)));
  const auto changed = static_cast<std::size_t>(state.range(1));
  std::size_t round = 0;
  const std::size_t segments0 = s.service.count("GET", "/hashtree/segment");
  const std::size_t requests0 = s.service.requests().size();
  Costs costs(s.service);
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (std::size_t i = 0; i < changed; ++i) {
      const std::int64_t id = s.pins[(round * 7919 + i * 104729) % s.pins.size()];
      s.service.edit_pin(id, [&](fake::Pin& p) {
        p.raw_text = "edited " + std::to_string(round) + " " + std::to_string(i);
      });
    }
    state.ResumeTiming();
    costs.start();
    s.library->sync();
    costs.stop();
    state.PauseTiming();
    // Whatever the pass left for the next one (its own writes going back) is settled outside the
    // timing.
    if (sync_until_quiet(s) < 0) state.SkipWithError("no quiet pass after the change");
    state.ResumeTiming();
  }
  state.counters["segments"] =
      static_cast<double>(s.service.count("GET", "/hashtree/segment") - segments0) /
      static_cast<double>(state.iterations());
  // Every request of a round, the settling passes' included.
  state.counters["requests"] = static_cast<double>(s.service.requests().size() - requests0) /
                               static_cast<double>(state.iterations());
  costs.report(state);
}

void BM_local_edit_round_trip(benchmark::State& state) {
  Synced& s = synced(static_cast<int>(state.range(0)));
  auto first = must(s.library->db().get_pins(1, std::nullopt, false), "get_pins");
  if (first.empty() || !first[0].remote_id) {
    state.SkipWithError("no imported pin");
    return;
  }
  const std::int64_t local = first[0].id;
  const std::int64_t remote = *first[0].remote_id;
  int round = 0;
  int passes = 0;
  Costs costs(s.service);
  costs.start();
  for (auto _ : state) {
    const std::string text = "round trip " + std::to_string(++round);
    must(s.library->db().update_pin(
             local, lib::models::UpdatePinDescription{text, lib::util::current_time()}),
         "update_pin");
    (void)must(s.library->context().schedule_transient(
                   lib::jobs::Job{lib::jobs::job::ProcessLogs{}}.run()),
               "schedule");
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (s.service.pin(remote)->raw_text != text) {
      if (Clock::now() > limit) {
        state.SkipWithError("the edit never reached the service");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int took = sync_until_quiet(s);
    if (took < 0) {
      state.SkipWithError("no quiet pass after the edit");
      return;
    }
    passes += took;
  }
  costs.stop();
  costs.report(state);
  state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_import)->Arg(10'000)->Arg(100'000)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_unchanged_pass)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_changed_pass)
    ->Args({100'000, 1})
    ->Args({100'000, 100})
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_local_edit_round_trip)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
