// The API client against the fake service: 1,000 authorised GETs of one pin from 5 threads, each
// thread on its own copy of the client and its own connection (the first request of each makes
// it). Counters: requests per second over the whole run and the 99th percentile of one request.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/service/fake_service.h"
#include "nuvolk/client/client.h"
#include "nuvolk/http_client/local_transport.h"

namespace {

namespace fake = tuvel_test::service;
using Clock = std::chrono::steady_clock;

// Each thread sends 1000 / 5 = 200 requests. Keep the total divisible by the thread count: the
// rates below count kRequests per iteration, so a remainder would count requests that were never
// sent.
constexpr int kThreads = 5;
constexpr int kRequests = 1000;

// The `tls` flag goes to both the service and the client, so the two ends agree on the scheme.
void AuthorisedGets(benchmark::State& state, bool tls) {
  fake::FakeService service(fake::FakeService::Options{.tls = tls});
  const std::int64_t board = service.add_board(fake::Board{.title = "Bench"});
  const std::int64_t pin = service.add_pin(fake::Pin{.board_id = board, .raw_text = "a pin",
                                                     .tags = {"one", "two"}});
  const auto pair = service.issue_tokens();
  tuvel_nuvolk::testing::LocalTransport local;
  tuvel_nuvolk::client::ClientBuilder builder(service.host());
  builder.secure(tls)
      .token(tuvel_nuvolk::client::Token{pair.access_token, pair.refresh_token})
      .transport(local.get());
  const tuvel_nuvolk::client::Client client = builder.build();

  // Cleared at the start of each iteration, so the percentiles describe the last one, while the
  // rate counts them all.
  std::vector<double> latencies;
  std::mutex mutex;
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    latencies.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, copy = client] {
        // Samples gather in a vector of the thread's own and are merged under the lock once, so
        // waiting for the mutex never falls between two requests.
        std::vector<double> mine;
        for (int i = 0; i < kRequests / kThreads; ++i) {
          const auto start = Clock::now();
          auto reply = copy.get_pin(pin);
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          if (!reply) failed = true;
        }
        std::lock_guard lock(mutex);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
      });
    }
    for (std::thread& t : threads) t.join();
  }
  if (failed) {
    state.SkipWithError("a request failed");
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  state.SetItemsProcessed(state.iterations() * kRequests);
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kRequests),
                         benchmark::Counter::kIsRate);
  // With 1000 sorted samples the median is index 500 and the 99th percentile index 990, which
  // leaves nine slower requests above it.
  state.counters["p50_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
}

// The requests run on other threads while this one waits in `join`, so its CPU time would say
// little: real time is what the rate needs. One iteration is enough, as it already holds 1000
// requests.
BENCHMARK_CAPTURE(AuthorisedGets, https, true)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(AuthorisedGets, http, false)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
