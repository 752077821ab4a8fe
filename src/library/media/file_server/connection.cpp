/*
 * Writes replies to a non-blocking socket and decides who waits when the client is slow. A write
 * first flushes what earlier ones left, then sends what the socket takes; the rest goes to
 * `unsent_` if the watcher grants room, otherwise the calling thread polls. A successful write can
 * thus mean queued rather than sent, and `close` must follow to hand the queue to the watcher. A
 * non-empty queue on an unbroken connection implies that a watcher place is held, so that handover
 * cannot be refused. The time spent in writes adds up in `spent_`, which shortens the deadline of
 * each later one.
 */
#include "library/media/file_server/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/platform/os_error.h"
#include "library/media/file_server/watcher.h"

namespace tuvel_library::file_server {
namespace {

using Clock = std::chrono::steady_clock;

std::error_code timed_out() { return std::make_error_code(std::errc::timed_out); }

// Waits for input until `deadline`; false when it passed first.
std::expected<bool, std::error_code> wait_readable(int fd, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The cast above drops the fraction, so 1 is added to keep the poll from waking early: 1500.7
    // ms left becomes 1501.
    const int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return std::unexpected(tuvel_base::platform::last_os_error());
  }
}

// Counts the time of one write call into the connection's total, on every way out.
struct Spent {
  std::chrono::steady_clock::duration& spent;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  ~Spent() { spent += std::chrono::steady_clock::now() - began; }
};

}  // namespace

std::expected<void, std::error_code> set_no_delay(int fd) {
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return std::unexpected(tuvel_base::platform::last_os_error());
  }
  return {};
}

// Socket, queued data, file and watcher room leave `other` with neutral values, so its destructor
// neither closes nor gives back what now belongs here.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      limits_(other.limits_),
      head_(std::move(other.head_)),
      watcher_(other.watcher_),
      unsent_(std::exchange(other.unsent_, Unsent{})),
      spent_(other.spent_),
      no_body_(other.no_body_),
      broken_(other.broken_),
      has_place_(std::exchange(other.has_place_, false)),
      room_bytes_(std::exchange(other.room_bytes_, 0)) {}

std::expected<bool, std::error_code> send_unsent(int fd, Unsent& unsent, bool& moved) {
  // A full socket is not an error but `false`; `errno` must still be that of the call just made.
  const auto failed = [] {
    return errno == EAGAIN || errno == EWOULDBLOCK
               ? std::expected<bool, std::error_code>(false)
               : std::unexpected(tuvel_base::platform::last_os_error());
  };
  while (unsent.offset < unsent.bytes.size()) {
    const ssize_t n = ::send(fd, unsent.bytes.data() + unsent.offset,
                             unsent.bytes.size() - unsent.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    unsent.offset += static_cast<std::size_t>(n);
    moved = true;
  }
  // Swapping with an empty string frees the memory, which `clear` would keep; an empty `bytes` is
  // also the sign by which the connection gives its room back.
  std::string().swap(unsent.bytes);
  unsent.offset = 0;
  while (unsent.file_left > 0) {
    // `sendfile` advances `file_offset` itself, so only `file_left` is counted down here.
    const ssize_t n = ::sendfile(fd, unsent.file, &unsent.file_offset, unsent.file_left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    // The file became shorter than its reply's length: the client cannot get the rest.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    unsent.file_left -= static_cast<std::size_t>(n);
    moved = true;
  }
  if (unsent.file >= 0) ::close(std::exchange(unsent.file, -1));
  return true;
}

std::expected<bool, std::error_code> Connection::send_unsent() {
  bool moved = false;
  auto sent = file_server::send_unsent(fd_, unsent_, moved);
  // The memory room goes back as soon as the bytes are out, even while a file is still being sent;
  // the place is kept. Bytes sent in part stay charged in full.
  if (unsent_.bytes.empty() && watcher_ != nullptr) {
    watcher_->give_bytes(std::exchange(room_bytes_, 0));
  }
  return sent;
}

std::expected<void, std::error_code> Connection::wait_for_client(Clock::time_point deadline) {
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(timed_out());
    // Rounded up, so that the poll does not end just before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // Tells which limit a silent poll has reached: with 30 s idle and 10 s left it lasts 10 s and
    // gives `timed_out`; with 60 s left it lasts 30 s and gives EAGAIN.
    const bool idle_first = limits_.idle <= left;
    pollfd p{fd_, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min(limits_.idle, left).count()));
    if (n > 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(tuvel_base::platform::last_os_error());
    }
    // No byte taken for the idle limit: the error a socket that waited so long for room gives.
    if (idle_first) return std::unexpected(std::error_code(EAGAIN, std::system_category()));
    return std::unexpected(timed_out());
  }
}

// The place is taken once and kept for later calls, even if the bytes are then refused;
// `release_room` or the handover in `close` settles it. A file needs no memory, so its callers
// pass 0.
bool Connection::room_to_leave(std::size_t more) {
  if (watcher_ == nullptr) return false;
  if (!has_place_) {
    if (!watcher_->take_place()) return false;
    has_place_ = true;
  }
  if (more == 0) return true;
  if (!watcher_->take_bytes(more)) return false;
  room_bytes_ += more;
  return true;
}

void Connection::release_room() {
  if (watcher_ == nullptr) return;
  watcher_->give_bytes(std::exchange(room_bytes_, 0));
  if (std::exchange(has_place_, false)) watcher_->give_place();
}

std::expected<void, std::error_code> Connection::write_all(std::string_view first,
                                                           std::string_view second) {
  // Adds this call's time to `spent_` only on return, so the deadline below uses the earlier
  // writes alone: a total of 60 s with 20 s spent leaves 40 s.
  const Spent counted{spent_};
  auto written = write_parts(first, second, counted.began + (limits_.total - spent_));
  if (!written) broken_ = true;
  return written;
}

std::expected<void, std::error_code> Connection::write_parts(std::string_view first,
                                                             std::string_view second,
                                                             Clock::time_point deadline) {
  // What an earlier write left goes first; while it waits, the new bytes wait behind it.
  while (!unsent_.empty()) {
    auto sent = send_unsent();
    if (!sent) return std::unexpected(sent.error());
    if (*sent) break;
    if (room_to_leave(first.size() + second.size())) {
      // Copied, because the views belong to the caller and may be gone when the bytes are sent.
      unsent_.bytes.append(first);
      unsent_.bytes.append(second);
      return {};
    }
    if (auto waited = wait_for_client(deadline); !waited) return waited;
  }
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                    {const_cast<char*>(second.data()), second.size()}};
  iovec* next = parts;
  int count = 2;
  while (count > 0) {
    // Skips empty parts, so writing nothing ends without a system call.
    if (next->iov_len == 0) {
      ++next;
      --count;
      continue;
    }
    // Checked each round, as a client that keeps taking a few bytes might never let the wait below
    // run out.
    if (Clock::now() >= deadline) return std::unexpected(timed_out());
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // No SIGPIPE when the client has gone: the failure comes back as EPIPE.
    const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return std::unexpected(tuvel_base::platform::last_os_error());
      }
      // The client takes no more now: the watcher sends the rest when it does, or, without room
      // there, this thread waits for it.
      std::size_t rest = 0;
      for (int i = 0; i < count; ++i) rest += next[i].iov_len;
      if (room_to_leave(rest)) {
        for (int i = 0; i < count; ++i) {
          unsent_.bytes.append(static_cast<const char*>(next[i].iov_base), next[i].iov_len);
        }
        return {};
      }
      if (auto waited = wait_for_client(deadline); !waited) return waited;
      continue;
    }
    auto sent = static_cast<std::size_t>(n);
    // Drops the parts sent whole and moves into the next: with parts of 100 and 50 bytes and 120
    // sent, the first goes and the second keeps its last 30.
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

std::expected<void, std::error_code> Connection::write_file(std::string_view head, int file,
                                                            std::size_t length) {
  const Spent counted{spent_};
  const Clock::time_point deadline = counted.began + (limits_.total - spent_);
  auto written = write_parts(head, {}, deadline);
  if (written) {
    if (unsent_.file >= 0) ::close(unsent_.file);
    // Ownership passes to `unsent_`, leaving `file` at -1; the close at the end thus acts only
    // when the head could not be written.
    unsent_.file = std::exchange(file, -1);
    // Sending starts at the file's first byte, whatever the descriptor's own position is.
    unsent_.file_offset = 0;
    unsent_.file_left = length;
    while (true) {
      auto sent = send_unsent();
      if (!sent) {
        written = std::unexpected(sent.error());
        break;
      }
      // Done when all is sent, or when the watcher can take over the rest at the close; otherwise
      // this thread waits and tries again.
      if (*sent || room_to_leave(0)) break;
      if (auto waited = wait_for_client(deadline); !waited) {
        written = waited;
        break;
      }
    }
  }
  if (file >= 0) ::close(file);
  if (!written) broken_ = true;
  return written;
}

void Connection::close() {
  if (fd_ < 0) return;
  // Input still waiting means a body that was never read: close in stages. Without any, a plain
  // close cannot reset the connection.
  char first[1];
  // The byte read here is dropped, which is harmless as the body is being discarded anyway.
  const bool waiting = !no_body_ && ::recv(fd_, first, sizeof first, MSG_DONTWAIT) > 0;
  // A reply that failed is not finished elsewhere either.
  if (!broken_ && (!unsent_.empty() || waiting) && room_to_leave(0)) {
    // The descriptor, the queue and the byte room are emptied here as they pass over, so the
    // destructor's second `close` finds nothing to do. The place passes too, so it is only
    // unmarked, not given back.
    watcher_->adopt(std::exchange(fd_, -1), limits_, spent_, std::exchange(unsent_, Unsent{}),
                    waiting, std::exchange(room_bytes_, 0));
    has_place_ = false;
    return;
  }
  // Ending only the sending side lets the client read the reply to its end while its remaining
  // input is drained here, for at most a second or about 1 MiB.
  if (waiting && ::shutdown(fd_, SHUT_WR) == 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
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
  // A file can still be held after a failed write, which the watcher does not take over.
  if (unsent_.file >= 0) ::close(std::exchange(unsent_.file, -1));
  release_room();
  ::close(std::exchange(fd_, -1));
}

std::expected<void, std::string> ConnectionWriter::write(std::string_view chunk) {
  if (in_head_) {
    head_ += chunk;
    // The transport hands the head over line by line; it goes out whole at its empty line.
    if (chunk != "\r\n" && chunk != "\n") return {};
    // From now on chunks pass straight through, so a body chunk that is just a line break is not
    // taken for the end of a head.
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
