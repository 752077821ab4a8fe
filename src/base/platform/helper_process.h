#pragma once

// Runs a short-lived helper program to its end, with a time limit on the whole run: standard
// input from /dev/null or from a given text, standard output captured (or discarded), standard
// error discarded, every other descriptor closed, the environment and working folder inherited.
// A helper that outlives the limit is killed and reaped, so it can never block the caller.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tuvel_base::platform {

struct HelperCommand {
  std::filesystem::path program;
  std::vector<std::string> args;     // after the program's own name
  std::optional<std::string> input;  // written to standard input; none: /dev/null
  bool capture_output = true;        // false: standard output goes to /dev/null as well
  std::chrono::milliseconds time_limit{10'000};
};

struct HelperExit {
  std::optional<int> code;  // none when a signal ended the helper
  std::string output;
};

struct HelperFailure {
  enum class Kind { Start, TimedOut, Io };
  Kind kind;
  int os_code = 0;  // the error number of Start and Io
};

std::expected<HelperExit, HelperFailure> run_helper(const HelperCommand& command);

}  // namespace tuvel_base::platform
