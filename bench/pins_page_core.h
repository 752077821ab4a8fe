#pragma once

// The running core's parts around the all-pins page of an imported library (100,000 or 1,000,000
// pins, 2,000 boards, 20,000 tags), as a handler call sees them (window 1200 × 800 with both
// panels and a scroll bar of 17): the page opened as the router's first route would be, and
// notifications delivered as their lines arrive, through the page, to the "sync" line written.
// With `Search::Indexed` the data folder also gets the library's full-text index, rebuilt once
// per size by the rebuild job and kept under build/bench-fixtures.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/parse.h"
#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/idle_token.h"
#include "core/library/library_routing.h"
#include "core/library/pages/pins.h"
#include "core/router/router.h"
#include "core/rpc/event.h"
#include "core/window.h"
#include "helpers/library_fixture.h"
#include "library/config/config.h"
#include "library/config/data_dir.h"
#include "library/event_loop/event_loop.h"
#include "library/jobs/job_outcome.h"
#include "library/library.h"
#include "library/search/index_jobs.h"
#include "library/search/indexing.h"
#include "library/state/client_state.h"
#include "library/store/database.h"
#include "line_pieces.h"
#include "rpc/peer.h"

namespace tuvel_bench {

inline LibraryShape pins_page_shape(std::int64_t pins) {
  return LibraryShape{.pins = pins, .boards = 2'000, .tags = 20'000};
}

// The full-text index of the fixture of `shape`, made by the rebuild job once and cached.
inline std::filesystem::path cached_index(const LibraryShape& shape) {
  namespace fs = std::filesystem;
  constexpr int kVersion = 1;  // raise when the index's tables change
  const LibraryFixture fx = library_fixture(shape);
  const fs::path folder =
      fx.file.parent_path() / fmt::format("index-v{}-{}", kVersion, fx.file.stem().string());
  if (fs::exists(folder / "done")) return folder;
  fs::remove_all(folder);
  fmt::print(stderr, "Indexing the {}-pin library into {} ...\n", shape.pins, folder.string());
  {
    auto db = detail::must(tuvel_library::store::Database::open(fx.file.string(), true), "open");
    auto indexing = detail::must(tuvel_library::search::Indexing::open(folder), "index");
    const auto outcome =
        tuvel_library::search::index_jobs::index_rebuild(indexing, db, [](const auto&) {});
    if (!outcome ||
        *outcome != tuvel_library::jobs::JobOutcome{tuvel_library::jobs::JobOutcome::Done{}}) {
      throw std::runtime_error(outcome ? "the index rebuild did not finish"
                                       : "the index rebuild did not finish: " +
                                             outcome.error().debug());
    }
  }
  std::ofstream(folder / "done") << "1";
  return folder;
}

inline std::filesystem::path pins_page_folder(const std::string& name, const LibraryShape& shape,
                                              bool indexed) {
  namespace fs = std::filesystem;
  const fs::path index = indexed ? cached_index(shape) : fs::path();
  const fs::path dir = imported_data_folder(name, shape);
  if (indexed) {
    fs::copy(index, tuvel_library::config::index_path(dir), fs::copy_options::recursive);
    fs::remove(tuvel_library::config::index_path(dir) / "done");
  }
  return dir;
}

// Keeps the size of the last "sync" line written.
class SyncSizes final : public tuvel_rpc::Output {
 public:
  std::expected<void, std::string> write_all(std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (lines_.feed(data) && lines_.starts_with(R"({"method":"sync")")) last_ = lines_.bytes();
    return {};
  }
  std::size_t take() {
    std::lock_guard lock(mutex_);
    return std::exchange(last_, 0);
  }

 private:
  std::mutex mutex_;
  LineSizes lines_;
  std::size_t last_ = 0;
};

struct PinsPageCore {
  using PinsPage = tuvel_core::library::pages::pins::PinsPage;

  enum class Search { None, Indexed };

  // `layout_mode` is stored before any page is made ("waterfall" or "timeline").
  explicit PinsPageCore(const std::string& name, std::int64_t pins,
                        const std::string& layout_mode = "waterfall", Search search = Search::None)
      : library(tuvel_library::Library::create(
            peer.box_clone(), tuvel_library::Preferences(pins_page_folder(
                                  fmt::format("pins-page-{}-{}", name, pins), pins_page_shape(pins),
                                  search == Search::Indexed)))) {
    window.width = 1200;
    window.height = 800;
    window.scrollbar_width = 17;
    auto layout = library->config().get_layout();
    layout.mode = layout_mode;
    if (!library->config().save_layout(layout)) throw std::runtime_error("layout not stored");
  }
  ~PinsPageCore() { library.reset(); }

  tuvel_core::EventContext ctx() {
    return tuvel_core::EventContext{event_loop, nullptr, &*library,    router,
                                    window,     nullptr, client_state, scheduler};
  }
  // The state-sync turn when a change asked for it, as the main loop runs it; the bytes of its
  // "sync" line (0 when nothing changed and no line went out).
  std::size_t sync(tuvel_core::EventContext& context) {
    bool asked = false;
    while (peer.try_get_idle()) asked = true;
    if (!asked) return 0;
    tuvel_core::run_state_sync(context);
    return output->take();
  }
  // One notification as its line would arrive, through the page, to the "sync" line; its bytes.
  // A line that does not read as a notification is the benchmark's own fault: it ends the run
  // with the reason, never hands the page an event that is not there.
  std::size_t deliver(PinsPage& page, const std::string& line) {
    auto value = tuvel_base::json::parse(line);
    if (!value || value->if_object() == nullptr) {
      throw std::runtime_error("not a JSON object: " + line);
    }
    auto event = tuvel_core::rpc::Event::deserialize(std::move(*value->if_object()));
    if (!event) throw std::runtime_error(event.error().message() + ": " + line);
    auto context = ctx();
    page.handle_event(context, route, *event);
    return sync(context);
  }
  // The page made and initialized, its first "sync" line written; `first_sync` gets its bytes.
  std::unique_ptr<PinsPage> open(std::size_t* first_sync = nullptr) {
    auto context = ctx();
    auto page = std::make_unique<PinsPage>(context, route, std::nullopt);
    page->initialize(context, route);
    const std::size_t sent = sync(context);
    if (first_sync != nullptr) *first_sync = sent;
    return page;
  }
  static std::string scroll_line(std::uint64_t y) {
    return fmt::format(R"({{"ns":"view","method":"scroll","params":{{"view_id":1,"x":0,"y":{}}}}})",
                       y);
  }

  std::shared_ptr<SyncSizes> output = std::make_shared<SyncSizes>();
  tuvel_rpc::RawPeer peer{output};
  std::optional<tuvel_library::Library> library;
  tuvel_library::event_loop::EventLoop event_loop{peer.box_clone()};
  tuvel_core::router::router::Router router{
      "library", std::make_unique<tuvel_core::library::LibraryRouting>()};
  tuvel_core::Window window;
  tuvel_library::ClientState client_state;
  tuvel_core::IdleScheduler scheduler{event_loop,
                                      tuvel_core::token_value(tuvel_core::IdleToken::StateSync)};
  tuvel_core::router::route::Route route{
      1, tuvel_core::router::route::RouteMatch{tuvel_core::router::route::RouteMatch::PinsAll{}},
      false};
};

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

// Notifications timed one by one over all the iterations of a benchmark, each from its text
// through the page to the "sync" line written, and the bytes of every "sync" line sent.
struct TimedEvents {
  std::vector<double> micros;
  std::vector<double> bytes;

  void deliver(PinsPageCore& core, PinsPageCore::PinsPage& page, const std::string& line) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t sent = core.deliver(page, line);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (sent > 0) bytes.push_back(static_cast<double>(sent));
  }

  // Events and "sync" lines per iteration, p50/p99/max per event in µs, events over 2 ms in all
  // iterations, bytes per "sync" line.
  void report(benchmark::State& state) const {
    const auto runs = static_cast<double>(state.iterations());
    double total_bytes = 0;
    for (double b : bytes) total_bytes += b;
    state.counters["events"] = static_cast<double>(micros.size()) / runs;
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
    state.counters["over_2ms"] = static_cast<double>(
        std::count_if(micros.begin(), micros.end(), [](double us) { return us > 2000; }));
    state.counters["syncs"] = static_cast<double>(bytes.size()) / runs;
    state.counters["bytes_per_sync"] =
        bytes.empty() ? 0 : total_bytes / static_cast<double>(bytes.size());
  }
};

}  // namespace tuvel_bench
