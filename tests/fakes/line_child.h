#pragma once

// A helper program as a child process whose output the test reads line by line while it runs;
// killed and reaped when the test is done with it.

#include <chrono>
#include <string>
#include <vector>

#include "fakes/child_process.h"

namespace tuvel_test {

class LineChild {
 public:
  // Standard input is closed at once; the environment is the test's without TUVEL_ variables,
  // plus `env`.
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
  // What it wrote on standard error (read to its end).
  std::string errors();

 private:
  SpawnedChild child_;
  std::string out_;
  bool running_ = true;
};

}  // namespace tuvel_test
