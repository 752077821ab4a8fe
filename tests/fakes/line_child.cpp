/*
 * Runs a helper program with its input closed and reads its output through one buffer kept between
 * calls. The process has to be reaped through wait, directly or by kill9, which clears running_ so
 * that the destructor does not kill it again.
 */
#include "fakes/line_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tuvel_test {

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
  // An empty output line also gives "", the same as a timeout or the end.
  return read_line(child_.out, out_, wait).value_or("");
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
