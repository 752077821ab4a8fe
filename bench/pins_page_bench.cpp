// The all-pins page on an imported library of 100,000 and of 1,000,000 pins (the argument; window
// 1200 × 800 with both panels and a scroll bar: three columns of 200 at the stored zoom 50, 736
// high):
//
//   - BM_ScrollToBottom: view "scroll" notifications from the top to the bottom in steps of one
//     viewport, each timed from the notification's text through the page and the layout to the
//     "sync" line written (counters: p50/p99/max per event in µs, events over 2 ms in all
//     iterations, bytes per "sync" line sent);
//   - BM_ZoomLoaded: a view "zoom" with all cells loaded, to the "sync" line (factors 55 and 50
//     in turn); counters bytes_per_cell and heap_mb: heap held by the page at the end of the full
//     scroll, per loaded cell and in all (mallinfo2);
//   - BM_SelectAll: "update_selection" select_all on the freshly opened page to the "sync" line
//     of the inspector, then a clear outside the timing;
//   - BM_KeywordSearch: a keyword typed into the page ("set_filters" with one keyword: a common
//     English word, a Chinese word, a rare one) to the "sync" line that carries its count, then
//     "clear_filters" outside the timing; p50/p99 over all the words and iterations.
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
  Core core("scroll", state.range(0));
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
BENCHMARK(BM_ScrollToBottom)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ZoomLoaded(benchmark::State& state) {
  Core core("zoom", state.range(0));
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
  state.counters["bytes_per_cell"] = static_cast<double>(heap_after - heap_before) /
                                     static_cast<double>(std::max<std::size_t>(cells, 1));
  state.counters["heap_mb"] = static_cast<double>(heap_after - heap_before) / 1e6;
  state.counters["sync_bytes"] = static_cast<double>(sent);
}
BENCHMARK(BM_ZoomLoaded)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

std::string selection_line(const char* op) {
  return fmt::format(
      R"({{"ns":"library","method":"update_selection","params":{{"op":"{}","ids":[]}}}})", op);
}

void BM_SelectAll(benchmark::State& state) {
  Core core("select", state.range(0));
  auto page = core.open();
  tuvel_bench::TimedEvents events;
  for (auto _ : state) {
    events.deliver(core, *page, selection_line("select_all"));
    state.PauseTiming();
    core.deliver(*page, selection_line("clear"));
    state.ResumeTiming();
  }
  events.report(state);
}
BENCHMARK(BM_SelectAll)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_KeywordSearch(benchmark::State& state) {
  Core core("search", state.range(0), "waterfall", Core::Search::Indexed);
  auto page = core.open();
  // "photo" is in about a third of the descriptions, "水彩" one of the Chinese words, "sketch"
  // in fewer.
  const char* const words[] = {"photo", "水彩", "sketch"};
  tuvel_bench::TimedEvents events;
  std::size_t found = 0;
  for (auto _ : state) {
    for (const char* word : words) {
      events.deliver(
          core, *page,
          fmt::format(
              R"({{"ns":"page","method":"set_filters","params":{{"filters":[{{"keyword":"{}"}}]}}}})",
              word));
      found = page->count();
      state.PauseTiming();
      core.deliver(*page, R"({"ns":"page","method":"clear_filters"})");
      state.ResumeTiming();
    }
  }
  events.report(state);
  state.counters["last_count"] = static_cast<double>(found);
}
BENCHMARK(BM_KeywordSearch)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
