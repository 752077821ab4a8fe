#pragma once

// Runs a program as a child process for black-box tests: a chosen environment and arguments,
// standard input written by the test, standard output and error captured.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tuvel_test {

struct ChildResult {
  int status = -1;       // exit status, or -1 when killed by a signal or timed out
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ChildCommand {
  std::string program;
  std::vector<std::string> args;                            // after the program path
  std::vector<std::pair<std::string, std::string>> env;    // the whole environment
  std::string input;                                        // written to stdin, then closed
  std::optional<std::filesystem::path> cwd;
  // The reader of stdout (stderr) is gone before the program writes anything.
  bool output_closed = false;
  bool errors_closed = false;
  std::chrono::milliseconds timeout{20000};
};

ChildResult run_child(const ChildCommand& command);

// Starts the program with its standard input, output and error on pipes and SIGPIPE at its
// default, whatever the test process does with it; the caller owns the three descriptors and
// reaps the process.
struct SpawnedChild {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};
SpawnedChild spawn_piped(const ChildCommand& command);

// The next line a child writes on `fd`, without its line feed; what is read past it stays in
// `buffer` for the next call. Nothing when the output ended or `timeout` passed first.
std::optional<std::string> read_line(int fd, std::string& buffer,
                                     std::chrono::milliseconds timeout);

// The test's own environment without any TUVEL_ variable, plus `extra`; the service's hosts, the
// image and avatar hosts and the DNS servers a child would use point at a closed local port unless
// `extra` names them.
std::vector<std::pair<std::string, std::string>> clean_env(
    std::vector<std::pair<std::string, std::string>> extra = {});

// A fresh empty folder under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// Writes an executable shell script ("#!/bin/sh" and `body`) and gives its path.
std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace tuvel_test
