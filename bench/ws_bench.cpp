// The websocket channel on loopback, against the fake sync server's endpoint, beside the client a
// user would pick instead (python3-websockets, bench/ws_peer.py) on the same endpoint:
//
//   - BM_ServerToCore/{ws,wss}: small messages ({"type":"sync"}) the endpoint writes, counted at
//     the peer's dispatch (ours) and at the python client's recv; the two alternate run by run;
//   - BM_CoreToServer/{ws,wss}: small messages sent until the endpoint has read them all;
//   - BM_Connect/<way>: `connect` to the "connected" report, direct (ws, wss), through an HTTP
//     proxy and SOCKS5; beside the direct ones, python's time from its connect call to the open
//     channel;
//   - BM_DropToLogin: the endpoint drops the channel; from the drop to the login on the next
//     channel when the reconnect follows "disconnected" at once. The routing waits
//     reconnect_delay(0) before it reconnects: shown apart, not in the time;
//   - BM_IdleCpu: the CPU time (getrusage) of this process and of the python client over one
//     quiet period with both channels up, and the frames each sent meanwhile.
//
//   scripts/bench ws_bench [-- benchmark flags]
//
// The TLS channels check no certificate (the endpoint's is made up), on both sides.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/library/library_routing.h"
#include "fakes/dispatch_peer.h"
#include "fakes/net/proxies.h"
#include "fakes/service/ws_endpoint.h"
#include "library/sync/ws/client.h"

// Each benchmark makes its own endpoint and connects our client to it through Ours, whose Reports
// turns the client's notifications into counts that the benchmark can wait for. Where the python
// client takes part, PythonPeer drives it over two pipes, and it connects after ours, so that the
// endpoint's connection numbers tell the two apart. In the paired runs only our time is given to
// the benchmark library; python's goes into counters. A wait that runs out ends the benchmark with
// an error.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tuvel_library::ws::client::Client;
using tuvel_library::ws::client::Credentials;
using tuvel_library::ws::client::Message;
using tuvel_library::ws::client::Options;
using tuvel_nuvolk::proxy::Proxy;
using tuvel_test::net::FakeProxy;
using tuvel_test::service::WsEndpoint;

// Has to be a multiple of kBatch: 20,000 / 1,000 gives 20 writes. With 20,500 the send loops would
// make 21 writes, 500 messages more than the receivers wait for.
constexpr std::size_t kMessages = 20'000;
constexpr std::size_t kBatch = 1'000;  // frames per write of the endpoint
const std::string kServerMessage = R"({"type":"sync"})";
const std::string kCoreMessage = R"({"type":"resume_sync"})";

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: 20 samples give index 10, the 11th smallest. No samples give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Waits for `done`, looking every 50 µs; false after `limit`.
template <class Done>
bool poll_until(Done done, std::chrono::milliseconds limit = 60s) {
  // The condition is looked at before the clock, so one that already holds returns without a
  // sleep, and one that came true during the last sleep still counts. A time measured through here
  // can be late by one sleep.
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(50us);
  }
  return true;
}

// The python3-websockets client as a child process, one command line in, one answer line out.
class PythonPeer {
 public:
  explicit PythonPeer(const std::string& url) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the four pipe ends out of the child, except for the copies that adddup2
    // puts on its stdin and stdout. Otherwise the child would hold a write end of its own stdin
    // and would not see its end when the parent closes to_. When a pipe fails, pid_ stays -1 and
    // started() is false.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = "/usr/bin/python3";
    std::string script = TUVEL_BENCH_DIR "/ws_peer.py";
    std::string target = url;
    // The pointers lead into the three local strings, which have to live until posix_spawn
    // returns.
    char* argv[] = {program.data(), script.data(), target.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps one end of each pipe. As its copy of the child's stdout end is closed, a
    // read gives 0 once the child is gone, and ask returns at once instead of waiting out its
    // limit.
    to_ = in[1];
    from_ = out[0];
  }
  ~PythonPeer() {
    if (to_ >= 0) ::close(to_);
    // The test matters: kill with -1 would signal every process this user may signal. The wait
    // reaps the child, so none stays behind as a zombie, and it has no time limit.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
  }
  // A copy would close the same descriptors and wait for the same child a second time.
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sends `command`, returns its answer line ("" when none comes within `limit`).
  std::string ask(const std::string& command, std::chrono::milliseconds limit = 60s) {
    const std::string line = command + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    const auto until = Clock::now() + limit;
    while (true) {
      // The buffer is searched before reading, as one read can bring part of a line or several
      // lines. What follows the first line break stays for the next call: "got\nse" gives "got"
      // and keeps "se".
      if (const std::size_t nl = buffered_.find('\n'); nl != std::string::npos) {
        std::string answer = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return answer;
      }
      // The time left is worked out anew in each round against one fixed end, so an answer that
      // trickles in can't stretch the limit. It is cut to whole milliseconds: with 0.6 ms left the
      // call gives up.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return {};
      pollfd p{from_, POLLIN, 0};
      // A timeout and an interrupted poll both go round again; the check of the time left decides
      // whether to stop.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // "open" → its seconds, or none.
  std::optional<double> open() {
    const std::string answer = ask("open");
    if (!answer.starts_with("open ")) return std::nullopt;
    // Skips the five characters of "open ", so "open 0.004" gives 0.004.
    return std::stod(answer.substr(5));
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

// The "type" of a "server" notification's message.
const std::string* type_of(const tuvel_rpc::Value& params) {
  // Goes down params, "message", "type"; a missing step or one of another kind gives null. The
  // result points into params and is good only as long as that value lives.
  const auto* object = params.if_object();
  const auto* message = object != nullptr ? object->find("message") : nullptr;
  const auto* fields = message != nullptr ? message->if_object() : nullptr;
  const auto* type = fields != nullptr ? fields->find("type") : nullptr;
  return type != nullptr ? type->if_string() : nullptr;
}

// What our client hands the core's main loop, counted as it arrives at the peer's dispatch.
class Reports {
 public:
  std::unique_ptr<tuvel_rpc::Peer> peer() {
    return std::make_unique<tuvel_test::DispatchPeer>(
        [this](std::string_view, tuvel_rpc::Value params) {
          const std::string* name = type_of(params);
          if (name != nullptr && (*name == "connected" || *name == "disconnected")) {
            std::lock_guard lock(mutex_);
            // The conditional picks which counter to raise. Both are plain integers, so they are
            // changed and read only under the mutex.
            ++(*name == "connected" ? connected_ : disconnected_);
            changed_.notify_all();
            return;
          }
          // Messages are counted without the mutex, to keep the counting cheap. With a target of
          // 20,000 only the message for which fetch_add returns 19,999 takes the lock and wakes
          // the waiter. The lock is needed although nothing is changed under it: without it the
          // wake-up could fall between the waiter's test and its sleep and be lost.
          if (messages_.fetch_add(1) + 1 == target_.load()) {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
          }
        });
  }
  // Counts the next `n` server messages from zero.
  void expect(std::size_t n) {
    // Call this before the first message is sent and with none still on its way: the two stores
    // are separate steps, and a message arriving before the reset would be lost from the count.
    messages_.store(0);
    target_.store(n);
  }
  bool wait_expected() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return messages_.load() >= target_.load(); });
  }
  // The connected and disconnected counts are never reset. The waits take a total since the start,
  // so callers pass an earlier count plus one, or their round number.
  std::size_t connected() {
    std::lock_guard lock(mutex_);
    return connected_;
  }
  bool wait_connected(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return connected_ >= n; });
  }
  bool wait_disconnected(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return disconnected_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::size_t> messages_{0};
  std::atomic<std::size_t> target_{0};
  std::size_t connected_ = 0;
  std::size_t disconnected_ = 0;
};

// Our client on `endpoint`, through `proxy`.
struct Ours {
  Ours(const WsEndpoint& endpoint, Proxy proxy = Proxy::direct())
      : client(
            endpoint.host(), endpoint.tls(), reports.peer(),
            [] {
              return Credentials{42, "at", std::nullopt};
            },
            options_for(std::move(proxy))) {}
  // Stops the client while reports still exists, before any member is destroyed.
  ~Ours() { client.stop(10s); }

  static Options options_for(Proxy proxy) {
    Options options;
    options.resolve_proxy = [proxy](const tuvel_nuvolk::http::Uri&) { return proxy; };
    options.switches =
        tuvel_nuvolk::http_client::Switches{.verify_peer = false, .verify_host = false};
    return options;
  }

  // Connects and waits until `send` reaches the send loop.
  bool up() {
    // Read before connect, as the report may arrive before connect returns; reading it later could
    // make the wait look for one report too many.
    const std::size_t before = reports.connected();
    if (!client.connect() || !reports.wait_connected(before + 1)) return false;
    // The "connected" report alone doesn't mean that a message is accepted, so pings are tried
    // until one is. An error and a false result are both tried again.
    return poll_until([&] {
      auto sent = client.send_message(Message{Message::Ping{}});
      return sent && *sent;
    });
  }

  // The order of these two members matters: client's constructor takes reports.peer(), so reports
  // has to be built first, and it is destroyed last, after the client that holds the peer.
  Reports reports;
  Client client;
};

std::string server_batch() {
  std::string bytes;
  for (std::size_t i = 0; i < kBatch; ++i) {
    bytes += tuvel_test::service::ws_frame_bytes({.payload = kServerMessage});
  }
  return bytes;
}

// The newest connection's number once it is upgraded (python's, just opened).
std::size_t newest_connection(const WsEndpoint& endpoint) {
  // The count of attempts serves as the number of the latest connection, which holds only while no
  // other client connects in between. Gives 0 if wait_connection fails.
  const std::size_t n = endpoint.attempts();
  return endpoint.wait_connection(n) ? n : 0;
}

void report_pair(benchmark::State& state, const std::vector<double>& ours,
                 const std::vector<double>& python, std::size_t messages) {
  // The rate comes from the median run: 20,000 messages in 0.1 s give 200,000 per second. A ratio
  // of 2 means ours is twice as fast; without python times rate and ratio are 0, which avoids a
  // division by zero.
  const double ours_rate = static_cast<double>(messages) / median(ours);
  const double python_rate = python.empty() ? 0 : static_cast<double>(messages) / median(python);
  state.counters["ours_msgs_per_s"] = ours_rate;
  state.counters["python_msgs_per_s"] = python_rate;
  state.counters["ours_over_python"] = python_rate > 0 ? ours_rate / python_rate : 0;
}

void BM_ServerToCore(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  WsEndpoint endpoint(WsEndpoint::Options{.tls = tls});
  Ours ours(endpoint);
  if (!ours.up()) return state.SkipWithError("our channel did not come up");
  // Has to be read before python connects, since attempts() then moves on to python's connection.
  const std::size_t our_number = endpoint.attempts();
  PythonPeer python(endpoint.url());
  if (!python.started() || !python.open()) return state.SkipWithError("python did not connect");
  const std::size_t python_number = newest_connection(endpoint);
  const std::string batch = server_batch();
  std::vector<double> ours_s;
  std::vector<double> python_s;
  for (auto _ : state) {
    // Set before the first write, or early messages would be counted against the old target.
    ours.reports.expect(kMessages);
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < kMessages; i += kBatch) endpoint.send_raw(batch, false, our_number);
    if (!ours.reports.wait_expected()) return state.SkipWithError("messages lost");
    ours_s.push_back(seconds_since(t0));
    state.SetIterationTime(ours_s.back());

    const auto t1 = Clock::now();
    for (std::size_t i = 0; i < kMessages; i += kBatch) {
      endpoint.send_raw(batch, false, python_number);
    }
    // The command goes out after the last batch is handed over, and the clock runs from the first
    // batch to the answer line, so python's time includes one exchange over the pipes.
    if (python.ask("recv " + std::to_string(kMessages)) != "got") {
      return state.SkipWithError("python lost messages");
    }
    python_s.push_back(seconds_since(t1));
  }
  report_pair(state, ours_s, python_s, kMessages);
}
// With manual time an iteration lasts as long as SetIterationTime says; otherwise python's half of
// the loop would count as ours.
BENCHMARK(BM_ServerToCore)
    ->ArgName("wss")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CoreToServer(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  WsEndpoint endpoint(WsEndpoint::Options{.tls = tls});
  Ours ours(endpoint);
  if (!ours.up()) return state.SkipWithError("our channel did not come up");
  PythonPeer python(endpoint.url());
  if (!python.started() || !python.open()) return state.SkipWithError("python did not connect");
  // Decoded once, outside the timed loop, so parsing is not part of the sending time.
  const auto decoded = Message::decode(kCoreMessage);
  if (!decoded) return state.SkipWithError("the message does not decode");
  std::vector<double> ours_s;
  std::vector<double> python_s;
  for (auto _ : state) {
    // The endpoint counts the messages of both clients together. Each half therefore waits for all
    // of its own before the other starts, and takes a new base: from a base of 20,001 it waits for
    // 40,001.
    std::size_t before = endpoint.message_count();
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < kMessages; ++i) {
      auto sent = ours.client.send_message(*decoded);
      if (!sent || !*sent) return state.SkipWithError("our send refused");
    }
    if (!poll_until([&] { return endpoint.message_count() >= before + kMessages; })) {
      return state.SkipWithError("messages lost");
    }
    ours_s.push_back(seconds_since(t0));
    state.SetIterationTime(ours_s.back());

    before = endpoint.message_count();
    const auto t1 = Clock::now();
    // "sent" only tells that python has handed the messages over; the second test waits until the
    // endpoint has read them, the same finish line as for ours.
    if (python.ask("send " + std::to_string(kMessages) + " " + kCoreMessage) != "sent" ||
        !poll_until([&] { return endpoint.message_count() >= before + kMessages; })) {
      return state.SkipWithError("python lost messages");
    }
    python_s.push_back(seconds_since(t1));
  }
  report_pair(state, ours_s, python_s, kMessages);
}
BENCHMARK(BM_CoreToServer)
    ->ArgName("wss")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 0: ws direct, 1: wss direct, 2: ws through an HTTP proxy, 3: ws through SOCKS5, 4: wss
// through an HTTP proxy.
void BM_Connect(benchmark::State& state) {
  const int way = static_cast<int>(state.range(0));
  const bool tls = way == 1 || way == 4;
  WsEndpoint endpoint(WsEndpoint::Options{.tls = tls});
  // Declared before ours, so the proxy is destroyed after the client that connects through it.
  std::optional<FakeProxy> proxy;
  Proxy via = Proxy::direct();
  if (way == 2 || way == 4) {
    proxy.emplace(FakeProxy::Kind::Http);
    via = Proxy::http(proxy->address());
  } else if (way == 3) {
    proxy.emplace(FakeProxy::Kind::Socks5);
    via = Proxy::socks5(proxy->address());
  }
  state.SetLabel(std::string(tls ? "wss" : "ws") + (proxy ? " via " + via.display() : " direct"));
  Ours ours(endpoint, via);
  std::optional<PythonPeer> python;
  if (!proxy) python.emplace(endpoint.url());
  std::vector<double> ours_ms;
  std::vector<double> python_ms;
  // Equals the total of reports due, because each round brings one "connected" and one
  // "disconnected": round 3 waits for the third of each.
  std::size_t round = 0;
  for (auto _ : state) {
    ++round;
    const auto t0 = Clock::now();
    if (!ours.client.connect() || !ours.reports.wait_connected(round)) {
      return state.SkipWithError("no connected report");
    }
    ours_ms.push_back(seconds_since(t0) * 1e3);
    state.SetIterationTime(ours_ms.back() / 1e3);
    ours.client.close();
    // The channel has to be down before the next connect, or the next round would not start from a
    // closed one. This wait is outside the measured time.
    if (!ours.reports.wait_disconnected(round)) return state.SkipWithError("no disconnected");
    if (python) {
      const auto opened = python->open();
      if (!opened) return state.SkipWithError("python did not connect");
      python_ms.push_back(*opened * 1e3);
    }
  }
  state.counters["ours_p50_ms"] = median(ours_ms);
  if (python) state.counters["python_p50_ms"] = median(python_ms);
}
BENCHMARK(BM_Connect)
    ->ArgName("way")
    ->DenseRange(0, 4)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DropToLogin(benchmark::State& state) {
  WsEndpoint endpoint;
  Ours ours(endpoint);
  if (!ours.up()) return state.SkipWithError("our channel did not come up");
  std::size_t round = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    ++round;
    // The login made by up() and those of earlier rounds are already in the list, so the wait
    // below is for one more than this.
    const std::size_t logins = endpoint.messages("login").size();
    const auto t0 = Clock::now();
    // Ours is the only client here, so the newest attempt is the channel now open, also after
    // earlier reconnects.
    endpoint.drop(endpoint.attempts());
    if (!ours.reports.wait_disconnected(round)) return state.SkipWithError("no disconnected");
    (void)ours.client.reconnect();
    if (!endpoint.wait_message("login", logins + 1, 30s)) return state.SkipWithError("no login");
    ms.push_back(seconds_since(t0) * 1e3);
    state.SetIterationTime(ms.back() / 1e3);
  }
  state.counters["p50_ms"] = median(ms);
  state.counters["routing_delay_ms"] = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(tuvel_core::library::reconnect_delay(0))
          .count());
}
BENCHMARK(BM_DropToLogin)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

double process_cpu_s() {
  // User and system time of all threads of this process. The endpoint runs in the same process, so
  // its work is included; the python child's is not. The parts need no carry: 1 s 700,000 µs plus
  // 0 s 600,000 µs give 2.3 s.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_IdleCpu(benchmark::State& state) {
  const auto quiet = std::chrono::seconds(state.range(0));
  WsEndpoint endpoint;
  Ours ours(endpoint);
  if (!ours.up()) return state.SkipWithError("our channel did not come up");
  PythonPeer python(endpoint.url());
  if (!python.started() || !python.open()) return state.SkipWithError("python did not connect");
  auto python_cpu = [&] {
    const std::string answer = python.ask("cpu");
    return answer.starts_with("cpu ") ? std::stod(answer.substr(4)) : -1.0;
  };
  auto frames_from_clients = [&] {
    std::size_t n = 0;
    // Adds up both clients' frames over all connections since the endpoint began, so only the
    // difference of two calls tells what was sent in the quiet period.
    for (const auto& c : endpoint.connections()) {
      n += static_cast<std::size_t>(std::count_if(c.frames.begin(), c.frames.end(),
                                                  [](const auto& f) { return f.from_client; }));
    }
    return n;
  };
  for (auto _ : state) {
    const std::size_t frames_before = frames_from_clients();
    const double ours0 = process_cpu_s();
    const double python0 = python_cpu();
    std::this_thread::sleep_for(quiet);
    // Our time is read before python is asked, so the closing exchange over the pipes stays out of
    // it.
    state.counters["ours_cpu_ms"] = (process_cpu_s() - ours0) * 1e3;
    state.counters["python_cpu_ms"] = (python_cpu() - python0) * 1e3;
    state.counters["frames_sent"] = static_cast<double>(frames_from_clients() - frames_before);
  }
  state.SetLabel("over " + std::to_string(quiet.count()) + " s quiet");
}
// Sleeping uses almost no CPU time, so real time is what shows the length of the period. The
// counters are overwritten in each iteration, which fits the single one run here.
BENCHMARK(BM_IdleCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// A main of its own, as the environment and the signal have to be set before a benchmark makes a
// client. With SIGPIPE ignored, a write to a pipe or socket whose other end is gone returns an
// error, which ask turns into an empty answer, instead of ending the process.
int main(int argc, char** argv) {
  // The channel's host is the endpoint's, whatever the environment says.
  ::unsetenv("TUVEL_WS_HOST");
  ::unsetenv("TUVEL_SYNC_HOST");
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
