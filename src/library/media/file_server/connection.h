#pragma once

// One connection of the file server, from its complete request head on: writing whole replies,
// and closing so that a reply already written is not cut off. The socket does not block: what a
// client is not ready to take yet goes, with the close, to the watcher (watcher.h), which finishes
// it without holding a pool thread; only when the watcher has no room left does the write wait
// for the client on the pool thread.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "nuvolk/http_client/writer.h"

namespace tuvel_library::file_server {

class Watcher;

// The most bytes a request head may take, its empty last line included.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

// How long the writes of a connection may wait for its client.
struct WriteLimits {
  // A reply whose client takes no byte for this long fails ("Resource temporarily unavailable").
  std::chrono::milliseconds idle;
  // All writes of the connection's reply together, however steadily the client reads: one that
  // takes its reply a byte at a time cannot hold the connection ("Connection timed out"). Time
  // spent waiting for a passed-through reply between writes does not count.
  std::chrono::milliseconds total;
};

// Small writes are not held back. Set on a listener, it holds for every connection it accepts.
std::expected<void, std::error_code> set_no_delay(int fd);

// A reply's part that the client has not taken yet.
struct Unsent {
  std::string bytes;  // from `offset` on
  std::size_t offset = 0;
  int file = -1;  // then `file_left` bytes of this file from `file_offset` (owned)
  off_t file_offset = 0;
  std::size_t file_left = 0;
  bool empty() const { return offset == bytes.size() && file_left == 0; }
};

// Sends what of `unsent` the socket `fd` takes now, without waiting: true once all of it is sent
// (the bytes freed, the file closed), false when the socket has no room left; `moved` is set when
// any byte went.
std::expected<bool, std::error_code> send_unsent(int fd, Unsent& unsent, bool& moved);

class Connection {
 public:
  // `fd` does not block; `head` is the request head that the watcher read. Without a watcher every
  // write waits for the client.
  Connection(int fd, WriteLimits limits, std::string head, Watcher* watcher = nullptr)
      : fd_(fd), limits_(limits), head_(std::move(head)), watcher_(watcher) {}
  ~Connection() { close(); }
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  // The lines read up to and including the first empty line (CRLF) after the first line, or
  // everything read when the input ended before it.
  const std::string& head() const { return head_; }

  // Writes every byte of `first`, then of `second`, after what earlier writes left unsent, within
  // what is left of the reply's write time (`timed_out` once it is spent).
  std::expected<void, std::error_code> write_all(std::string_view first,
                                                 std::string_view second = {});
  // Writes `head`, then `length` bytes of the open file `file`, which the connection takes over
  // (and closes): the file is sent from the disk, never held in memory.
  std::expected<void, std::error_code> write_file(std::string_view head, int file,
                                                  std::size_t length);

  // The request announced no body: nothing more can come, and the close need not look.
  void set_no_body() { no_body_ = true; }

  // Closes the connection, or hands it with what is unsent to the watcher. With input still unread
  // (a body), the sending side is ended first and what the client sends is read and dropped (for
  // at most a second): closing with unread input resets the connection, which can destroy a reply
  // the client has not read yet.
  void close();

 private:
  using Clock = std::chrono::steady_clock;

  std::expected<void, std::error_code> write_parts(std::string_view first, std::string_view second,
                                                   Clock::time_point deadline);
  // Sends what is unsent without waiting (`file_server::send_unsent`), giving back its memory's
  // room once the bytes are sent; true once it is all sent.
  std::expected<bool, std::error_code> send_unsent();
  // Waits until the client takes more: at most the idle limit, and until `deadline` (the end of
  // the reply's write time).
  std::expected<void, std::error_code> wait_for_client(Clock::time_point deadline);
  // The watcher takes `unsent_` over (room for `more` more bytes); false when it has no room.
  bool room_to_leave(std::size_t more);
  void release_room();

  int fd_;
  WriteLimits limits_;
  std::string head_;
  Watcher* watcher_;
  Unsent unsent_;
  std::chrono::steady_clock::duration spent_{};  // in writes so far
  bool no_body_ = false;
  bool broken_ = false;  // a write failed: the reply is given up
  // The watcher's room this connection holds: a place, and bytes of memory.
  bool has_place_ = false;
  std::size_t room_bytes_ = 0;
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
