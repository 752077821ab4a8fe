// The hash tree on a realistic library: a rebuild from the whole library (every synchronised pin,
// board and collection read 100 pins at a time, leaves written 200 at a time, then all 1024
// segments and the buckets above them), and one leaf update (the leaf written with its dirty mark,
// then the incremental recomputation up to the root).
//
//   build/release/bench/hashtree_bench [--fixture_pins=100000,1000000] [benchmark flags]
//
// Counters: leaves = leaves in the rebuilt tree.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "library/sync/hashtree/tree.h"
#include "library/sync/leaf_id.h"
#include "library/sync/synchronizer.h"
#include "helpers/library_fixture.h"

namespace {

namespace lib = tuvel_library;

struct Opened {
  std::filesystem::path sync_file;
  std::unique_ptr<lib::store::Database> db;
};

Opened open_library(std::int64_t pins, const std::string& name) {
  const tuvel_bench::LibraryFixture fx = tuvel_bench::library_fixture({.pins = pins});
  Opened out;
  const auto copy = fx.working_copy(name);
  out.db = std::make_unique<lib::store::Database>(
      tuvel_bench::detail::must(lib::store::Database::open(copy.string(), true), "open"));
  out.sync_file = copy.parent_path() / fmt::format("sync-{}-{}.db", pins, name);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(out.sync_file.string() + suffix);
  }
  return out;
}

std::int64_t leaf_count(const std::filesystem::path& sync_file) {
  lib::hashtree::tree::HashTree t(3, 32, sync_file.string());
  std::int64_t n = 0;
  for (std::uint32_t s = 0; s < t.segments(); ++s) {
    n += static_cast<std::int64_t>(
        t.store().load_segment_leaves(static_cast<std::int32_t>(s))->size());
  }
  return n;
}

void bm_rebuild(benchmark::State& state, std::int64_t pins) {
  Opened lib_ = open_library(pins, "hashtree-rebuild");
  lib::sync::Synchronizer sync(lib_.sync_file.string(), *lib_.db);
  for (auto _ : state) {
    if (auto r = sync.rebuild(); !r) state.SkipWithError(r.error().text().c_str());
  }
  state.counters["leaves"] = static_cast<double>(leaf_count(lib_.sync_file));
}

void bm_leaf_update(benchmark::State& state, std::int64_t pins) {
  Opened lib_ = open_library(pins, "hashtree-leaf");
  {
    lib::sync::Synchronizer sync(lib_.sync_file.string(), *lib_.db);
    if (auto r = sync.rebuild(); !r) state.SkipWithError(r.error().text().c_str());
  }
  lib::hashtree::tree::HashTree t(3, 32, lib_.sync_file.string());
  lib::hashtree::tree::HashTreeLeaf leaf{lib::sync::hash_id(lib::sync::LeafKind::Pin, 42), 0,
                                         *lib::models::Timestamp::from_unix(1'700'000'000),
                                         std::string(20, 'a')};
  char fill = 'a';
  for (auto _ : state) {
    leaf.hash.assign(20, fill = fill == 'a' ? 'b' : 'a');  // a new hash every time
    if (auto r = t.insert(lib::hashtree::tree::LeafItem(leaf)); !r) {
      state.SkipWithError(r.error().text().c_str());
    }
    if (auto r = t.update(); !r) state.SkipWithError(r.error().text().c_str());
  }
}

std::vector<std::int64_t> sizes_from(int& argc, char** argv) {
  std::vector<std::int64_t> sizes = {100'000, 1'000'000};
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("--fixture_pins=")) {
      argv[kept++] = argv[i];
      continue;
    }
    sizes.clear();
    std::string rest = arg.substr(15);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      sizes.push_back(std::stoll(rest.substr(0, comma)));
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
  }
  argc = kept;
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  for (const std::int64_t pins : sizes_from(argc, argv)) {
    const std::string n = pins % 1'000'000 == 0 ? fmt::format("{}M", pins / 1'000'000)
                                                : fmt::format("{}k", pins / 1000);
    benchmark::RegisterBenchmark(("rebuild/" + n).c_str(),
                                 [pins](benchmark::State& st) { bm_rebuild(st, pins); })
        ->Unit(benchmark::kSecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(("leaf_update/" + n).c_str(),
                                 [pins](benchmark::State& st) { bm_leaf_update(st, pins); })
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
