// The running tuvel-core (the program, as the front end starts it) signed in to the fake service
// and its library imported, while the service's websocket pushes {"type":"sync"} and
// {"type":"sync_auth"} to it at a steady rate (the argument: pushes a second, half of each):
//
//   - BM_PushFlood/<rate>: the front end asks "get_config" every 20 ms over 10 s of pushes; the
//     time from writing each request to reading its answer, as p50_ms, p99_ms and max_ms; the
//     pushes written (pushed), the account fetches (GET /users/me) and the sync runs (GET
//     /hashtree/buckets) the flood caused, and the core's peak resident memory (peak_rss_mb).
//
//   build/release/bench/push_flood_bench [benchmark flags]
//
// The core runs with its thumbnails off (TUVEL_SKIP_THUMBS), on a library of 20 pins.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/child_process.h"
#include "fakes/front_end.h"
#include "fakes/service/fake_service.h"
#include "fakes/service/sync_server.h"
#include "fakes/service/ws_endpoint.h"

namespace {

namespace fs = std::filesystem;
namespace service = tuvel_test::service;
using Clock = std::chrono::steady_clock;

constexpr auto kFloodLength = std::chrono::seconds(10);
constexpr auto kAskEvery = std::chrono::milliseconds(20);

// Returns the first column of the first row as text. A missing file, a missing table, no row and a
// NULL value all give the same empty string, so a caller can poll with it while the database is
// still being set up. The read-only flag also means a query that comes too early does not create
// the file.
std::string flood_query(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // Another process writes this database, so a lock met here is waited on for up to 10 s before
    // the step fails with a busy error.
    sqlite3_busy_timeout(db, 10'000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    // The text from sqlite3_column_text belongs to the statement, so it is copied into `out`
    // before this. The statement must also go first, because sqlite3_close refuses to close a
    // connection that still has one open.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// The peak resident set of a process, in MiB.
double peak_rss_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel writes this line as a number in kB. stod skips the blanks after the six
    // characters of the label and stops at the unit, so 204800 kB becomes 200.
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The answers' arrival times by request id, read off the core's output on a thread of its own.
class AnswerReader {
 public:
  // The thread holds references to this object and to `front`, so `front` must outlive the reader.
  // Each read waits at most 100 ms, which bounds how long an idle thread takes to notice `stop_`.
  explicit AnswerReader(tuvel_test::FrontEnd& front)
      : thread_([this, &front] {
          while (!stop_) {
            auto line = front.read_line(std::chrono::milliseconds(100));
            if (!line) continue;
            // Taken before the line is parsed and the lock awaited, so neither adds to the
            // measured latency.
            const auto at = Clock::now();
            // Answers are {"id":N,"result":...}; notifications have no "id" at the top.
            if (!line->starts_with(R"({"id":)")) continue;
            // Six characters, `{"id":`, are skipped and stoull stops at the comma:
            // `{"id":100,"result":...` gives 100.
            const std::uint64_t id = std::stoull(line->substr(6));
            std::lock_guard lock(mutex_);
            answered_[id] = at;
          }
        }) {}
  ~AnswerReader() {
    stop_ = true;
    thread_.join();
  }
  AnswerReader(const AnswerReader&) = delete;
  AnswerReader& operator=(const AnswerReader&) = delete;

  std::optional<Clock::time_point> answered(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = answered_.find(id);
    if (it == answered_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::map<std::uint64_t, Clock::time_point> answered_;
  // Declared last because members are initialized in order of declaration: the thread starts using
  // the flag, the mutex and the map as soon as it is constructed.
  std::thread thread_;
};

// Polls every 20 ms. The limit is checked only between calls, so a slow `holds` can overrun it.
bool flood_wait(const std::function<bool()>& holds, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void BM_PushFlood(benchmark::State& state) {
  const auto rate = static_cast<std::size_t>(state.range(0));
  // Each iteration builds its own service, data folder and core. Locals are destroyed in reverse
  // order, so the reader's thread is joined before `front` goes away, on the early returns too.
  for (auto _ : state) {
    service::FakeService svc;
    const std::int64_t board = svc.add_board({.title = "Trips"});
    for (int i = 0; i < 20; ++i) svc.add_pin({.board_id = board, .raw_text = "pin " + std::to_string(i)});
    service::FakeSyncServer server(svc);
    tuvel_test::TempDir dir;
    tuvel_test::FrontEnd front(tuvel_test::ChildCommand{
        .program = TUVEL_CORE_BIN,
        .args = {"--path", (dir / "data").string(), "--log_dir", (dir / "logs").string()},
        .env = tuvel_test::clean_env({{"TUVEL_API_HOST", svc.host()},
                                      {"TUVEL_WS_HOST", svc.host()},
                                      {"TUVEL_SYNC_HOST", svc.host()},
                                      {"TUVEL_CLIENT_KEY", std::string(service::kClientKey)},
                                      {"TUVEL_CLIENT_SECRET", std::string(service::kClientSecret)},
                                      {"TUVEL_CURL_SSL_VERIFY_PEER", "0"},
                                      {"TUVEL_CURL_SSL_VERIFY_HOST", "0"},
                                      {"TUVEL_SKIP_THUMBS", ""}})});
    AnswerReader reader(front);
    front.send(R"({"ns":"client","method":"started"})");
    front.send(R"({"ns":"window","method":"connect","params":{"width":1200,"height":800,)"
               R"("navbar_height":64,"scrollbar_width":17}})");
    front.send(R"({"ns":"auth","method":"login","params":{"grant":{"type":"password",)"
               R"("username":"anna","password":")" +
               svc.account().password + R"("}}})");
    if (!svc.ws().wait_message("login", 1, std::chrono::seconds(60))) {
      state.SkipWithError("the core did not log in on the channel");
      return;
    }
    front.send(R"({"ns":"action","method":"initial_sync","params":{"id":1}})");
    const fs::path main_db = dir / "data" / "database" / "tuvel.db";
    // LIKE yields 1 or 0, and a status row not yet written yields an empty string, so only a
    // stored status containing "synced" ends the wait.
    if (!flood_wait([&] {
          return flood_query(main_db,
                             "SELECT v LIKE '%synced%' FROM kvs WHERE k = "
                             "'config.library.status'") == "1";
        },
                    std::chrono::seconds(120))) {
      state.SkipWithError("the import did not finish");
      return;
    }
    // Requests that trail the import within this second fall into the two baselines below and are
    // not counted as caused by the flood.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t accounts_before = svc.count("GET", "/users/me");
    const std::size_t syncs_before = svc.count("GET", "/hashtree/buckets");

    std::atomic<bool> flooding = true;
    std::atomic<std::size_t> pushed = 0;
    std::thread pusher([&] {
      const auto start = Clock::now();
      while (flooding) {
        // The number due follows from the time elapsed, not from the sleeps, so a late wake-up is
        // made good: at 5,000 a second, 10 ms after the start makes 50 due.
        const auto due = static_cast<std::size_t>(
            std::chrono::duration<double>(Clock::now() - start).count() * static_cast<double>(rate));
        // `flooding` is tested here as well, so a pusher that has fallen behind stops at once and
        // does not first work off its backlog.
        while (pushed < due && flooding) {
          svc.ws().push_logged_in(pushed % 2 == 0
                                      ? R"({"type":"sync"})"
                                      : R"({"type":"sync_auth","auth":{"access_token":"p",)"
                                        R"("refresh_token":"r","user_id":"42","urlname":"anna",)"
                                        R"("username":"Anna"}})");
          ++pushed;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });

    std::vector<std::pair<std::uint64_t, Clock::time_point>> asked;
    const auto flood_end = Clock::now() + kFloodLength;
    for (std::uint64_t id = 100; Clock::now() < flood_end; ++id) {
      // Stamped before the write, so time spent blocked in `send` counts. Requests do not wait for
      // earlier answers: a stall of one second delays about 50 of them, and each shows up in the
      // percentiles.
      asked.emplace_back(id, Clock::now());
      front.send(R"({"id":)" + std::to_string(id) + R"(,"method":"get_config"})");
      std::this_thread::sleep_for(kAskEvery);
    }
    flooding = false;
    pusher.join();
    // Every answer, however late.
    (void)flood_wait([&] { return reader.answered(asked.back().first).has_value(); },
                     std::chrono::seconds(300));
    std::vector<double> ms;
    for (const auto& [id, at] : asked) {
      const auto answered = reader.answered(id);
      // A request still unanswered counts with the time it has waited so far, so a lost answer
      // raises the figures and does not drop out of them.
      const auto took = answered ? *answered - at : Clock::now() - at;
      ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    std::sort(ms.begin(), ms.end());
    // Takes the sorted value at rank q × size: of 500 samples, 0.50 picks index 250. The min keeps
    // the index inside the vector.
    const auto pick = [&](double q) {
      return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    // Manual timing needs a time for each iteration. The fixed flood length keeps start-up and
    // import out of it, and the results are in the counters.
    state.SetIterationTime(std::chrono::duration<double>(kFloodLength).count());
    state.counters["p50_ms"] = pick(0.50);
    state.counters["p99_ms"] = pick(0.99);
    state.counters["max_ms"] = ms.back();
    state.counters["pushed"] = static_cast<double>(pushed.load());
    state.counters["account_fetches"] =
        static_cast<double>(svc.count("GET", "/users/me") - accounts_before);
    state.counters["sync_runs"] =
        static_cast<double>(svc.count("GET", "/hashtree/buckets") - syncs_before);
    // Read while the core still runs, since /proc no longer gives the memory lines of a process
    // that has exited.
    state.counters["peak_rss_mb"] = peak_rss_mb(front.pid());
    front.close_input();
    (void)front.wait(std::chrono::seconds(60));
  }
}
BENCHMARK(BM_PushFlood)->Arg(5'000)->Arg(20'000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
