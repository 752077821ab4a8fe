#pragma once

// The two ends of the channel: line input and whole-line output on file descriptors.

#include <expected>
#include <string>
#include <string_view>

namespace tuvel_rpc {

class Input {
 public:
  virtual ~Input() = default;
  // Appends the bytes up to and including the next line feed (or to the end of input) to `line`.
  // Returns false when the input had already ended, or the I/O error's text.
  virtual std::expected<bool, std::string> read_line(std::string& line) = 0;
  // Makes a read that waits, and every later one, end as if the input had ended. Safe to call
  // from another thread.
  virtual void cancel() = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `data` or fails with the I/O error's text.
  virtual std::expected<void, std::string> write_all(std::string_view data) = 0;
};

// Buffered reading of a descriptor (the process's standard input).
class FdInput final : public Input {
 public:
  explicit FdInput(int fd);
  ~FdInput() override;
  FdInput(const FdInput&) = delete;
  FdInput& operator=(const FdInput&) = delete;
  std::expected<bool, std::string> read_line(std::string& line) override;
  void cancel() override;

 private:
  int fd_;
  int cancel_read_ = -1;  // a pipe whose write end `cancel` writes to wake a waiting read
  int cancel_write_ = -1;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
};

// Unbuffered writing of a descriptor (the process's standard output): each line reaches the
// reader as soon as it is written.
class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  std::expected<void, std::string> write_all(std::string_view data) override;

 private:
  int fd_;
};

}  // namespace tuvel_rpc
