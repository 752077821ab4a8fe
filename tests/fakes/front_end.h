#pragma once

// A scripted front end: starts tuvel-core with pipes on its standard input and output, writes
// lines to it and reads its lines back, as the desktop front end does.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/child_process.h"

namespace tuvel_test {

class FrontEnd {
 public:
  // Starts the program; `command.input` and `command.timeout` are not used.
  explicit FrontEnd(const ChildCommand& command);
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // Writes `line` and a line feed.
  void send(const std::string& line);
  // Closes the program's standard input (the front end goes away).
  void close_input();
  // The next line the program wrote, without its line feed; nothing when the output ended or
  // `timeout` passed first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the program to end and returns its exit status (-1 after a signal or the timeout,
  // when it is killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Kills the program with SIGKILL (it gets no chance to store anything) and reaps it.
  void kill();
  // The program's process id (its /proc entry while it runs).
  pid_t pid() const { return pid_; }
  // Everything the program wrote on standard error, once it has ended.
  const std::string& err() const { return err_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_fd_ = -1;
  std::string out_buffer_;
  std::string err_;
  std::thread err_reader_;
  std::optional<int> status_;
};

}  // namespace tuvel_test
