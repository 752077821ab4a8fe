#pragma once

// Pieces for driving the channel in-process: an output that keeps the lines written, an input
// fed through a pipe, and a handler that records what it is called with.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "rpc/io.h"
#include "rpc/loop.h"

namespace tuvel_rpc::testing {

class CapturedOutput final : public Output {
 public:
  std::expected<void, std::string> write_all(std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (fail_) return std::unexpected(std::string("Broken pipe (os error 32)"));
    text_ += data;
    changed_.notify_all();
    return {};
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
      size_t nl = text_.find('\n', at);
      if (nl == std::string::npos) break;
      out.push_back(text_.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  // Waits until `count` lines have been written.
  bool wait_lines(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n')) >= count;
    });
  }
  void set_failing(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool fail_ = false;
};

// The read end of a pipe as the channel's input; the test writes the other end.
class PipeInput {
 public:
  PipeInput() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    input_ = std::make_unique<FdInput>(read_fd_);
  }
  ~PipeInput() {
    close_writer();
    ::close(read_fd_);
  }
  Input& input() { return *input_; }
  void write(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(write_fd_, text.data(), text.size());
      if (n <= 0) throw std::runtime_error("write");
      text.remove_prefix(static_cast<size_t>(n));
    }
  }
  void line(std::string_view text) { write(std::string(text) + "\n"); }
  void close_writer() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::unique_ptr<FdInput> input_;
};

}  // namespace tuvel_rpc::testing
