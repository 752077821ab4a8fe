#pragma once

// One accepted connection of the file server: reading the request head within its limits,
// writing whole replies, and closing so that a reply already written is not cut off.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "nuvolk/http_client/writer.h"

namespace tuvel_library::file_server {

// The most bytes a request head may take, its empty last line included.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

// How long the writes of a connection may wait for its client.
struct WriteLimits {
  // One write that moves no byte for this long fails ("Resource temporarily unavailable").
  std::chrono::milliseconds idle;
  // All writes of the connection's reply together, however steadily the client reads: one that
  // takes its reply a byte at a time cannot hold the thread ("Connection timed out"). Time spent
  // waiting for a passed-through reply between writes does not count.
  std::chrono::milliseconds total;
};

// A write to the socket waits for room at most `idle`, and small writes are not held back. Set
// on a listener, both hold for every connection it accepts. (Reads keep their own deadline:
// `read_head`.)
std::expected<void, std::error_code> set_write_limits(int fd, std::chrono::milliseconds idle);

class Connection {
 public:
  // `limits.idle` is the one the socket was given by `set_write_limits`.
  Connection(int fd, WriteLimits limits) : fd_(fd), limits_(limits) {}
  ~Connection() { close(); }
  Connection(Connection&& other) noexcept
      : fd_(other.fd_), limits_(other.limits_), spent_(other.spent_), no_body_(other.no_body_) {
    other.fd_ = -1;
  }
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }

  // The request head: the lines read up to and including the first empty line (CRLF) after the
  // first line, or everything read when the input ends before it. The whole head must arrive
  // within `limit` (`timed_out` otherwise) and take at most `kMaxHeadBytes` (`message_size`
  // otherwise), so that a slow or endless head cannot hold the connection.
  std::expected<std::string, std::error_code> read_head(std::chrono::milliseconds limit);

  // Writes every byte of `first`, then of `second`, in as few calls as the socket allows, within
  // what is left of the reply's write time (`timed_out` once it is spent).
  std::expected<void, std::error_code> write_all(std::string_view first,
                                                 std::string_view second = {});

  // The request announced no body: nothing more can come, and the close need not look.
  void set_no_body() { no_body_ = true; }

  // Closes the connection. With input still unread (a body), it first ends the sending side and
  // reads and drops what the client sends (for at most a second): closing with unread input
  // resets the connection, which can destroy a reply the client has not read yet.
  void close();

 private:
  int fd_;
  WriteLimits limits_;
  std::chrono::steady_clock::duration spent_{};  // in writes so far
  bool no_body_ = false;
};

// The transport's writer over a connection: a reply passed through goes out as it arrives, its
// head gathered into one write.
class ConnectionWriter final : public tuvel_nuvolk::http_client::Writer {
 public:
  explicit ConnectionWriter(Connection& connection) : connection_(connection) {}
  std::expected<void, std::string> write(std::string_view chunk) override;

 private:
  Connection& connection_;
  std::string head_;
  bool in_head_ = true;
};

}  // namespace tuvel_library::file_server
