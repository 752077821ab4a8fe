#include "base/platform/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace tuvel_base::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read, write;
};

std::expected<void, int> make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return {};
}

// The caller may not ignore SIGPIPE (tuvel-core does not): while it runs a helper, a write to a
// helper that stopped reading must fail with EPIPE instead of ending the caller.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
  ~SigpipeBlocked() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec now{};
      ::sigtimedwait(&pipe_, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool was_pending_ = false;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<HelperExit, HelperFailure> run_helper(const HelperCommand& command) {
  SigpipeBlocked sigpipe_blocked;
  Pipe in, out;
  if (command.input) {
    if (auto made = make_pipe(in); !made)
      return std::unexpected(HelperFailure{HelperFailure::Kind::Io, made.error()});
  }
  if (command.capture_output) {
    if (auto made = make_pipe(out); !made)
      return std::unexpected(HelperFailure{HelperFailure::Kind::Io, made.error()});
  }

  SpawnSetup setup;
  auto* actions = setup.actions();
  if (command.input) {
    posix_spawn_file_actions_adddup2(actions, in.read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (command.capture_output) {
    posix_spawn_file_actions_adddup2(actions, out.write.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors the caller opened without O_CLOEXEC (databases, sockets) stay with the caller.
  posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
  // An ignored signal stays ignored across exec; the helper gets the defaults and no mask.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(setup.attributes(), &none);
  posix_spawnattr_setsigdefault(setup.attributes(), &defaults);
  posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text{command.program.string()};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc =
      ::posix_spawn(&pid, argv_text[0].c_str(), actions, setup.attributes(), argv.data(), environ);
  in.read.reset();
  out.write.reset();
  if (rc != 0) return std::unexpected(HelperFailure{HelperFailure::Kind::Start, rc});

  const auto deadline = Clock::now() + command.time_limit;
  const std::string input = command.input.value_or(std::string());
  std::size_t written = 0;
  if (in.write.open()) {
    if (input.empty()) {
      in.write.reset();
    } else {
      ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
    }
  }
  if (out.read.open()) ::fcntl(out.read.get(), F_SETFL, O_NONBLOCK);

  HelperExit result;
  char buffer[65536];
  // Takes what the helper has written so far, but never past the deadline (a helper may write
  // without end); an error number after a failed read.
  auto read_available = [&]() -> std::expected<void, int> {
    while (out.read.open() && Clock::now() < deadline) {
      ssize_t n = ::read(out.read.get(), buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        out.read.reset();
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN) {
        break;
      } else {
        return std::unexpected(errno);
      }
    }
    return {};
  };

  while (true) {
    int status = 0;
    pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
      // A descendant may still hold standard output open: take what is there and stop.
      if (auto read = read_available(); !read)
        return std::unexpected(HelperFailure{HelperFailure::Kind::Io, read.error()});
      if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
      return result;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill_and_reap(pid);
      return std::unexpected(HelperFailure{HelperFailure::Kind::TimedOut});
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (in.write.open()) fds[count++] = {in.write.get(), POLLOUT, 0};
    if (out.read.open()) fds[count++] = {out.read.get(), POLLIN, 0};
    // With its pipes closed the helper's end is seen only by asking for it, so ask often.
    auto wait = std::min(left, std::chrono::milliseconds(count > 0 ? 10 : 1));
    if (::poll(fds, count, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
      int error = errno;
      kill_and_reap(pid);
      return std::unexpected(HelperFailure{HelperFailure::Kind::Io, error});
    }
    if (in.write.open()) {
      ssize_t n = ::write(in.write.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // EPIPE: the helper stopped reading; its exit status tells the rest.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.write.reset();
    }
    if (auto read = read_available(); !read) {
      kill_and_reap(pid);
      return std::unexpected(HelperFailure{HelperFailure::Kind::Io, read.error()});
    }
  }
}

}  // namespace tuvel_base::platform
