#include "fakes/line_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tuvel_test {

using namespace std::chrono_literals;

LineChild::LineChild(std::string program, std::vector<std::string> args,
                     std::vector<std::pair<std::string, std::string>> env)
    : child_(spawn_piped(
          {.program = std::move(program), .args = std::move(args), .env = clean_env(std::move(env))})) {
  ::close(child_.in);
}

LineChild::~LineChild() {
  if (running_) kill9();
  ::close(child_.out);
  ::close(child_.err);
}

std::string LineChild::line(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (auto nl = out_.find('\n'); nl != std::string::npos) {
      std::string l = out_.substr(0, nl);
      out_.erase(0, nl + 1);
      return l;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return "";
    pollfd p{child_.out, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(child_.out, buf, sizeof buf);
    if (n <= 0) return "";
    out_.append(buf, static_cast<std::size_t>(n));
  }
}

void LineChild::kill9() {
  ::kill(child_.pid, SIGKILL);
  wait();
}

int LineChild::wait() {
  int status = 0;
  ::waitpid(child_.pid, &status, 0);
  running_ = false;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LineChild::errors() {
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(child_.err, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

}  // namespace tuvel_test
