// The all-pins page on the timeline (stored layout mode "timeline") over an imported library of
// 100,000 and of 1,000,000 pins (the argument) spread over five years (60 months; window 1200 ×
// 800 with both panels and a scroll bar: content 661 wide, 736 high):
//
//   - BM_TimelineOpen: the page made and initialized as the router makes the first route's
//     (list information, the month sections read, anchors, zoom, the visible segments read,
//     placed and written) to its first "sync" line written;
//   - BM_TimelineScroll: view "scroll" notifications from the top to the bottom in steps of one
//     visible height, each timed from the notification's text through the page and the layout
//     to the "sync" line (counters: p50/p99/max per event in µs, events per pass, events over
//     2 ms in all passes, bytes per "sync" line sent, heap_mb: heap held by the page and the
//     library at the end of a full scroll, from before the page was made; mallinfo2).
//
//   build/release/bench/timeline_bench [benchmark flags]

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "core/library/layout/timeline.h"
#include "pins_page_core.h"

namespace {

using Core = tuvel_bench::PinsPageCore;
using tuvel_core::library::layout::timeline::TimelineLayout;

const TimelineLayout& timeline(Core::PinsPage& page) {
  return dynamic_cast<const TimelineLayout&>(page.layout());
}

void BM_TimelineOpen(benchmark::State& state) {
  Core core("timeline-open", state.range(0), "timeline");
  std::size_t bytes = 0;
  std::size_t sections = 0;
  for (auto _ : state) {
    auto page = core.open(&bytes);
    sections = timeline(*page).sections().size();
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
  state.counters["sections"] = static_cast<double>(sections);
  state.counters["sync_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TimelineOpen)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_TimelineScroll(benchmark::State& state) {
  Core core("timeline-scroll", state.range(0), "timeline");
  tuvel_bench::TimedEvents events;
  double heap_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t heap_before = mallinfo2().uordblks;
    auto page = core.open();
    state.ResumeTiming();
    const TimelineLayout& layout = timeline(*page);
    // The total changes as estimates give way to placed heights: the loop follows it.
    for (std::uint64_t y = 0; y + layout.view_height() <= layout.total_height();
         y += layout.view_height()) {
      events.deliver(core, *page, Core::scroll_line(y));
    }
    state.PauseTiming();
    heap_mb = static_cast<double>(mallinfo2().uordblks - heap_before) / 1e6;
    page.reset();
    state.ResumeTiming();
  }
  events.report(state);
  state.counters["heap_mb"] = heap_mb;
}
BENCHMARK(BM_TimelineScroll)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
