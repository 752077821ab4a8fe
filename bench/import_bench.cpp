// Importing local photos: 1,000 JPEGs of 12 megapixels (4000 × 3000) become pins.
//
//   - BM_import: the create_pin job, then the thumbnail job a pin's fetch asks for (none where
//     the import made the thumbnail), on 1 and on 8 threads: masters, content keys, types, sizes
//     and 480-pixel thumbnails;
//   - BM_ImportAction: the "create_pin" action of a folder through a running core (its main loop
//     and its task runner; three tasks in flight, as the action keeps them), from the action
//     message to the "sync" line of its last progress report: every pin in the library;
//   - floors of the same files in the same run: `cp` copying them into one folder, and
//     `vipsthumbnail` making their 480-pixel thumbnails (on one thread, and on all of them);
//   - the content key of the file-hash store (SHA-1 of the whole file) in MB/s, beside
//     `sha1sum` on the same file.
//
//   build/release/bench/import_bench [--photos=N] [benchmark flags]
//
// The photos are one made picture (gradients, edges, sensor-like noise, quality 90) with a
// different trailer after its end marker each, so every file has its own content; they are made
// once per run, in the system's temporary folder, and removed at the end. Each iteration imports
// into a fresh library. items_per_second is pins (or files) per second; cpu_ms_a_pin is the
// process's CPU time (all threads) a pin, which the machine's load changes far less.
// vipsthumbnail comes from libvips-tools, which scripts/bench installs when missing; without it
// that floor is skipped.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera_photo.h"
#include "channel_lines.h"
#include "library/config/config.h"
#include "library/config/data_dir.h"
#include "library/config/library_status.h"
#include "library/context/context_builder.h"
#include "library/dispatch/media/context_env.h"
#include "library/dispatch/media/create_pin.h"
#include "library/media/file_hasher/file_hasher.h"
#include "library/media/thumbs/thumb_store.h"
#include "library/store/database.h"
#include "line_pieces.h"
#include "processes.h"
#include "rpc/peer.h"

namespace {

namespace fs = std::filesystem;
using namespace tuvel_library;

int& photo_count() {
  static int n = 1000;
  return n;
}

fs::path work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tuvel-import-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

const std::vector<fs::path>& photos() {
  static const std::vector<fs::path> paths = [] {
    const std::vector<std::uint8_t> photo = tuvel_bench::camera_photo(11, 4.0f, 90);
    std::vector<fs::path> out;
    fs::create_directories(work_dir() / "photos");
    for (int i = 0; i < photo_count(); ++i) {
      out.push_back(work_dir() / "photos" / ("IMG_" + std::to_string(1000 + i) + ".jpg"));
      FILE* f = std::fopen(out.back().c_str(), "wb");
      std::fwrite(photo.data(), 1, photo.size(), f);
      std::fprintf(f, "trailer %d", i);  // after the end marker: the picture is the same
      std::fclose(f);
    }
    std::printf("photos: %d of %zu bytes\n", photo_count(), photo.size());
    return out;
  }();
  return paths;
}

std::uint64_t bytes_of(const std::vector<fs::path>& files) {
  std::uint64_t n = 0;
  for (const auto& f : files) n += fs::file_size(f);
  return n;
}

// The CPU time of the whole process (every thread) so far, in seconds: the work of a timed part
// whatever the machine's load.
double process_cpu_seconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Runs `body(i)` for every index on `threads` threads.
template <class Body>
void on_threads(unsigned threads, std::size_t count, Body body) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) body(i);
    });
  }
  for (auto& t : pool) t.join();
}

// cpu_ms_a_pin: the process's CPU time over the timed parts, in milliseconds a pin.
void set_cpu_per_pin(benchmark::State& state, double cpu_seconds, std::size_t pins) {
  state.counters["cpu_ms_a_pin"] =
      cpu_seconds * 1e3 / static_cast<double>(state.iterations() * pins);
}

void BM_import(benchmark::State& state) {
  const auto& files = photos();
  const auto threads = static_cast<unsigned>(state.range(0));
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path library = work_dir() / "library";
    fs::remove_all(library);
    auto db = store::Database::open((library / "database" / "tuvel.db").string(), true,
                                    {.key_dir = library / "config"});
    auto thumbs = thumbs::ThumbStore::open((library / "database" / "thumbs.db").string());
    auto hasher = file_hasher::FileHasher::open((library / "database" / "hash.db").string());
    if (!db || !thumbs || !hasher) {
      state.SkipWithError("the library did not open");
      return;
    }
    config::Config config(*db, Preferences(library));
    const Context context = ContextBuilder(false, config)
                                .db(*db)
                                .scheduler(jobs::Scheduler(*db))
                                .thumb_store(*thumbs)
                                .file_hasher(*hasher)
                                .build();
    std::atomic<int> failed{0};
    state.ResumeTiming();
    const double cpu_start = process_cpu_seconds();
    on_threads(threads, files.size(), [&](std::size_t i) {
      Context job = context;
      auto made = jobs::create_pin::create_pin(
          job, models::CreatePinData::from_path(files[i].string(), std::nullopt));
      if (!made || !std::holds_alternative<jobs::JobOutcome::Done>(made->value)) ++failed;
    });
    auto pins = db->get_pins(static_cast<std::int64_t>(files.size()) + 1, std::nullopt, false);
    // As a pin's fetch asks: only for a pin whose thumbnail the import did not make.
    on_threads(threads, pins ? pins->size() : 0, [&](std::size_t i) {
      if ((*pins)[i].status.contains(models::PinFlags::THUMB)) return;
      Context job = context;
      auto thumb = jobs::media::make_thumbnail(job, (*pins)[i].id);
      if (!thumb) ++failed;
    });
    state.PauseTiming();
    cpu += process_cpu_seconds() - cpu_start;
    if (failed > 0 || !pins || pins->size() != files.size()) {
      state.SkipWithError("some pins were not made");
      return;
    }
    state.ResumeTiming();
  }
  fs::remove_all(work_dir() / "library");  // the disk holds one set of copies at a time
  set_cpu_per_pin(state, cpu, files.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(files)));
}

void BM_cp(benchmark::State& state) {
  const auto& files = photos();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path out = work_dir() / "copies";
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> args = {"cp"};
    for (const auto& f : files) args.push_back(f.string());
    args.push_back(out.string());
    state.ResumeTiming();
    if (tuvel_bench::run(args) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
  }
  fs::remove_all(work_dir() / "copies");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(files)));
}

// Notes when a "sync" line holding `awaited` is written.
class Watch final : public tuvel_rpc::Output {
 public:
  explicit Watch(std::string awaited) : awaited_(std::move(awaited)) {}

  std::expected<void, std::string> write_all(std::string_view data) override {
    std::lock_guard lock(mutex_);
    lines_.feed(data, [&](std::string_view line) {
      if (!line.starts_with(R"({"method":"sync")")) return;
      ++syncs_;
      if (!at_ && line.find(awaited_) != line.npos) at_ = std::chrono::steady_clock::now();
      changed_.notify_all();
    });
    return {};
  }
  void wait_syncs(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return syncs_ >= n; });
  }
  std::optional<std::chrono::steady_clock::time_point> wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return at_.has_value(); });
    return at_;
  }

 private:
  std::string awaited_;
  tuvel_bench::WholeLines lines_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t syncs_ = 0;
  std::optional<std::chrono::steady_clock::time_point> at_;
};

// A library as a first import leaves it (triggers in, marked imported), with no pins.
fs::path fresh_core_library() {
  const fs::path dir = work_dir() / "core";
  fs::remove_all(dir);
  fs::create_directories(dir / "database");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  auto db = store::Database::open(config::main_db_path(dir).string(), false, {});
  if (!db || !db->enable_triggers()) throw std::runtime_error("database");
  config::Config config(*db, Preferences(dir));
  if (!config.put_library_status(config::LibraryStatus{config::LibraryStatus::Synced{1}})) {
    throw std::runtime_error("status");
  }
  return dir;
}

void BM_ImportAction(benchmark::State& state) {
  const auto& files = photos();
  const std::string total = std::to_string(files.size());
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = fresh_core_library();
    auto output = std::make_shared<Watch>(R"("path":"/actions/~i1","type":"merge","value":{)"
                                          R"("done?":true,"progress":{"done":)" +
                                          total + R"(,"total":)" + total);
    {
      tuvel_bench::PipedCore core(output, dir);
      core.start_and_connect();
      output->wait_syncs(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      state.ResumeTiming();
      const double cpu_start = process_cpu_seconds();
      const auto start = std::chrono::steady_clock::now();
      core.send(R"({"ns":"action","method":"create_pin","params":{"id":1,"recursive":false,)"
                R"("create_board_in":null,"paths":[{"path":")" +
                (work_dir() / "photos").string() + R"("}]}})");
      const auto done = output->wait(std::chrono::seconds(600));
      cpu += process_cpu_seconds() - cpu_start;
      if (!done) {
        state.SkipWithError("the import never ended");
      } else {
        state.SetIterationTime(std::chrono::duration<double>(*done - start).count());
      }
      state.PauseTiming();
    }
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  set_cpu_per_pin(state, cpu, files.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(files)));
}

// vipsthumbnail of every photo to 480 pixels wide, in one process; VIPS_CONCURRENCY 1 for one
// thread, else its own choice (all cores).
void BM_vipsthumbnail(benchmark::State& state) {
  const auto& files = photos();
  const bool one_thread = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path out = work_dir() / "thumbs";
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> args = {"vipsthumbnail", "--size", "480x", "-o",
                                     (out / "%s.jpg[Q=75]").string()};
    for (const auto& f : files) args.push_back(f.string());
    if (one_thread) {
      ::setenv("VIPS_CONCURRENCY", "1", 1);
    } else {
      ::unsetenv("VIPS_CONCURRENCY");
    }
    state.ResumeTiming();
    if (tuvel_bench::run(args) != 0) {
      state.SkipWithError("vipsthumbnail failed (is libvips-tools installed?)");
      return;
    }
  }
  ::unsetenv("VIPS_CONCURRENCY");
  fs::remove_all(work_dir() / "thumbs");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(files)));
}

void BM_content_key(benchmark::State& state) {
  const fs::path& file = photos().front();
  for (auto _ : state) {
    auto key = file_hasher::content_key(file);
    if (!key) {
      state.SkipWithError("hashing failed");
      return;
    }
    benchmark::DoNotOptimize(key->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

void BM_sha1sum(benchmark::State& state) {
  const fs::path& file = photos().front();
  for (auto _ : state) {
    if (tuvel_bench::run({"sha1sum", file.string()}) != 0) {
      state.SkipWithError("sha1sum failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

}  // namespace

BENCHMARK(BM_import)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ImportAction)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_cp)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_vipsthumbnail)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_content_key)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--photos=", 0) == 0) {
      photo_count() = std::max(1, std::stoi(arg.substr(9)));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}
