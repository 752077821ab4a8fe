#pragma once

// Timing of our call against the same work done bare on the SQLite C API: the two alternate call
// by call, each keeping its own samples, and the benchmark reports p50 and p99 of both in
// microseconds and ratio = ours p50 / bare p50.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tuvel_bench {

struct Samples {
  std::vector<double> us;
  double percentile(double p) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(us.size() - 1) + 0.5);
    return us[std::min(i, us.size() - 1)];
  }
};

template <class F>
double time_us(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

inline void report(benchmark::State& state, Samples& ours, Samples& bare) {
  const double ours50 = ours.percentile(0.5);
  const double bare50 = bare.percentile(0.5);
  state.counters["ours_p50_us"] = ours50;
  state.counters["ours_p99_us"] = ours.percentile(0.99);
  state.counters["bare_p50_us"] = bare50;
  state.counters["bare_p99_us"] = bare.percentile(0.99);
  state.counters["ratio"] = bare50 > 0 ? ours50 / bare50 : 0;
}

template <class Ours, class BareF>
void compare(benchmark::State& state, Ours&& ours, BareF&& bare) {
  Samples a, b;
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      a.us.push_back(time_us(ours));
      b.us.push_back(time_us(bare));
    } else {
      b.us.push_back(time_us(bare));
      a.us.push_back(time_us(ours));
    }
    ours_first = !ours_first;
  }
  report(state, a, b);
}

}  // namespace tuvel_bench
