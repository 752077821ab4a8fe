// The timeline layout of the all-pins list on an imported library of 100,000 pins over five
// years, in-process with the real library, state and state-sync turn:
//
//   - BM_TimelineOpen: the layout made, its month sections read and its first state pass
//     (anchors, zoom, the visible segments read, placed and written) until the "sync" line
//     is written;
//   - BM_TimelineScroll: one pass from the top to the bottom in steps of one visible height,
//     each step a scroll event of the layout and the "sync" line it causes; the counters give
//     the p50, p99 and largest time of one step and the bytes a step writes on average.
//
//   build/release/bench/timeline_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/idle_token.h"
#include "core/library/layout/timeline.h"
#include "core/library/library_routing.h"
#include "core/router/router.h"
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
using tuvel_core::library::layout::timeline::TimelineLayout;

const tuvel_bench::LibraryShape kShape{.pins = 100'000, .boards = 2'000, .tags = 20'000};

// Counts the bytes of the "sync" lines written.
class SyncBytes final : public tuvel_rpc::Output {
 public:
  std::expected<void, std::string> write_all(std::string_view data) override {
    if (data.starts_with(R"({"method":"sync")")) bytes += data.size();
    return {};
  }
  std::size_t bytes = 0;
};

// The running core's parts over a copy of the fixture.
struct Core {
  explicit Core(const std::string& name)
      : dir(data_folder(name)),
        output(std::make_shared<SyncBytes>()),
        peer(output),
        library(lib::Library::create(peer.box_clone(), lib::Preferences(dir))),
        event_loop(peer.box_clone()),
        router("library", std::make_unique<tuvel_core::library::LibraryRouting>()),
        scheduler(event_loop, tuvel_core::token_value(tuvel_core::IdleToken::StateSync)) {
    window.width = 1440;
    window.height = 900;
    window.scrollbar_width = 17;
  }
  ~Core() { library.reset(); }

  static fs::path data_folder(const std::string& name) {
    const fs::path folder = tuvel_bench::detail::fixture_dir() / ("timeline-data-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder / "database");
    const tuvel_bench::LibraryFixture fx = tuvel_bench::library_fixture(kShape);
    fs::rename(fx.working_copy(name), lib::config::main_db_path(folder));
    ::setenv("XDG_CONFIG_HOME", (folder.parent_path() / "timeline-config").c_str(), 1);
    return folder;
  }

  tuvel_core::EventContext ctx() {
    return tuvel_core::EventContext{event_loop, nullptr, &*library,    router,
                                    window,     nullptr, client_state, scheduler};
  }
  // The state-sync turn: the recorded changes as one "sync" line.
  void sync(tuvel_core::EventContext& c) {
    tuvel_core::run_state_sync(c);
    while (peer.try_get_idle()) {
    }
  }

  fs::path dir;
  std::shared_ptr<SyncBytes> output;
  tuvel_rpc::RawPeer peer;
  std::optional<lib::Library> library;
  lib::event_loop::EventLoop event_loop;
  tuvel_core::router::router::Router router;
  tuvel_core::Window window;
  lib::ClientState client_state;
  tuvel_core::IdleScheduler scheduler;
};

const tuvel_core::router::route::Route kRoute{
    1, tuvel_core::router::route::RouteMatch{tuvel_core::router::route::RouteMatch::PinsAll{}},
    false};

void BM_TimelineOpen(benchmark::State& state) {
  Core core("open");
  for (auto _ : state) {
    auto c = core.ctx();
    core.output->bytes = 0;
    const auto start = Clock::now();
    TimelineLayout timeline(c, {});
    timeline.load(c, kRoute);
    timeline.sync_state(c, kRoute);
    core.sync(c);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["sections"] = static_cast<double>(timeline.sections().size());
    state.counters["sync_bytes"] = static_cast<double>(core.output->bytes);
  }
}
BENCHMARK(BM_TimelineOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TimelineScroll(benchmark::State& state) {
  Core core("scroll");
  std::vector<double> steps;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto c = core.ctx();
    TimelineLayout timeline(c, {});
    timeline.load(c, kRoute);
    timeline.sync_state(c, kRoute);
    core.sync(c);
    core.output->bytes = 0;
    state.ResumeTiming();
    // The total grows and shrinks as estimates give way to placed heights: follow it.
    for (std::uint64_t y = timeline.view_height();
         y + timeline.view_height() <= timeline.total_height(); y += timeline.view_height()) {
      const auto start = Clock::now();
      timeline.scroll(c, kRoute, 0, y);
      core.sync(c);
      steps.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    bytes += core.output->bytes;
  }
  std::sort(steps.begin(), steps.end());
  auto at = [&](double q) {
    return steps.empty() ? 0.0 : steps[static_cast<std::size_t>(q * (steps.size() - 1))];
  };
  state.counters["steps"] = static_cast<double>(steps.size()) / state.iterations();
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = steps.empty() ? 0.0 : steps.back();
  state.counters["bytes_per_step"] =
      steps.empty() ? 0.0 : static_cast<double>(bytes) / static_cast<double>(steps.size());
}
BENCHMARK(BM_TimelineScroll)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
