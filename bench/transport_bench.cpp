// The HTTP transport against a local fake server: small GETs on one thread (which must reuse one
// connection), and a 100 MB download next to the curl program fetching the same URL.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>

#include "fakes/net/http_server.h"
#include "nuvolk/http_client/transport.h"

// The in-process benchmarks send requests through http_client and the third starts a child
// process, all against one server that server() builds on its first call. Its connection count
// therefore runs on from one benchmark to the next and is read as a difference. A failed request
// ends its benchmark with an error instead of a time.
extern char** environ;

namespace {

using tuvel_test::net::FakeHttpServer;
using tuvel_test::net::ReceivedRequest;
using tuvel_test::net::Reply;
using tuvel_test::net::ReplyStream;

constexpr std::size_t kDownloadSize = 100'000'000;

// Counts the body's bytes and drops them, so the time holds no storage cost, while the total still
// shows a body that was cut short.
class Discard final : public tuvel_nuvolk::http_client::Writer {
 public:
  std::expected<void, std::string> write(std::string_view chunk) override {
    bytes += chunk.size();
    return {};
  }
  std::size_t bytes = 0;
};

// Built once, even if first calls overlap, and never deleted, so its address stays good until the
// process ends.
FakeHttpServer& server() {
  static FakeHttpServer* s = [] {
    auto* server = new FakeHttpServer();
    server->route("GET", "/small", [](const ReceivedRequest&) {
      return Reply::json(200, R"({"pins":[],"count":0,"note":"a small reply of the service"})");
    });
    server->route("GET", "/big", [](const ReceivedRequest&) {
      Reply r;
      r.stream = [](ReplyStream& out) {
        if (!out.send("HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\n"
                      "content-length: " + std::to_string(kDownloadSize) + "\r\n\r\n")) {
          return;
        }
        const std::string chunk(1 << 16, 'x');
        // The last chunk is cut to match content-length: 100,000,000 is 1,525 chunks of 65,536
        // plus 57,600 bytes, so 1,526 sends.
        for (std::size_t sent = 0; sent < kDownloadSize; sent += chunk.size()) {
          const std::size_t n = std::min(chunk.size(), kDownloadSize - sent);
          if (!out.send(std::string_view(chunk).substr(0, n))) return;
        }
      };
      return r;
    });
    return server;
  }();
  return *s;
}

void BM_SmallGets(benchmark::State& state) {
  // Earlier connections are subtracted; with full reuse the counter is at most 1 for 1,000
  // requests.
  const std::size_t before = server().connections();
  for (auto _ : state) {
    auto response = tuvel_nuvolk::http_client::execute(
        *tuvel_nuvolk::http::Request::make("GET", server().url("/small")));
    if (!response || response->status != 200) {
      state.SkipWithError("request failed");
      return;
    }
    benchmark::DoNotOptimize(response->body.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["connections"] = static_cast<double>(server().connections() - before);
}
BENCHMARK(BM_SmallGets)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Download100MB(benchmark::State& state) {
  for (auto _ : state) {
    Discard sink;
    auto response = tuvel_nuvolk::http_client::execute_request(
        *tuvel_nuvolk::http::Request::make("GET", server().url("/big")), sink);
    if (!response || sink.bytes != kDownloadSize) {
      state.SkipWithError("download failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadSize));
}
BENCHMARK(BM_Download100MB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same URL through the curl program: `curl -s -o /dev/null <url>`.
void BM_Download100MBCurlProgram(benchmark::State& state) {
  const std::string url = server().url("/big");
  for (auto _ : state) {
    // posix_spawnp needs the closing nullptr and takes non-const pointers, hence the cast at the
    // call; url must live until then.
    const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("curl is not installed");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadSize));
}
// Real time is needed here: the transfer runs in the child, whose CPU time the calling thread's
// clock does not see.
BENCHMARK(BM_Download100MBCurlProgram)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
