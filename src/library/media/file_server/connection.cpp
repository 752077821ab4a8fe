#include "library/media/file_server/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/platform/os_error.h"
#include "library/media/file_server/request_head.h"

namespace tuvel_library::file_server {
namespace {


timeval as_timeval(std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return tv;
}

// Waits for input until `deadline`; false when it passed first.
std::expected<bool, std::error_code> wait_readable(int fd,
                                                   std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return std::unexpected(tuvel_base::platform::last_os_error());
  }
}

}  // namespace

std::expected<void, std::error_code> set_write_limits(int fd, std::chrono::milliseconds idle) {
  const timeval w = as_timeval(idle);
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return std::unexpected(tuvel_base::platform::last_os_error());
  }
  return {};
}

std::expected<std::string, std::error_code> Connection::read_head(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  constexpr std::size_t kReadSize = 8192;
  std::string head;
  std::size_t size = 0;
  HeadScanner scanner;
  while (true) {
    const std::size_t room = std::min(kMaxHeadBytes - size, kReadSize);
    head.resize(size + room);
    // Most heads are there when the connection is taken: wait only when nothing is.
    const ssize_t n = ::recv(fd_, head.data() + size, room, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(tuvel_base::platform::last_os_error());
      auto ready = wait_readable(fd_, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(std::make_error_code(std::errc::timed_out));
      continue;
    }
    if (n == 0) {  // the input ended before the empty line
      head.resize(size);
      return head;
    }
    size += static_cast<std::size_t>(n);
    if (const std::optional<std::size_t> end = scanner.scan(std::string_view(head.data(), size))) {
      head.resize(*end);  // what follows the head is never read
      return head;
    }
    if (size == kMaxHeadBytes) {
      return std::unexpected(std::make_error_code(std::errc::message_size));
    }
  }
}

std::expected<void, std::error_code> Connection::write_all(std::string_view first,
                                                           std::string_view second) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point began = Clock::now();
  const Clock::time_point deadline = began + (limits_.total - spent_);
  // Counted on every way out, failures too.
  struct Spent {
    Clock::duration& spent;
    Clock::time_point began;
    ~Spent() { spent += Clock::now() - began; }
  } counted{spent_, began};
  const auto timed_out = [] { return std::make_error_code(std::errc::timed_out); };
  bool shortened = false;
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                    {const_cast<char*>(second.data()), second.size()}};
  iovec* next = parts;
  int count = second.empty() ? 1 : 2;
  while (count > 0) {
    if (next->iov_len == 0) {
      ++next;
      --count;
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return std::unexpected(timed_out());
    // Near the end of the write time a send may wait only for what is left of it, not for the
    // socket's whole idle limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (left < limits_.idle) {
      const timeval w = as_timeval(left);
      if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) {
        return std::unexpected(tuvel_base::platform::last_os_error());
      }
      shortened = true;
    }
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // No SIGPIPE when the client has gone: the failure comes back as EPIPE.
    const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = tuvel_base::platform::last_os_error();
      if (shortened && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return std::unexpected(timed_out());
      }
      return std::unexpected(error);
    }
    auto sent = static_cast<std::size_t>(n);
    while (count > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return {};
}

void Connection::close() {
  if (fd_ < 0) return;
  // Input still waiting means a body that was never read: close in stages. Without any, a plain
  // close cannot reset the connection.
  char first[1];
  const bool waiting = !no_body_ && ::recv(fd_, first, sizeof first, MSG_DONTWAIT) > 0;
  if (waiting && ::shutdown(fd_, SHUT_WR) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char sink[4096];
    std::size_t dropped = 0;
    while (dropped < 1024 * 1024) {
      auto ready = wait_readable(fd_, deadline);
      if (!ready || !*ready) break;
      const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      dropped += static_cast<std::size_t>(n);
    }
  }
  ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::string> ConnectionWriter::write(std::string_view chunk) {
  if (in_head_) {
    head_ += chunk;
    // The transport hands the head over line by line; it goes out whole at its empty line.
    if (chunk != "\r\n" && chunk != "\n") return {};
    in_head_ = false;
    auto written = connection_.write_all(head_);
    head_.clear();
    if (!written) return std::unexpected(written.error().message());
    return {};
  }
  auto written = connection_.write_all(chunk);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

}  // namespace tuvel_library::file_server
