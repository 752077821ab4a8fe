/*
 * Drives a running program over pipes: lines go out through send and come back through read_line,
 * while a thread gathers standard error. wait is where a run ends: it reaps the process, records
 * the status and joins the thread, and both kill and the destructor go through it. The text from
 * err is complete once wait has returned.
 */
#include "fakes/front_end.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tuvel_test {

FrontEnd::FrontEnd(const ChildCommand& command) {
  SpawnedChild child = spawn_piped(command);
  pid_ = child.pid;
  in_ = child.in;
  out_ = child.out;
  err_fd_ = child.err;
  // Standard error is drained all the time; otherwise a program that fills that pipe would block
  // while the test waits for its next line.
  err_reader_ = std::thread([this] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_fd_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) err_.append(buf, static_cast<size_t>(n));
    }
  });
}

FrontEnd::~FrontEnd() {
  // Closing the input first lets a program that stops at the end of its input leave by itself
  // within the five seconds; after that, wait kills it.
  close_input();
  if (!status_) wait(std::chrono::seconds(5));
  if (out_ >= 0) ::close(out_);
}

void FrontEnd::send(const std::string& line) {
  std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to the program failed");
    done += static_cast<size_t>(n);
  }
}

void FrontEnd::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::optional<std::string> FrontEnd::read_line(std::chrono::milliseconds timeout) {
  return tuvel_test::read_line(out_, out_buffer_, timeout);
}

void FrontEnd::kill() {
  // Once the process is reaped its id may belong to another one, so no signal is sent when a
  // status is known.
  if (!status_) ::kill(pid_, SIGKILL);
  wait();
}

int FrontEnd::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int wstatus = 0;
  while (true) {
    pid_t done = ::waitpid(pid_, &wstatus, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &wstatus, 0);
      status_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A status already set here is the -1 of a timeout, which must not be replaced.
  if (!status_) status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (err_reader_.joinable()) err_reader_.join();
  if (err_fd_ >= 0) ::close(err_fd_);
  err_fd_ = -1;
  return *status_;
}

}  // namespace tuvel_test
