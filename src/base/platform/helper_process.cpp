#include "base/platform/helper_process.h"

#include "base/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tuvel_base::platform {
namespace {

using Clock = std::chrono::steady_clock;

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

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  (void)wait_child(pid);
}

}  // namespace

std::expected<HelperExit, HelperFailure> run_helper(const HelperCommand& command) {
  SigpipeBlocked sigpipe_blocked;
  using Options = ChildOptions;
  auto child = spawn_child(
      Options{.program = command.program,
           .args = command.args,
           .input = command.input ? Options::Input::Pipe : Options::Input::Null,
           .output = command.capture_output ? Options::Output::Pipe : Options::Output::Null});
  if (!child) {
    return std::unexpected(HelperFailure{
        child.error().pipe ? HelperFailure::Kind::Io : HelperFailure::Kind::Start,
        child.error().code});
  }
  const pid_t pid = child->pid;
  Descriptor& in_write = child->input;
  Descriptor& out_read = child->output;

  const auto deadline = Clock::now() + command.time_limit;
  const std::string input = command.input.value_or(std::string());
  std::size_t written = 0;
  if (in_write.open()) {
    if (input.empty()) {
      in_write.reset();
    } else {
      ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
    }
  }
  if (out_read.open()) ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);

  HelperExit result;
  char buffer[65536];
  // Takes what the helper has written so far, but never past the deadline (a helper may write
  // without end); an error number after a failed read.
  auto read_available = [&]() -> std::expected<void, int> {
    while (out_read.open() && Clock::now() < deadline) {
      ssize_t n = ::read(out_read.get(), buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        out_read.reset();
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
    if (in_write.open()) fds[count++] = {in_write.get(), POLLOUT, 0};
    if (out_read.open()) fds[count++] = {out_read.get(), POLLIN, 0};
    // With its pipes closed the helper's end is seen only by asking for it, so ask often.
    auto wait = std::min(left, std::chrono::milliseconds(count > 0 ? 10 : 1));
    if (::poll(fds, count, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
      int error = errno;
      kill_and_reap(pid);
      return std::unexpected(HelperFailure{HelperFailure::Kind::Io, error});
    }
    if (in_write.open()) {
      ssize_t n = ::write(in_write.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // EPIPE: the helper stopped reading; its exit status tells the rest.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_write.reset();
    }
    if (auto read = read_available(); !read) {
      kill_and_reap(pid);
      return std::unexpected(HelperFailure{HelperFailure::Kind::Io, read.error()});
    }
  }
}

}  // namespace tuvel_base::platform
