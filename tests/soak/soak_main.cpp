// The soak of the running core:
//
//   tuvel-soak CORE [DIR]
//
// CORE is the tuvel-core program; the run's data, logs and pictures go to DIR (a fresh temporary
// folder, removed at the end, when it is not given). TUVEL_SOAK_SECONDS sets the walk's length
// (60 by default), TUVEL_SOAK_SEED its seed (from the clock by default; printed at the start and
// on a failure), and TUVEL_SOAK_STRICT=1 also asserts the answer times (p99 under 100 ms) and the
// resident memory (under 10 % growth after the warm-up). Exit status 0 when everything held.

#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "fakes/child_process.h"
#include "soak/soak.h"

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0' ? std::nullopt : std::optional<std::string>(value);
}

// The core and its workers get a home of the run's own: nothing touches the real one.
void use_home(const std::filesystem::path& home) {
  const std::pair<const char*, std::filesystem::path> folders[] = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_DATA_HOME", home / ".local" / "share"},
      {"XDG_STATE_HOME", home / ".local" / "state"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_RUNTIME_DIR", home / ".run"},
  };
  for (const auto& [name, path] : folders) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    ::setenv(name, path.c_str(), 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fmt::print(stderr, "usage: tuvel-soak CORE [DIR]\n");
    return 2;
  }
  // A core that ends before it has read its input must not end the soak.
  std::signal(SIGPIPE, SIG_IGN);
  tuvel_soak::Options options;
  options.core = argv[1];
  std::optional<tuvel_test::TempDir> temp;
  if (argc == 3) {
    options.dir = argv[2];
  } else {
    temp.emplace();
    options.dir = temp->path();
  }
  use_home(options.dir / "home");
  options.duration = std::chrono::seconds(std::stoll(env("TUVEL_SOAK_SECONDS").value_or("60")));
  options.seed =
      env("TUVEL_SOAK_SEED")
          ? std::stoull(*env("TUVEL_SOAK_SEED"))
          : static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  options.strict = env("TUVEL_SOAK_STRICT").value_or("0") == "1";
  fmt::print("soak: seed {} ({} s{}), folder {}\n", options.seed, options.duration.count(),
             options.strict ? ", strict" : "", options.dir.string());
  std::fflush(stdout);

  const auto result = tuvel_soak::run(options);
  if (!result) {
    fmt::print("soak FAILED (seed {}; TUVEL_SOAK_SEED={} repeats the walk):\n{}\n", options.seed,
               options.seed, result.error());
    return 1;
  }
  fmt::print("{}", tuvel_soak::report(*result));
  int status = 0;
  if (options.strict) {
    const double p99 = tuvel_soak::percentile(result->answer_ms, 0.99);
    if (p99 >= 100.0) {
      fmt::print("soak FAILED: p99 {:.1f} ms is not under 100 ms (seed {})\n", p99, options.seed);
      status = 1;
    }
    if (const double growth = tuvel_soak::rss_growth(*result); growth >= 0.10) {
      fmt::print("soak FAILED: resident memory grew {:.1f} % (seed {})\n", growth * 100,
                 options.seed);
      status = 1;
    }
  }
  if (status == 0) fmt::print("soak passed (seed {})\n", options.seed);
  return status;
}
