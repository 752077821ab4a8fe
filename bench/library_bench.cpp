// Building the library on the start handshake: from the call to a library ready for use (its
// stores open, the event bus, the scheduler and the task runner started), on
// an imported library of 100,000 pins and on an empty data folder. The library is taken down
// outside the timing.
//
//   build/release/bench/library_bench [benchmark flags]
//
// The 100,000-pin runs open a data folder whose main database is a copy of the cached fixture,
// with the first-import marker, so the connection takes the imported settings (write-ahead log);
// the empty-folder runs create every store each time. The 100,000-pin library's
// index folder is empty (a new generation is made on the first run). The stores of later modules
// (file hashes, file server, websocket client) are not in these figures.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "library/config/data_dir.h"
#include "library/library.h"
#include "helpers/library_fixture.h"
#include "rpc/io.h"
#include "rpc/peer.h"

namespace {

namespace fs = std::filesystem;
namespace lib = tuvel_library;
using Clock = std::chrono::steady_clock;

// The front end's output goes nowhere.
class NoOutput final : public tuvel_rpc::Output {
 public:
  std::expected<void, std::string> write_all(std::string_view) override { return {}; }
};

// A data folder holding a copy of the fixture's database (or nothing for 0 pins).
fs::path data_folder(std::int64_t pins) {
  const fs::path dir = tuvel_bench::detail::fixture_dir() / fmt::format("library-data-{}", pins);
  fs::remove_all(dir);
  fs::create_directories(dir / "database");
  if (pins > 0) {
    const tuvel_bench::LibraryFixture fx = tuvel_bench::library_fixture({.pins = pins});
    fs::rename(fx.working_copy("library"), lib::config::main_db_path(dir));
    std::ofstream(dir / lib::config::kSyncedMarker) << "synced";
  }
  return dir;
}

void BM_LibraryCreate(benchmark::State& state) {
  const std::int64_t pins = state.range(0);
  fs::path dir = data_folder(pins);
  // The account key of the account holder goes with the benchmark's folders.
  ::setenv("XDG_CONFIG_HOME", (dir.parent_path() / "library-config").c_str(), 1);
  tuvel_rpc::RawPeer peer(std::make_shared<NoOutput>());
  for (auto _ : state) {
    if (pins == 0) dir = data_folder(0);  // every run makes the databases anew
    const auto start = Clock::now();
    std::optional<lib::Library> library =
        lib::Library::create(peer.box_clone(), lib::Preferences(dir));
    const auto ready = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(ready - start).count());
    library.reset();
  }
  state.SetLabel(pins > 0 ? "imported library" : "empty data folder");
}
BENCHMARK(BM_LibraryCreate)
    ->Arg(0)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
