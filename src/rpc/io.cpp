#include "rpc/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tuvel_rpc {
namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

}  // namespace

std::expected<bool, std::string> FdInput::read_line(std::string& line) {
  bool got_any = false;
  while (true) {
    std::string_view pending(buffer_.data() + start_, buffer_.size() - start_);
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
    if (ended_) return got_any;
    buffer_.resize(64 * 1024);
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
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
