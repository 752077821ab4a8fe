/*
 * Reads lines from a descriptor through a 64 KiB buffer and writes whole blocks to another,
 * retrying calls that a signal interrupts. A waiting read polls both the input and a private pipe,
 * so `cancel` can wake it from another thread by writing one byte.
 */
#include "rpc/io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tuvel_rpc {
namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

}  // namespace

FdInput::FdInput(int fd) : fd_(fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    cancel_read_ = fds[0];
    cancel_write_ = fds[1];
  }
}

FdInput::~FdInput() {
  if (cancel_read_ >= 0) ::close(cancel_read_);
  if (cancel_write_ >= 0) ::close(cancel_write_);
}

void FdInput::cancel() {
  char byte = 1;
  if (cancel_write_ >= 0) (void)!::write(cancel_write_, &byte, 1);
}

std::expected<bool, std::string> FdInput::read_line(std::string& line) {
  bool got_any = false;
  while (true) {
    std::string_view pending(buffer_.data() + start_, buffer_.size() - start_);
    // With "a\nb" buffered, this call appends "a\n" and moves `start_` to 2; the next takes "b"
    // and reads on for its line feed.
    if (auto nl = pending.find('\n'); nl != std::string_view::npos) {
      line.append(pending.substr(0, nl + 1));
      start_ += nl + 1;
      return true;
    }
    if (!pending.empty()) {
      line.append(pending);
      got_any = true;
    }
    buffer_.clear();
    start_ = 0;
    // A last line without a line feed still counts as a line; only the call after it returns
    // false.
    if (ended_) return got_any;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_read_, POLLIN, 0}};
    if (::poll(fds, cancel_read_ >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // Checked before the input is read, so a cancel wins when both are ready.
    if (fds[1].revents != 0) {
      ended_ = true;
      return got_any;
    }
    buffer_.resize(64 * 1024);
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      // Drops the filler bytes `resize` added, which a retry would otherwise take for input.
      buffer_.clear();
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    buffer_.resize(static_cast<std::size_t>(n));
    if (n == 0) ended_ = true;
  }
}

std::expected<void, std::string> FdOutput::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tuvel_rpc
