#pragma once

// A long session of the real tuvel-core on an imported library of 100,000 pins, driven by a
// seeded random walk of what a person does in the front end: scrolls, zooms, layout switches,
// window resizes, selections and the inspector, keyword, tag and colour filters, tag edits,
// boards made, renamed and deleted, pins moved, pictures imported, routes changed. Every step's
// outcome is checked against the library's own database (opened read-only), the state tree the
// walk builds from the "sync" notifications is kept, and at the end every database passes its
// integrity check and the tree equals what a fresh connect writes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tuvel_soak {

namespace fs = std::filesystem;

struct Options {
  fs::path core;  // the tuvel-core program
  fs::path dir;   // the run's folder: data, logs, pictures
  std::chrono::seconds duration{60};
  std::uint64_t seed = 0;
  // Resident memory growth and answer times are asserted (a release tree on a quiet machine).
  bool strict = false;
};

struct RssSample {
  std::chrono::seconds at{0};  // since the walk began
  std::uint64_t kib = 0;
};

struct Result {
  std::uint64_t steps = 0;
  std::vector<std::pair<std::string, std::uint64_t>> step_counts;  // by kind
  // From a step's first message to the change that shows the core has handled it, or to the
  // answer of a request.
  std::vector<double> answer_ms;
  // The slowest answer of each step kind, and at which step it came.
  std::map<std::string, std::pair<double, std::uint64_t>> slowest;
  std::vector<RssSample> rss;  // after the warm-up
  std::chrono::seconds warm_up{0};
  std::chrono::seconds index_wait{0};  // before the walk, until the index held the library
  // Searches whose count differed from the table's while the change log still held rows.
  std::uint64_t index_behind = 0;
  std::chrono::seconds quit_took{0};  // from "quit" to the core's end
};

// The failure names the step, what it waited for or found, and the seed.
std::expected<Result, std::string> run(const Options& options);

// p50, p99 and max of the answers, the steps by kind and the memory curve.
std::string report(const Result& result);

// (last - first) / first of the resident memory after the warm-up, from the means of the first
// and the last three samples; 0 with fewer than two samples.
double rss_growth(const Result& result);
double percentile(std::vector<double> values, double p);

}  // namespace tuvel_soak
