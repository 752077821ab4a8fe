// A user action through the running core: 10,000 selected pins moved to another board, from the
// "action" message to
//
//   - the "sync" line with the action's last progress report (every pin moved in the library),
//   - the "sync" line whose "/boards" entry of the target shows all 10,000 pins (the change-log
//     job has processed the moves and published the board),
//
// with a real main loop and the real handler in this process, on a library whose change-log
// triggers are installed. Seconds and pins per second, one fresh library per iteration.
//
// Beneath it, the same moves straight through the library, no main loop: one `Library::move_pin`
// a pin (BM_LibraryMovesAlone), `Library::move_pins` of five pins at a time as the action's steps
// take them (BM_LibraryMovesInSteps), and the library's own bulk statement, all 10,000 pins in
// one transaction of `Database::update_pins_board` (BM_LibraryBulkStatement).
//
//   build/release/bench/actions_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "channel_lines.h"
#include "library/config/config.h"
#include "library/config/data_dir.h"
#include "library/config/library_status.h"
#include "library/config/preferences.h"
#include "library/library.h"
#include "library/store/connection.h"
#include "library/store/database.h"
#include "library/store/pin.h"
#include "library/store/pin_flags.h"
#include "line_pieces.h"
#include "rpc/peer.h"

namespace {

namespace fs = std::filesystem;
namespace lib = tuvel_library;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kPins = 10'000;

// Notes when the awaited "sync" lines are written.
class Watch final : public tuvel_rpc::Output {
 public:
  Watch(std::string action_done, std::string board_path, std::string board_full)
      : action_done_(std::move(action_done)),
        board_path_(std::move(board_path)),
        board_full_(std::move(board_full)) {}

  std::expected<void, std::string> write_all(std::string_view data) override {
    std::lock_guard lock(mutex_);
    lines_.feed(data, [&](std::string_view line) {
      if (!line.starts_with(R"({"method":"sync")")) return;
      if (armed_ && !action_at_ && line.find(action_done_) != line.npos) {
        action_at_ = Clock::now();
      }
      if (armed_ && !board_at_ && board_shown(line)) board_at_ = Clock::now();
      ++syncs_;
      changed_.notify_all();
    });
    return {};
  }
  // Lines from here on count: the first "sync" already lists the source board's 10,000 pins.
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  void wait_syncs(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return syncs_ >= n; });
  }
  // False when the board never showed the pins within the limit.
  bool wait_board(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return board_at_.has_value(); });
  }
  std::optional<Clock::time_point> action_at() const {
    std::lock_guard lock(mutex_);
    return action_at_;
  }
  std::optional<Clock::time_point> board_at() const {
    std::lock_guard lock(mutex_);
    return board_at_;
  }

 private:
  // The full count within the target's own entry, not in another board's entry on the same line.
  bool board_shown(std::string_view line) const {
    for (std::size_t at = line.find(board_path_); at != line.npos;
         at = line.find(board_path_, at + 1)) {
      const std::string_view entry = line.substr(at + board_path_.size());
      const std::size_t end = entry.find(R"("path":)");
      if (entry.substr(0, end).find(board_full_) != entry.npos) return true;
    }
    return false;
  }

  std::string action_done_;
  std::string board_path_;
  std::string board_full_;
  tuvel_bench::WholeLines lines_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t syncs_ = 0;
  bool armed_ = false;
  std::optional<Clock::time_point> action_at_;
  std::optional<Clock::time_point> board_at_;
};

class NoOutput final : public tuvel_rpc::Output {
 public:
  std::expected<void, std::string> write_all(std::string_view) override { return {}; }
};

struct Library {
  fs::path dir;
  std::int64_t target = 0;
};

// Two boards, all pins on the first, triggers in, marked imported.
Library make_library() {
  const fs::path dir = fs::temp_directory_path() / "tuvel-actions-bench";
  fs::remove_all(dir);
  fs::create_directories(dir / "database");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  auto db = lib::store::Database::open(lib::config::main_db_path(dir).string(), false, {});
  if (!db) throw std::runtime_error("database");
  auto source = db->create_board("Source", std::nullopt, 0, std::nullopt, std::nullopt,
                                 std::nullopt, 1, 0, std::nullopt);
  auto target = db->create_board("Target", std::nullopt, 0, std::nullopt, std::nullopt,
                                 std::nullopt, 2, 0, std::nullopt);
  if (!source || !target) throw std::runtime_error("boards");
  std::vector<lib::models::Pin> pins;
  for (std::int64_t id = 1; id <= kPins; ++id) {
    lib::models::Pin pin = lib::models::Pin::empty();
    pin.id = id;
    pin.board_id = source->id;
    pin.file_name = "p" + std::to_string(id) + ".jpg";
    // As an import that keeps the files in place leaves them: the file named, thumbnail and
    // colours made. Pins without these would each get a fetch job at start that fails beside
    // the timed moves.
    pin.file_url = (dir / "pictures" / pin.file_name).string();
    pin.status = lib::models::PinFlags::FETCH | lib::models::PinFlags::THUMB |
                 lib::models::PinFlags::COLOR;
    pins.push_back(std::move(pin));
  }
  if (!db->insert_pins(std::move(pins))) throw std::runtime_error("pins");
  const auto counted = db->with_conn([&](lib::store::Connection& c) {
    return c.batch("UPDATE boards SET pin_count = " + std::to_string(kPins) +
                   " WHERE id = " + std::to_string(source->id));
  });
  // The edits from here on go into the change log, as after a first import.
  if (!counted || !db->enable_triggers()) throw std::runtime_error("triggers");
  lib::config::Config config(*db, lib::Preferences(dir));
  if (!config.put_library_status(
          lib::config::LibraryStatus{lib::config::LibraryStatus::Synced{1}})) {
    throw std::runtime_error("status");
  }
  return Library{dir, target->id};
}

void BM_MoveSelectedPins(benchmark::State& state) {
  double to_action = 0;
  double to_board = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Library library = make_library();
    std::string ids;
    for (std::int64_t id = 1; id <= kPins; ++id) {
      ids += (id > 1 ? ",\"" : "\"") + std::to_string(id) + "\"";
    }
    const std::string message =
        R"({"ns":"action","method":"move_pin","params":{"id":1,"board_id":")" +
        std::to_string(library.target) + R"(","pin_ids":[)" + ids + "]}}";
    auto output = std::make_shared<Watch>(
        R"("path":"/actions/~i1","type":"merge","value":{"done?":true,"progress":{"done":10000,)",
        R"("path":"/boards/~s)" + std::to_string(library.target) + '"', R"("pin_count":10000)");
    bool failed = false;
    {
      tuvel_bench::PipedCore core(output, library.dir);
      core.start_and_connect();
      output->wait_syncs(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      state.ResumeTiming();

      output->arm();
      const auto start = Clock::now();
      core.send(message);
      const bool shown = output->wait_board(std::chrono::seconds(120));
      const auto action_at = output->action_at();
      if (!shown || !action_at) {
        // A skipped run may not pause its timer again.
        state.SkipWithError("the moved pins never showed");
        failed = true;
      } else {
        to_action += std::chrono::duration<double>(*action_at - start).count();
        const double board = std::chrono::duration<double>(*output->board_at() - start).count();
        to_board += board;
        state.SetIterationTime(board);
        state.PauseTiming();
      }
    }
    fs::remove_all(library.dir);
    if (failed) break;
    state.ResumeTiming();
  }
  // Means over the iterations.
  const double n = static_cast<double>(state.iterations());
  state.counters["action_s"] = to_action / n;
  state.counters["board_s"] = to_board / n;
  state.counters["pins_per_s"] = to_board > 0 ? static_cast<double>(kPins) * n / to_board : 0;
}
BENCHMARK(BM_MoveSelectedPins)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// The floor under the action: the same 10,000 moves as one loop of `Library::move_pin` on the
// same library (each its own transaction, each queuing the change-log job), no main loop.
void BM_LibraryMovesAlone(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Library library = make_library();
    auto peer = std::make_unique<tuvel_rpc::RawPeer>(std::make_shared<NoOutput>());
    std::optional<lib::Library> core =
        lib::Library::create(std::move(peer), lib::Preferences(library.dir));
    state.ResumeTiming();
    const auto start = Clock::now();
    for (std::int64_t id = 1; id <= kPins; ++id) {
      if (!core->move_pin(id, library.target)) state.SkipWithError("move failed");
    }
    const double run = std::chrono::duration<double>(Clock::now() - start).count();
    seconds += run;
    state.SetIterationTime(run);
    state.PauseTiming();
    core.reset();
    fs::remove_all(library.dir);
    state.ResumeTiming();
  }
  state.counters["pins_per_s"] =
      seconds > 0 ? static_cast<double>(kPins) * static_cast<double>(state.iterations()) / seconds
                  : 0;
}
BENCHMARK(BM_LibraryMovesAlone)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// The library of `make_library` opened as the core opens it, and the seconds `moves` takes on it.
template <class Moves>
void time_moves(benchmark::State& state, Moves moves) {
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Library library = make_library();
    auto peer = std::make_unique<tuvel_rpc::RawPeer>(std::make_shared<NoOutput>());
    std::optional<lib::Library> core =
        lib::Library::create(std::move(peer), lib::Preferences(library.dir));
    state.ResumeTiming();
    const auto start = Clock::now();
    if (!moves(*core, library.target)) state.SkipWithError("move failed");
    const double run = std::chrono::duration<double>(Clock::now() - start).count();
    seconds += run;
    state.SetIterationTime(run);
    state.PauseTiming();
    core.reset();
    fs::remove_all(library.dir);
    state.ResumeTiming();
  }
  state.counters["pins_per_s"] =
      seconds > 0 ? static_cast<double>(kPins) * static_cast<double>(state.iterations()) / seconds
                  : 0;
}

std::vector<std::int64_t> all_pins() {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= kPins; ++id) ids.push_back(id);
  return ids;
}

void BM_LibraryMovesInSteps(benchmark::State& state) {
  const std::vector<std::int64_t> ids = all_pins();
  time_moves(state, [&](lib::Library& core, std::int64_t target) {
    for (std::size_t at = 0; at < ids.size(); at += 5) {
      const auto step = std::span(ids).subspan(at, std::min<std::size_t>(5, ids.size() - at));
      for (const auto& moved : core.move_pins(step, target)) {
        if (!moved) return false;
      }
    }
    return true;
  });
}
BENCHMARK(BM_LibraryMovesInSteps)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

void BM_LibraryBulkStatement(benchmark::State& state) {
  const std::vector<std::int64_t> ids = all_pins();
  time_moves(state, [&](lib::Library& core, std::int64_t target) {
    return core.get_context().db().update_pins_board(ids, target).has_value();
  });
}
BENCHMARK(BM_LibraryBulkStatement)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
