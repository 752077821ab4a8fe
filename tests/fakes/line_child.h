#pragma once

// A helper program run as a child with its output on pipes, read a line at a time; killed and
// reaped at the end if it still runs. For tests that kill a second process half-way.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "fakes/child_process.h"

namespace tuvel_test {

class LineChild {
 public:
  // With the test's environment without its TUVEL_ variables, plus `env`.
  LineChild(std::string program, std::vector<std::string> args,
            std::vector<std::pair<std::string, std::string>> env = {});
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  // The next line of its output, or "" when none comes in time or the output ends.
  std::string line(std::chrono::milliseconds wait = std::chrono::seconds(60));
  void kill9();
  // The exit status, -1 for a signal.
  int wait();
  // Its standard error, read to the end.
  std::string errors();

 private:
  SpawnedChild child_;
  std::string out_;
  bool running_ = true;
};

}  // namespace tuvel_test
