// The local file server against nginx, side by side in one run: `wrk` with 50 connections for
// 10 s on /thumbs/<id> with "Connection: close" (one request per connection, as the front end
// asks), once against our server (the 25 KB picture in the thumbnail store) and once against
// nginx serving the same bytes as a static file on another loopback port. Each run reports
// requests per second, the 99th percentile latency and the errors wrk counted (socket errors
// and non-2xx replies); the end prints the ratio.
//
//   build/release/bench/file_server_bench [--seconds=10] [--connections=50] [--threads=4]
//       [--rounds=1] [--nginx=/usr/sbin/nginx] [--wrk=wrk] [--show_wrk] [benchmark flags]
//
// Both tools are needed (apt-get install wrk nginx); a missing one is reported as skipped.
// Everything listens on 127.0.0.1 only.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/net/socket.h"
#include "library/config/config.h"
#include "library/event_loop/event_bus.h"
#include "library/media/file_server/file_server.h"
#include "library/media/thumbs/thumb_store.h"
#include "library/store/database.h"
#include "processes.h"
#include "rpc/peer.h"

namespace {

namespace fs = std::filesystem;
using namespace tuvel_library;

// The thumbnail's key in the store, the file name under nginx's root and the last part of the
// requested path, so both servers answer the same URL path.
constexpr std::int64_t kPinId = 1234567;
constexpr std::size_t kPictureBytes = 25 * 1024;

// The defaults hold unless `main` replaces them from the command line, which it does before any
// benchmark runs.
struct Settings {
  int seconds = 10;
  int connections = 50;
  int threads = 4;
  int rounds = 1;
  std::string nginx = "/usr/sbin/nginx";
  std::string wrk = "wrk";
  bool show_wrk = false;  // print wrk's own report (latency distribution) after each run
};
Settings& settings() {
  static Settings s;
  return s;
}

// Made on the first call and shared by the library, nginx and wrk's report; `main` removes it at
// the end. `mkdtemp` writes the real name over the X's, so the pattern has to be a writable
// string.
fs::path work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tuvel-file-server-bench-XXXXXX").string();
    fs::path made(::mkdtemp(pattern.data()));
    ::chmod(made.c_str(), 0755);  // nginx's workers read it as another user
    return made;
  }();
  return dir;
}

class Discard final : public tuvel_rpc::Output {
 public:
  std::expected<void, std::string> write_all(std::string_view) override { return {}; }
};

// The fixed seed makes each call return the same 25 × 1024 = 25,600 bytes. The store and nginx's
// file are filled by separate calls, and the comparison relies on their being equal.
std::vector<std::uint8_t> picture() {
  std::vector<std::uint8_t> bytes(kPictureBytes);
  std::mt19937 rng(3);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  bytes[0] = 0xff;
  bytes[1] = 0xd8;
  return bytes;
}

// True once something listens on the port; the probe connection is closed at once.
bool accepts(std::uint16_t port) {
  const int fd = tuvel_test::net::connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The library the server reads: the picture stored under the pin.
struct Library {
  // Both are set together or not at all, so checking `thumbs` is enough to know that `db` is there
  // too.
  std::optional<store::Database> db;
  std::optional<thumbs::ThumbStore> thumbs;
};
Library& library() {
  static Library lib = [] {
    Library out;
    auto db = store::Database::open((work_dir() / "database/tuvel.db").string(), false,
                                    {.key_dir = work_dir() / "config"});
    auto thumbs = thumbs::ThumbStore::open((work_dir() / "database/thumbs.db").string());
    // Any failed step returns the empty pair, which callers report as a skipped benchmark.
    if (!db || !thumbs || !thumbs->write_thumb(kPinId, picture(), "image/jpeg")) return out;
    out.db = *db;
    out.thumbs = *thumbs;
    return out;
  }();
  return lib;
}

// Our server over that library.
std::uint16_t ours() {
  // Started once and kept for all rounds. Port 0 stands for a library that could not be made, and
  // `BM_wrk` skips on it.
  static const std::uint16_t port = [] {
    Library& lib = library();
    if (!lib.thumbs) return std::uint16_t{0};
    config::Config config(*lib.db, Preferences(work_dir()));
    event_loop::EventBus bus(std::make_unique<tuvel_rpc::RawPeer>(std::make_shared<Discard>()));
    return file_server::start(bus, config, *lib.db, *lib.thumbs).port;
  }();
  return port;
}

// What one reply costs the thumbnail store, alone and with the pool's 20 threads reading.
void BM_store_read(benchmark::State& state) {
  // With 20 threads this function runs in each of them. The static inside `library()` is built by
  // the first to arrive while the others wait, before the timed loop begins.
  Library& lib = library();
  if (!lib.thumbs) {
    state.SkipWithError("no library");
    return;
  }
  for (auto _ : state) {
    auto blob = lib.thumbs->read_thumb(kPinId);
    benchmark::DoNotOptimize(blob);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_store_read)->UseRealTime()->Threads(1)->Threads(20);

// nginx with its usual static-file settings, the same bytes at the same path.
struct Nginx {
  // A pid of -1 means not running, either because the start failed or because `stop` is done.
  pid_t pid = -1;
  std::uint16_t port = 0;

  // SIGQUIT asks nginx to finish its open requests and leave, and `waitpid` collects the process.
  // Resetting the pid makes a second call do nothing.
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGQUIT);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};
// Kept apart from `nginx()` so that `main` can see whether nginx was ever asked for without
// starting it.
std::optional<Nginx>& nginx_slot() {
  static std::optional<Nginx> slot;
  return slot;
}
// Starts nginx on the first call only. A failed start is kept as well, so later rounds skip
// instead of trying again.
Nginx& nginx() {
  std::optional<Nginx>& slot = nginx_slot();
  if (slot) return *slot;
  slot = [] {
    Nginx out;
    // Without an executable the pid stays -1, which `nginx_port` turns into port 0.
    if (::access(settings().nginx.c_str(), X_OK) != 0) return out;
    const fs::path root = work_dir() / "www";
    fs::create_directories(root / "thumbs");
    ::chmod(root.c_str(), 0755);
    ::chmod((root / "thumbs").c_str(), 0755);
    {
      const auto bytes = picture();
      // The stream is a temporary, so the file is flushed and closed at the end of the statement,
      // before nginx starts. The name has no extension, so nginx falls back on `default_type` and
      // sends image/jpeg.
      std::ofstream(root / "thumbs" / std::to_string(kPinId), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    out.port = tuvel_test::net::closed_port();
    const fs::path conf = work_dir() / "nginx.conf";
    std::ofstream(conf) << "worker_processes auto;\n"
                        << "pid " << (work_dir() / "nginx.pid").string() << ";\n"
                        << "error_log " << (work_dir() / "nginx-error.log").string() << ";\n"
                        << "events { worker_connections 4096; }\n"
                        << "http {\n"
                        << "  access_log off;\n"
                        << "  sendfile on;\n"
                        << "  tcp_nopush on;\n"
                        << "  default_type image/jpeg;\n"
                        << "  client_body_temp_path " << (work_dir() / "ngx-body").string() << ";\n"
                        << "  server {\n"
                        << "    listen 127.0.0.1:" << out.port << ";\n"
                        << "    root " << root.string() << ";\n"
                        << "  }\n"
                        << "}\n";
    // "daemon off;" keeps nginx in the foreground. Otherwise the spawned process would exit after
    // forking, and `stop` would signal a pid that is no longer the server.
    out.pid = tuvel_bench::spawn(
        {settings().nginx, "-p", work_dir().string(), "-c", conf.string(), "-g", "daemon off;"},
        work_dir() / "nginx.out");
    // Startup takes a moment, so the port is tried up to 200 times with pauses of 10 ms, about 2 s
    // in all, to keep wrk from meeting a closed port.
    for (int i = 0; i < 200 && out.pid > 0 && !accepts(out.port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }();
  return *slot;
}

// wrk picks the unit by size: "850us" gives 0.85, "1.20s" gives 1200 and "2.00m" gives 120000.
// Milliseconds fall through unchanged.
double to_ms(const std::string& number, const std::string& unit) {
  const double v = std::stod(number);
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  if (unit == "m") return v * 60000;
  return v;
}

// A figure whose line is not in the report stays 0. For the errors that is the right value, as wrk
// prints those lines only when it counted some.
struct WrkResult {
  double requests_per_second = 0;
  double p99_ms = 0;
  double errors = 0;
  double requests = 0;
  std::string text;
};

// Returns nothing when wrk could not be run or exited with an error; otherwise the figures are
// picked out of its text report.
std::optional<WrkResult> run_wrk(std::uint16_t port) {
  const fs::path out = work_dir() / "wrk.out";
  const Settings& s = settings();
  // "--latency" makes wrk print the percentile table that the 99% line is read from.
  const int status = tuvel_bench::run(
      {s.wrk, "-t", std::to_string(s.threads), "-c", std::to_string(s.connections), "-d",
       std::to_string(s.seconds) + "s", "--latency", "-H", "Connection: close",
       "http://127.0.0.1:" + std::to_string(port) + "/thumbs/" + std::to_string(kPinId)},
      out.string());
  if (status != 0) return std::nullopt;
  std::ifstream in(out);
  WrkResult r;
  r.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::smatch m;
  if (std::regex_search(r.text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    r.requests_per_second = std::stod(m[1]);
  }
  // "ms" has to stand before "m" in the alternatives. The first one that fits wins, so with "m"
  // first "12ms" would be read as 12 minutes, 720000 ms.
  if (std::regex_search(r.text, m, std::regex(R"(\n\s+99%\s+([0-9.]+)(us|ms|s|m))"))) {
    r.p99_ms = to_ms(m[1], m[2]);
  }
  if (std::regex_search(r.text, m, std::regex(R"(\n\s+([0-9]+) requests in)"))) {
    r.requests = std::stod(m[1]);
  }
  if (std::regex_search(
          r.text, m,
          std::regex(
              R"(Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+))"))) {
    // The four groups are the connect, read, write and timeout counts, added into one figure.
    for (int i = 1; i <= 4; ++i) r.errors += std::stod(m[i]);
  }
  if (std::regex_search(r.text, m, std::regex(R"(Non-2xx or 3xx responses: ([0-9]+))"))) {
    r.errors += std::stod(m[1]);
  }
  return r;
}

// One entry per finished run under the server's name, for the averages `main` prints. A skipped
// run adds nothing.
std::map<std::string, std::vector<double>>& rates() {
  static std::map<std::string, std::vector<double>> r;
  return r;
}

// The port comes as a function so that a server starts only when its benchmark is really run, for
// example not when a filter leaves it out. It is called before the loop, which keeps the startup
// out of the measured time.
void BM_wrk(benchmark::State& state, const std::string& name, std::uint16_t (*port)()) {
  const std::uint16_t p = port();
  if (p == 0) {
    state.SkipWithError((name + " is not running (is it installed?)").c_str());
    return;
  }
  std::optional<WrkResult> result;
  for (auto _ : state) {
    result = run_wrk(p);
    if (!result) {
      state.SkipWithError("wrk failed (is it installed?)");
      return;
    }
  }
  if (settings().show_wrk) std::fprintf(stderr, "%s: %s\n", name.c_str(), result->text.c_str());
  state.counters["requests/s"] = result->requests_per_second;
  state.counters["p99_ms"] = result->p99_ms;
  state.counters["errors"] = result->errors;
  state.counters["requests"] = result->requests;
  rates()[name].push_back(result->requests_per_second);
}

std::uint16_t nginx_port() { return nginx().pid > 0 ? nginx().port : 0; }

// Printed before and after the runs, since other work on the machine shifts both rates. Where
// /proc/loadavg can't be read the text is empty.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  Settings& s = settings();
  // Starts at 0 so that the program's name lands first in `rest`, where the benchmark library
  // expects it.
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // Gives what follows the flag when the argument begins with it: "--seconds=30" yields "30".
    auto value = [&](std::string_view flag) -> std::optional<std::string> {
      if (arg.rfind(flag, 0) == 0) return arg.substr(flag.size());
      return std::nullopt;
    };
    if (auto v = value("--seconds=")) {
      s.seconds = std::stoi(*v);
    } else if (auto c = value("--connections=")) {
      s.connections = std::stoi(*c);
    } else if (auto t = value("--threads=")) {
      s.threads = std::stoi(*t);
    } else if (auto r = value("--rounds=")) {
      s.rounds = std::stoi(*r);
    } else if (auto n = value("--nginx=")) {
      s.nginx = *n;
    } else if (auto w = value("--wrk=")) {
      s.wrk = *w;
    } else if (arg == "--show_wrk") {
      s.show_wrk = true;
    } else {
      // Everything not known here is left for the benchmark library's own parser.
      rest.push_back(argv[i]);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::printf("load average before: %s\n", load_average().c_str());
  // Each round registers our server and then nginx, so the two take turns and a slow drift in the
  // machine's load touches both.
  for (int round = 0; round < s.rounds; ++round) {
    benchmark::RegisterBenchmark("wrk/ours", BM_wrk, std::string("ours"), &ours)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("wrk/nginx", BM_wrk, std::string("nginx"), &nginx_port)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", load_average().c_str());
  // `[]` makes an empty list for a server that never finished a run, and the check below then
  // leaves out the ratio.
  const auto& ours_rates = rates()["ours"];
  const auto& nginx_rates = rates()["nginx"];
  if (!ours_rates.empty() && !nginx_rates.empty()) {
    double a = 0, b = 0;
    for (double v : ours_rates) a += v;
    for (double v : nginx_rates) b += v;
    // The ratio of the two means: 9000 against 12000 requests per second prints 0.750, and above 1
    // our server was the faster.
    std::printf("ours / nginx requests per second: %.3f\n",
                (a / ours_rates.size()) / (b / nginx_rates.size()));
  }
  // nginx is stopped before the directory goes, as its configuration, logs and served file are in
  // there.
  if (nginx_slot()) nginx_slot()->stop();
  std::error_code ec;
  // With the error code passed in, a failed removal doesn't throw, and the run still ends
  // normally.
  fs::remove_all(work_dir(), ec);
  return 0;
}
