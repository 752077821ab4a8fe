// The hash tree on a realistic library, each figure beside its floor, bare SHA-1 over the same
// bytes in the same number of digests, measured in the same run:
//
//   rebuild/N      a rebuild from the whole library (every synchronised pin, board and collection
//                  read 100 pins at a time, leaves written 200 at a time, then all 1024 segments
//                  and the buckets above them). Floor: one digest per leaf over its fields, then
//                  the segments over the leaf hashes and the buckets.
//   leaf_update/N  one leaf written with its dirty mark, then the incremental recomputation up to
//                  the root. Counters: write_us (the leaf's write, which waits for the disk),
//                  update_us (the recomputation). Floor: the segment over its leaf hashes and the
//                  two buckets above.
//   move/N         10,000 pins on the service moved to another board in one statement, then the
//                  hash-tree processing of the change-log rows the move made, through the path the
//                  library runs: the change-log job, each hash_tree_* task it stored run as the
//                  task runner runs it, and the update the sync job makes before comparing.
//                  Counters: log_s (the change-log job), tree_s (the tasks and the update, the
//                  figure of the move), update_s (its update), tasks (hash-tree tasks run).
//                  Floor: the moved pins' leaf digests, then every dirty segment and the buckets.
//
//   build/release/bench/hashtree_bench [--fixture_pins=100000,1000000] [benchmark flags]
//
// Counters: leaves = leaves in the rebuilt tree; floor_us or floor_s = the SHA-1 floor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "helpers/library_fixture.h"
#include "library/config/config.h"
#include "library/context/context_builder.h"
#include "library/dispatch/logs.h"
#include "library/jobs/scheduler.h"
#include "library/jobs/task_runner.h"
#include "library/store/database.h"
#include "library/sync/hashtree/tree.h"
#include "library/sync/leaf_id.h"
#include "library/sync/synchronizer.h"
#include "library/util/murmur3.h"
#include "library/util/sha1.h"

namespace {

namespace fs = std::filesystem;
namespace lib = tuvel_library;
using Clock = std::chrono::steady_clock;
using tuvel_bench::detail::must;

constexpr std::int64_t kMovedPins = 10'000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void remove_db(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

// A working copy of the library and a tree file beside it, both removed when done (a 1M-pin copy
// is more than a gigabyte).
struct Opened {
  Opened() = default;
  Opened(Opened&& o) noexcept
      : library(std::exchange(o.library, {})),
        sync_file(std::exchange(o.sync_file, {})),
        db(std::move(o.db)),
        keep_tree(o.keep_tree) {}
  ~Opened() {
    db.reset();
    if (!library.empty()) remove_db(library);
    if (!sync_file.empty() && !keep_tree) remove_db(sync_file);
  }
  fs::path library;
  fs::path sync_file;
  std::unique_ptr<lib::store::Database> db;
  bool keep_tree = false;
};

// The library of the pins pages and the running core: 2,000 boards, 20,000 tags in use.
tuvel_bench::LibraryShape shape(std::int64_t pins) {
  return tuvel_bench::LibraryShape{.pins = pins, .boards = 2'000, .tags = 20'000};
}

Opened open_library(std::int64_t pins, const std::string& name) {
  const tuvel_bench::LibraryFixture fx = tuvel_bench::library_fixture(shape(pins));
  Opened out;
  const auto copy = fx.working_copy(name);
  out.library = copy;
  out.db = std::make_unique<lib::store::Database>(
      must(lib::store::Database::open(copy.string(), true), "open"));
  out.sync_file = copy.parent_path() / fmt::format("sync-{}-{}.db", pins, name);
  remove_db(out.sync_file);
  return out;
}

std::int64_t count(const lib::store::Database& db, const std::string& sql) {
  auto n = db.with_conn([&](lib::store::Connection& c) {
    return c.query_first(lib::store::raw_sql(sql),
                         [](lib::store::Row& r) { return r.next<std::int64_t>(); });
  });
  return n && *n ? **n : -1;
}

void exec(const lib::store::Database& db, const std::string& sql) {
  must(db.with_conn([&](lib::store::Connection& c) -> std::expected<void, lib::error::Error> {
    if (auto r = c.batch(sql); !r) return std::unexpected(lib::error::Error(r.error()));
    return {};
  }),
       "exec");
}

// The leaf hashes of every segment, from the tree's own store.
std::vector<std::vector<std::string>> segment_hashes(const fs::path& sync_file) {
  lib::hashtree::tree::HashTree t(3, 32, sync_file.string());
  std::vector<std::vector<std::string>> out(t.segments());
  for (std::uint32_t s = 0; s < t.segments(); ++s) {
    auto leaves = must(t.store().load_segment_leaves(static_cast<std::int32_t>(s)), "segment");
    for (auto& leaf : leaves) out[s].push_back(std::move(leaf.hash));
  }
  return out;
}

std::int64_t leaf_count(const std::vector<std::vector<std::string>>& segments) {
  std::int64_t n = 0;
  for (const auto& s : segments) n += static_cast<std::int64_t>(s.size());
  return n;
}

// Bare SHA-1: each digest over `bytes` bytes, `digests` times; then each listed segment over its
// leaf hashes and `buckets` buckets of 32 node hashes.
double sha1_floor_s(std::int64_t digests, std::size_t bytes,
                    const std::vector<std::vector<std::string>>& segments,
                    const std::set<std::uint32_t>& which, int buckets) {
  lib::util::Sha1 digest;
  const std::string feed(bytes, 'x');
  const std::string bucket(32 * lib::util::kSha1Length, 'n');
  std::size_t sink = 0;
  const auto start = Clock::now();
  for (std::int64_t i = 0; i < digests; ++i) {
    digest.update(feed);
    sink += digest.finish()[0];
  }
  for (std::uint32_t s : which) {
    for (const std::string& h : segments[s]) digest.update(h);
    sink += digest.finish()[0];
  }
  for (int b = 0; b < buckets; ++b) {
    digest.update(bucket);
    sink += digest.finish()[0];
  }
  const double s = seconds_since(start);
  benchmark::DoNotOptimize(sink);
  return s;
}

// What one digest per synchronised pin of the list (all when empty) feeds: count and mean bytes.
std::pair<std::int64_t, std::size_t> pin_feeds(const lib::store::Database& db,
                                               const std::string& where) {
  const std::string filter = "remote_id IS NOT NULL AND is_local != 1" + where;
  const std::int64_t n = count(db, "SELECT count(*) FROM pins WHERE " + filter);
  const std::int64_t bytes = count(
      db,
      "SELECT total(coalesce(length(CAST(remote_board_id AS TEXT)), 0) + "
      "coalesce(length(CAST(link AS BLOB)), 0) + coalesce(length(CAST(raw_text AS BLOB)), 0) + "
      "coalesce(length(CAST(tags AS BLOB)), 0)) FROM pins WHERE " +
          filter);
  return {n, n > 0 ? static_cast<std::size_t>(bytes / n) : 0};
}

std::set<std::uint32_t> every_segment() {
  std::set<std::uint32_t> all;
  for (std::uint32_t s = 0; s < 1024; ++s) all.insert(s);
  return all;
}

// A tree rebuilt from the library of this size, made once per run and copied for each use; it
// lies beside the fixtures and is removed when the run ends.
fs::path built_tree(std::int64_t pins) {
  struct Built {
    fs::path file;
    ~Built() { remove_db(file); }
  };
  static std::map<std::int64_t, Built> built;
  if (auto it = built.find(pins); it != built.end()) return it->second.file;
  Opened lib_ = open_library(pins, "hashtree-built");
  {
    lib::sync::Synchronizer sync(lib_.sync_file.string(), *lib_.db);
    must(sync.rebuild(), "rebuild");
  }
  lib_.keep_tree = true;
  return built[pins].file = lib_.sync_file;
}

fs::path copy_of_built(std::int64_t pins, const fs::path& to) {
  remove_db(to);
  fs::copy_file(built_tree(pins), to);
  return to;
}

void bm_rebuild(benchmark::State& state, std::int64_t pins) {
  Opened lib_ = open_library(pins, "hashtree-rebuild");
  {
    lib::sync::Synchronizer sync(lib_.sync_file.string(), *lib_.db);
    for (auto _ : state) {
      if (auto r = sync.rebuild(); !r) state.SkipWithError(r.error().text().c_str());
    }
  }
  const auto segments = segment_hashes(lib_.sync_file);
  const auto [feeds, bytes] = pin_feeds(*lib_.db, "");
  // Boards and collections are a few thousand among the pins: counted as pins of mean size.
  const std::int64_t leaves = leaf_count(segments);
  state.counters["leaves"] = static_cast<double>(leaves);
  state.counters["floor_s"] = sha1_floor_s(leaves, bytes, segments, every_segment(), 33);
  (void)feeds;
}

void bm_leaf_update(benchmark::State& state, std::int64_t pins) {
  Opened lib_ = open_library(pins, "hashtree-leaf");
  copy_of_built(pins, lib_.sync_file);
  lib::hashtree::tree::HashTreeLeaf leaf{lib::sync::hash_id(lib::sync::LeafKind::Pin, 42), 0,
                                         *lib::models::Timestamp::from_unix(1'700'000'000),
                                         std::string(20, 'a')};
  double write_s = 0, update_s = 0;
  {
    lib::hashtree::tree::HashTree t(3, 32, lib_.sync_file.string());
    char fill = 'a';
    for (auto _ : state) {
      leaf.hash.assign(20, fill = fill == 'a' ? 'b' : 'a');  // a new hash every time
      const auto start = Clock::now();
      if (auto r = t.insert(lib::hashtree::tree::LeafItem(leaf)); !r) {
        state.SkipWithError(r.error().text().c_str());
      }
      const auto written = Clock::now();
      if (auto r = t.update(); !r) state.SkipWithError(r.error().text().c_str());
      write_s += std::chrono::duration<double>(written - start).count();
      update_s += seconds_since(written);
    }
  }
  // Wall time of the two halves: the leaf's durable write, and the recomputation up to the root.
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["write_us"] = write_s * 1e6 / n;
  state.counters["update_us"] = update_s * 1e6 / n;
  const auto segments = segment_hashes(lib_.sync_file);
  const std::uint32_t segment = lib::util::murmur3_32(leaf.id, 0) % 1024;
  constexpr int kRounds = 200;
  double floor_s = 0;
  for (int i = 0; i < kRounds; ++i) floor_s += sha1_floor_s(0, 0, segments, {segment}, 2);
  state.counters["segment_leaves"] = static_cast<double>(segments[segment].size());
  state.counters["floor_us"] = floor_s * 1e6 / kRounds;
}

void bm_move(benchmark::State& state, std::int64_t pins) {
  const tuvel_bench::LibraryFixture fx = tuvel_bench::library_fixture(shape(pins));
  Opened lib_ = open_library(pins, "hashtree-move");
  copy_of_built(pins, lib_.sync_file);
  const lib::store::Database& db = *lib_.db;
  must(db.use_imported_settings(), "settings");  // the running library's settings
  const std::int64_t from = fx.big_board();
  const std::int64_t to = fx.tail_board(0);
  std::vector<std::int64_t> moved;
  must(db.with_conn([&](lib::store::Connection& c) -> std::expected<void, lib::error::Error> {
    auto ids = c.query(lib::store::raw_sql(fmt::format(
                           "SELECT id FROM pins WHERE board_id = {} AND remote_id IS NOT NULL "
                           "AND is_local != 1 ORDER BY id LIMIT {}",
                           from, kMovedPins)),
                       [](lib::store::Row& r) { return r.next<std::int64_t>(); });
    if (!ids) return std::unexpected(lib::error::Error(ids.error()));
    moved = std::move(*ids);
    return {};
  }),
       "moved pins");
  if (static_cast<std::int64_t>(moved.size()) != kMovedPins) {
    state.SkipWithError("too few pins on the big board");
    return;
  }
  const lib::jobs::Scheduler scheduler(db);
  lib::config::Config config(db, lib::Preferences(lib_.sync_file.parent_path()));
  lib::sync::Synchronizer sync(lib_.sync_file.string(), db);
  lib::Context context =
      lib::ContextBuilder(false, config).db(db).scheduler(scheduler).synchronizer(sync).build();
  double log_s = 0, tree_s = 0, update_s = 0;
  std::int64_t tasks = 0;
  bool back = false;
  for (auto _ : state) {
    state.PauseTiming();
    exec(db, "DELETE FROM logs; DELETE FROM tasks;");
    while (scheduler.next_task(std::chrono::nanoseconds(0))) {
    }
    must(db.update_pins_board(moved, back ? from : to), "move");
    back = !back;
    state.ResumeTiming();
    const auto start = Clock::now();
    if (auto r = lib::jobs::logs::process_logs(context); !r) {
      state.SkipWithError(r.error().text().c_str());
    }
    log_s += seconds_since(start);
    state.PauseTiming();
    std::vector<std::int64_t> ids;
    must(db.with_conn([&](lib::store::Connection& c) -> std::expected<void, lib::error::Error> {
      auto r = c.query(
          lib::store::raw_sql("SELECT id FROM tasks WHERE name LIKE 'hash\\_tree\\_%' ESCAPE '\\' "
                              "ORDER BY id"),
          [](lib::store::Row& row) { return row.next<std::int64_t>(); });
      if (!r) return std::unexpected(lib::error::Error(r.error()));
      ids = std::move(*r);
      return {};
    }),
         "tree tasks");
    tasks += static_cast<std::int64_t>(ids.size());
    state.ResumeTiming();
    const auto tree_start = Clock::now();
    for (const std::int64_t id : ids) lib::jobs::run_task(context, id);
    const auto update_start = Clock::now();
    if (auto r = sync.update(); !r) state.SkipWithError(r.error().text().c_str());
    update_s += seconds_since(update_start);
    tree_s += seconds_since(tree_start);
  }
  const double n = static_cast<double>(state.iterations());
  if (count(db, "SELECT count(*) FROM tasks WHERE name LIKE 'hash_tree%'") != 0) {
    state.SkipWithError("hash-tree tasks left over");
  }
  state.counters["log_s"] = log_s / n;
  state.counters["tree_s"] = tree_s / n;
  state.counters["update_s"] = update_s / n;
  state.counters["tasks"] = static_cast<double>(tasks) / n;
  const auto segments = segment_hashes(lib_.sync_file);
  std::set<std::uint32_t> dirty;
  for (const std::int64_t id : moved) {
    const auto remote = count(db, fmt::format("SELECT remote_id FROM pins WHERE id = {}", id));
    dirty.insert(lib::util::murmur3_32(lib::sync::hash_id(lib::sync::LeafKind::Pin, remote), 0) %
                 1024);
  }
  std::set<std::uint32_t> buckets;
  for (std::uint32_t s : dirty) buckets.insert(s / 32);
  const auto [feeds, bytes] = pin_feeds(db, fmt::format(" AND board_id = {}", back ? to : from));
  (void)feeds;
  state.counters["floor_s"] =
      sha1_floor_s(kMovedPins, bytes, segments, dirty, static_cast<int>(buckets.size()) + 1);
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
    benchmark::RegisterBenchmark(("move/" + n).c_str(),
                                 [pins](benchmark::State& st) { bm_move(st, pins); })
        ->Unit(benchmark::kSecond)
        ->Iterations(2)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
