#pragma once

// Starting a child process: the one place that calls posix_spawn. The child gets standard input
// from /dev/null or a pipe, standard output on a pipe or /dev/null, standard error on /dev/null
// or the caller's own, and no other descriptor of the caller; SIGPIPE at its default and no
// signal mask. The caller owns the pipe ends it is given and reaps the child.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tuvel_base::platform {

// An owned file descriptor, closed when destroyed.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct ChildOptions {
  enum class Input { Null, Pipe };
  enum class Output { Pipe, Null };
  enum class Errors { Null, Inherit };

  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  Input input = Input::Null;
  Output output = Output::Pipe;
  Errors errors = Errors::Null;
  // "NAME=value" entries; none: the caller's environment.
  std::optional<std::vector<std::string>> environment;
};

struct Child {
  pid_t pid = -1;
  Descriptor input;   // the writing end of the child's standard input (Input::Pipe)
  Descriptor output;  // the reading end of its standard output (Output::Pipe)
};

struct SpawnFailure {
  bool pipe = false;  // a pipe could not be made; otherwise the start failed
  int code = 0;       // the error number
};

std::expected<Child, SpawnFailure> spawn_child(const ChildOptions& options);

// Waits for the child's end; its exit status, or none when a signal ended it.
std::optional<int> wait_child(pid_t pid);

}  // namespace tuvel_base::platform
