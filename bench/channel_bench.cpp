// Throughput of the front-end channel (lines read, decoded and handled by the main loop) and the
// delay from a dispatch on another thread to its handling on the main loop.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/rpc/event.h"
#include "rpc/loop.h"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts and drops what the loop writes, so no real output is part of the figures.
class NullOutput final : public tuvel_rpc::Output {
 public:
  std::expected<void, std::string> write_all(std::string_view) override { return {}; }
};

// Reads real front-end notifications; counts them and, for dispatched ones, the delay.
struct CountingHandler {
  using Notification = tuvel_core::rpc::Event;
  struct Request {};

  // A line that doesn't decode becomes an error here and never reaches `handle_notification`, so
  // it shows up as a missing count.
  static std::expected<Notification, std::string> read_notification(tuvel_rpc::Value&& message) {
    auto event = Notification::deserialize(std::move(*message.if_object()));
    if (!event) return std::unexpected(event.error().message());
    return std::move(*event);
  }
  static std::expected<Request, std::string> read_request(tuvel_rpc::Value&&) {
    return std::unexpected(std::string("no requests"));
  }
  void handle_notification(tuvel_rpc::RpcCtx&, Notification) {
    // The default time point means that no dispatch is being timed. The throughput benchmark never
    // sets `sent_at`, so its lines skip this part.
    if (sent_at.load() != Clock::time_point()) {
      delay_total += Clock::now() - sent_at.load();
      sent_at = Clock::time_point();
    }
    // Must come last: the dispatching thread waits for this count and then stamps the next
    // `sent_at`. Clearing the stamp after the count could wipe out that new one.
    handled.fetch_add(1);
  }
  tuvel_rpc::Response handle_request(tuvel_rpc::RpcCtx&, Request) { return tuvel_rpc::Value(); }
  void idle(tuvel_rpc::RpcCtx&, std::uint64_t) {}

  std::atomic<std::int64_t> handled{0};
  std::atomic<Clock::time_point> sent_at{Clock::time_point()};
  // Not atomic: the main loop's thread adds to it, and it is read once that thread has been
  // joined.
  Clock::duration delay_total{};
};

constexpr std::string_view kLine =
    R"({"ns":"tracing","method":"config","params":{"enabled":false}})"
    "\n";

void BM_LoopLinesPerSecond(benchmark::State& state) {
  const int lines = 20000;
  std::string input;
  for (int i = 0; i < lines; ++i) input += kLine;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) state.SkipWithError("pipe");
    // The input is over a megabyte, more than a pipe usually holds, so writing it on the loop's
    // own thread would block before anything was read. Closing the write end afterwards gives the
    // loop its end of input.
    std::thread writer([&] {
      std::string_view rest = input;
      while (!rest.empty()) {
        ssize_t n = ::write(fds[1], rest.data(), rest.size());
        if (n <= 0) break;
        // A write to a pipe may take only part of the data, so the rest goes round again.
        rest.remove_prefix(static_cast<size_t>(n));
      }
      ::close(fds[1]);
    });
    tuvel_rpc::FdInput in(fds[0]);
    tuvel_rpc::RpcLoop loop(std::make_shared<NullOutput>());
    CountingHandler handler;
    auto ended = loop.mainloop(in, handler);
    writer.join();
    ::close(fds[0]);
    // Every line must have been handled, or the rate would count work that was not done.
    if (!ended || handler.handled != lines) state.SkipWithError("lines lost");
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_LoopLinesPerSecond)->Unit(benchmark::kMillisecond);

void BM_DispatchToHandlingDelay(benchmark::State& state) {
  int fds[2];
  if (::pipe(fds) != 0) state.SkipWithError("pipe");
  tuvel_rpc::FdInput in(fds[0]);
  tuvel_rpc::RpcLoop loop(std::make_shared<NullOutput>());
  CountingHandler handler;
  std::thread main_loop([&] { (void)loop.mainloop(in, handler); });
  auto peer = loop.get_raw_peer();
  tuvel_rpc::Object params;
  params.emplace_back("enabled", false);
  std::int64_t rounds = 0;
  for (auto _ : state) {
    // The count is taken before the dispatch. Taken after it, it could already include this
    // notification, and the wait below would never end.
    std::int64_t before = handler.handled.load();
    handler.sent_at = Clock::now();
    peer.dispatch("tracing", "config", tuvel_rpc::Value(params));
    while (handler.handled.load() == before) std::this_thread::yield();
    ++rounds;
  }
  ::close(fds[1]);
  // The closed write end ends the loop. The join must come before `delay_total` is read.
  main_loop.join();
  ::close(fds[0]);
  // The mean covers only the way from the stamp to the handler. The benchmark's own time per
  // iteration also includes this thread noticing the new count.
  state.counters["mean_delay_us"] =
      std::chrono::duration<double, std::micro>(handler.delay_total).count() / static_cast<double>(rounds);
}
BENCHMARK(BM_DispatchToHandlingDelay)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
