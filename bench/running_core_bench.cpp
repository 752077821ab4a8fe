// The running core on an imported library of 100,000 and of 1,000,000 pins (the argument), 2,000
// boards and 20,000 tags:
//
//   - BM_StartedToFirstSync: the front end's "started" and window "connect" written to the
//     channel of a real main loop with the real handler, until the "sync" line that carries the
//     first route has been written (the library's construction, the full state pass and the
//     library-start turn inside);
//   - BM_MainDatabaseOpen: the library database of that data folder opened (its checks at open
//     inside) and closed again, the file in the system's cache;
//   - BM_FullStatePass: one full state pass of the library routing over that library and the
//     "sync" line it makes (its bytes are the label).
//
//   build/release/bench/running_core_bench [benchmark flags]
//
// Each run of the first opens a fresh copy of the cached fixture with the first-import marker (so
// the thumbnail, hash, index and sync stores are made at its start, as at the first start after
// an import); taking the core down (the task runner's stop) is outside the timing.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "channel_lines.h"
#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/idle_token.h"
#include "core/library/library_routing.h"
#include "core/router/router.h"
#include "core/window.h"
#include "helpers/library_fixture.h"
#include "library/config/data_dir.h"
#include "library/event_loop/event_loop.h"
#include "library/library.h"
#include "library/state/client_state.h"
#include "library/store/database.h"
#include "line_pieces.h"
#include "rpc/peer.h"

namespace {

namespace fs = std::filesystem;
namespace lib = tuvel_library;
using Clock = std::chrono::steady_clock;

tuvel_bench::LibraryShape shape(std::int64_t pins) {
  return tuvel_bench::LibraryShape{.pins = pins, .boards = 2'000, .tags = 20'000};
}

// Counts what is written and wakes a waiter once a whole "sync" line has gone out.
class SyncWatch final : public tuvel_rpc::Output {
 public:
  std::expected<void, std::string> write_all(std::string_view data) override {
    std::lock_guard lock(mutex_);
    bytes_ += data.size();
    if (lines_.feed(data) && lines_.starts_with(R"({"method":"sync")")) {
      ++syncs_;
      last_sync_bytes_ = lines_.bytes();
      changed_.notify_all();
    }
    return {};
  }
  void wait_sync() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return syncs_ > 0; });
  }
  std::size_t last_sync_bytes() const {
    std::lock_guard lock(mutex_);
    return last_sync_bytes_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  tuvel_bench::LineSizes lines_;
  std::size_t bytes_ = 0;
  std::size_t syncs_ = 0;
  std::size_t last_sync_bytes_ = 0;
};

// A fresh copy of the fixture, on the disk before it is used: the write-back of a copy of
// several hundred megabytes would otherwise run under the timed start and stretch its syncs.
fs::path data_folder(const std::string& name, std::int64_t pins) {
  const fs::path dir =
      tuvel_bench::imported_data_folder(fmt::format("core-data-{}-{}", name, pins), shape(pins));
  const int fd = ::open(lib::config::main_db_path(dir).c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return dir;
}

void BM_StartedToFirstSync(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path dir = data_folder("started", state.range(0));
    auto output = std::make_shared<SyncWatch>();
    {
      tuvel_bench::PipedCore core(output, dir);
      const auto start = Clock::now();
      core.start_and_connect();
      output->wait_sync();
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetLabel(fmt::format("first sync {} bytes", output->last_sync_bytes()));
  }
}
BENCHMARK(BM_StartedToFirstSync)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_MainDatabaseOpen(benchmark::State& state) {
  const fs::path dir = data_folder("open", state.range(0));
  const std::string file = lib::config::main_db_path(dir).string();
  for (auto _ : state) {
    auto db = lib::store::Database::open(file, true);
    if (!db) {
      state.SkipWithError(db.error().text().c_str());
      break;
    }
  }
}
BENCHMARK(BM_MainDatabaseOpen)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_FullStatePass(benchmark::State& state) {
  const fs::path dir = data_folder("pass", state.range(0));
  auto output = std::make_shared<SyncWatch>();
  tuvel_rpc::RawPeer peer(output);
  std::optional<lib::Library> library =
      lib::Library::create(peer.box_clone(), lib::Preferences(dir));
  lib::event_loop::EventLoop event_loop(peer.box_clone());
  tuvel_core::router::router::Router router(
      "library", std::make_unique<tuvel_core::library::LibraryRouting>());
  tuvel_core::Window window;
  lib::ClientState client_state;
  tuvel_core::IdleScheduler scheduler(event_loop,
                                      tuvel_core::token_value(tuvel_core::IdleToken::StateSync));
  tuvel_core::EventContext ctx{event_loop, nullptr, &*library,    router,
                               window,     nullptr, client_state, scheduler};
  for (auto _ : state) {
    router.routing().sync_state(ctx);
    tuvel_core::run_state_sync(ctx);
    while (peer.try_get_idle()) {
    }
  }
  state.SetLabel(fmt::format("sync line {} bytes", output->last_sync_bytes()));
  library.reset();
}
BENCHMARK(BM_FullStatePass)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
