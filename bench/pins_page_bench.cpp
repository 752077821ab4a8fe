// The all-pins page on an imported library of 100,000 pins (window 1200 × 800 with both panels
// and a scroll bar: three columns of 200 at the stored zoom 50, 736 high):
//
//   - BM_ScrollToBottom: view "scroll" notifications from the top to the bottom in steps of one
//     viewport, each timed from the notification's text through the page and the layout to the
//     "sync" line written (counters: p50/p99/max per event in µs, events over 2 ms in all
//     iterations, bytes per "sync" line sent);
//   - BM_ZoomLoaded: a view "zoom" with all 100,000 cells loaded, to the "sync" line (factors 55
//     and 50 in turn); counter bytes_per_cell: heap held by the page per loaded cell.
//
//   build/release/bench/pins_page_bench [benchmark flags]

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/library/layout/waterfall.h"
#include "pins_page_core.h"

namespace {

constexpr std::uint64_t kViewport = 736;

using Core = tuvel_bench::PinsPageCore;
using tuvel_bench::percentile;

const tuvel_core::ui::waterfall::Waterfall& waterfall(Core::PinsPage& page) {
  return static_cast<tuvel_core::library::layout::waterfall::WaterfallLayout&>(page.layout())
      .waterfall();
}

void BM_ScrollToBottom(benchmark::State& state) {
  Core core("scroll");
  tuvel_bench::TimedEvents events;
  std::size_t loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto page = core.open();
    state.ResumeTiming();
    for (std::uint64_t y = 0; y <= waterfall(*page).height; y += kViewport) {
      events.deliver(core, *page, Core::scroll_line(y));
    }
    loaded = waterfall(*page).cells.size();
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
  events.report(state);
  state.counters["p99_bytes"] = percentile(events.bytes, 0.99);
  state.SetLabel(fmt::format("{} cells loaded", loaded));
}
BENCHMARK(BM_ScrollToBottom)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ZoomLoaded(benchmark::State& state) {
  Core core("zoom");
  const std::size_t heap_before = mallinfo2().uordblks;
  auto page = core.open();
  for (std::uint64_t y = 0; y <= waterfall(*page).height; y += kViewport) {
    core.deliver(*page, Core::scroll_line(y));
  }
  const std::size_t cells = waterfall(*page).cells.size();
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
