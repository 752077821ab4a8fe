// The all-pins page on an imported library of 100,000 pins (window 1200 × 800 with both panels
// and a scroll bar: three columns of 200 at the stored zoom 50, 736 high):
//
//   - BM_ScrollToBottom: view "scroll" notifications from the top to the bottom in steps of one
//     viewport, each timed from the notification's text through the page and the layout to the
//     "sync" line written (counters: p50/p99/max per event in µs, bytes per "sync" line sent);
//   - BM_ZoomLoaded: a view "zoom" with all 100,000 cells loaded, to the "sync" line (factors 55
//     and 50 in turn); counter bytes_per_cell: heap held by the page per loaded cell.
//
//   build/release/bench/pins_page_bench [benchmark flags]

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json/parse.h"
#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/idle_token.h"
#include "core/library/layout/waterfall.h"
#include "core/library/library_routing.h"
#include "core/library/pages/pins.h"
#include "core/router/router.h"
#include "core/rpc/event.h"
#include "core/window.h"
#include "library/client_state.h"
#include "library/config/data_dir.h"
#include "library/event_loop/event_loop.h"
#include "library/library.h"
#include "library_fixture.h"
#include "rpc/peer.h"

namespace {

namespace fs = std::filesystem;
namespace lib = tuvel_library;
using Clock = std::chrono::steady_clock;
using tuvel_core::router::route::Route;
using tuvel_core::router::route::RouteMatch;

const tuvel_bench::LibraryShape kShape{.pins = 100'000, .boards = 2'000, .tags = 20'000};
constexpr std::uint64_t kViewport = 736;

// Keeps the size of the last "sync" line written.
class SyncSizes final : public tuvel_rpc::Output {
 public:
  std::expected<void, std::string> write_all(std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (data.starts_with(R"({"method":"sync")")) last_ = data.size();
    return {};
  }
  std::size_t take() {
    std::lock_guard lock(mutex_);
    return std::exchange(last_, 0);
  }

 private:
  std::mutex mutex_;
  std::size_t last_ = 0;
};

fs::path data_folder(const std::string& name) {
  const fs::path dir = tuvel_bench::detail::fixture_dir() / ("pins-page-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir / "database");
  const tuvel_bench::LibraryFixture fx = tuvel_bench::library_fixture(kShape);
  fs::rename(fx.working_copy(name), lib::config::main_db_path(dir));
  std::ofstream(dir / lib::config::kSyncedMarker) << "synced";
  ::setenv("XDG_CONFIG_HOME", (dir.parent_path() / "core-config").c_str(), 1);
  return dir;
}

// The running core's parts around one library, as a handler call sees them.
struct Core {
  explicit Core(const std::string& name)
      : library(lib::Library::create(peer.box_clone(), lib::Preferences(data_folder(name)))) {
    window.width = 1200;
    window.height = 800;
    window.scrollbar_width = 17;
  }
  ~Core() { library.reset(); }

  tuvel_core::EventContext ctx() {
    return tuvel_core::EventContext{event_loop, nullptr, &*library,    router,
                                    window,     nullptr, client_state, scheduler};
  }
  // One notification as its line would arrive, through the page, to the "sync" line; its bytes.
  std::size_t deliver(tuvel_core::library::pages::pins::PinsPage& page, const std::string& line) {
    auto value = tuvel_base::json::parse(line);
    auto event = tuvel_core::rpc::Event::deserialize(std::move(*value->if_object()));
    auto context = ctx();
    page.handle_event(context, route, *event);
    tuvel_core::run_state_sync(context);
    while (peer.try_get_idle()) {
    }
    return output->take();
  }
  std::unique_ptr<tuvel_core::library::pages::pins::PinsPage> open() {
    auto context = ctx();
    auto page =
        std::make_unique<tuvel_core::library::pages::pins::PinsPage>(context, route, std::nullopt);
    page->initialize(context, route);
    tuvel_core::run_state_sync(context);
    while (peer.try_get_idle()) {
    }
    output->take();
    return page;
  }
  static std::string scroll_line(std::uint64_t y) {
    return fmt::format(R"({{"ns":"view","method":"scroll","params":{{"view_id":1,"x":0,"y":{}}}}})",
                       y);
  }
  const tuvel_core::ui::waterfall::Waterfall& waterfall(
      tuvel_core::library::pages::pins::PinsPage& page) {
    return static_cast<tuvel_core::library::layout::waterfall::WaterfallLayout&>(page.layout())
        .waterfall();
  }

  std::shared_ptr<SyncSizes> output = std::make_shared<SyncSizes>();
  tuvel_rpc::RawPeer peer{output};
  std::optional<lib::Library> library;
  lib::event_loop::EventLoop event_loop{peer.box_clone()};
  tuvel_core::router::router::Router router{
      "library", std::make_unique<tuvel_core::library::LibraryRouting>()};
  tuvel_core::Window window;
  lib::ClientState client_state;
  tuvel_core::IdleScheduler scheduler{event_loop,
                                      tuvel_core::token_value(tuvel_core::IdleToken::StateSync)};
  Route route{1, RouteMatch{RouteMatch::PinsAll{}}, false};
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

void BM_ScrollToBottom(benchmark::State& state) {
  Core core("scroll");
  std::vector<double> micros;
  std::vector<double> bytes;
  std::size_t loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto page = core.open();
    state.ResumeTiming();
    for (std::uint64_t y = 0; y <= core.waterfall(*page).height; y += kViewport) {
      const std::string line = Core::scroll_line(y);
      const auto start = Clock::now();
      const std::size_t sent = core.deliver(*page, line);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (sent > 0) bytes.push_back(static_cast<double>(sent));
    }
    loaded = core.waterfall(*page).cells.size();
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
  double total_bytes = 0;
  for (double b : bytes) total_bytes += b;
  state.counters["events"] = static_cast<double>(micros.size()) / static_cast<double>(state.iterations());
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["max_us"] = percentile(micros, 1.0);
  state.counters["syncs"] = static_cast<double>(bytes.size()) / static_cast<double>(state.iterations());
  state.counters["bytes_per_sync"] = bytes.empty() ? 0 : total_bytes / static_cast<double>(bytes.size());
  state.counters["p99_bytes"] = percentile(bytes, 0.99);
  state.SetLabel(fmt::format("{} cells loaded", loaded));
}
BENCHMARK(BM_ScrollToBottom)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ZoomLoaded(benchmark::State& state) {
  Core core("zoom");
  const std::size_t heap_before = mallinfo2().uordblks;
  auto page = core.open();
  for (std::uint64_t y = 0; y <= core.waterfall(*page).height; y += kViewport) {
    core.deliver(*page, Core::scroll_line(y));
  }
  const std::size_t cells = core.waterfall(*page).cells.size();
  const std::size_t heap_after = mallinfo2().uordblks;
  // Back to the top, so that the boundary's cells are the first ones.
  core.deliver(*page, Core::scroll_line(0));
  bool wide = true;
  std::size_t sent = 0;
  for (auto _ : state) {
    const std::string line = fmt::format(
        R"({{"ns":"view","method":"zoom","params":{{"view_id":1,"factor":{}}}}})", wide ? 55 : 50);
    wide = !wide;
    sent = core.deliver(*page, line);
  }
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["bytes_per_cell"] =
      static_cast<double>(heap_after - heap_before) / static_cast<double>(std::max<std::size_t>(cells, 1));
  state.counters["sync_bytes"] = static_cast<double>(sent);
}
BENCHMARK(BM_ZoomLoaded)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
