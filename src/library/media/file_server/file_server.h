#pragma once

// The local file server: HTTP/1.1 on 127.0.0.1 at a port the system chooses, from which the
// front end loads every picture it shows ("/thumbs/" + pin id, "/covers/" + pin ids separated by
// ",", "/masters/" + pin id, "/avatars/" + avatar key). One request and one reply per connection.
// The accept thread (watcher.h) reads each request head and hands the connection to the pool
// "file_server", and takes back the rest of each reply its client has not read yet; there is no
// stop.
//
// Only requests addressed to this server by name (Host 127.0.0.1:port or localhost:port) are
// served, so that a web page cannot read the library through a host name it rebinds to the
// loopback address; the head is held to `kMaxHeadBytes` and must arrive within the read time-out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/media/file_server/connection.h"
#include "library/media/file_server/handles.h"

namespace tuvel_library::file_server {

inline constexpr std::size_t kPoolSize = 20;
inline constexpr std::chrono::seconds kReadTimeout{5};
// A reply whose client takes no byte for this long is given up.
inline constexpr std::chrono::seconds kWriteTimeout{10};
// All writes of one reply together (`WriteLimits::total`): far more than a picture takes to a
// client on the same machine.
inline constexpr std::chrono::seconds kReplyWriteTime{60};
// From this many connections waiting for a pool thread on, each new one is logged.
inline constexpr std::size_t kQueuedWarning = 6;

struct SocketAddress {
  std::string ip;
  std::uint16_t port = 0;

  std::string to_string() const { return ip + ":" + std::to_string(port); }
};

// Starts the pool and the accept thread and returns once the listener is bound. A listener that
// cannot be bound, or an accept thread that ends before it reports, is a fatal failure. Tests
// shorten `reply_write_time`.
SocketAddress start(event_loop::EventBus bus, config::Config config, store::Database db,
                    thumbs::ThumbStore thumbs,
                    std::chrono::milliseconds reply_write_time = kReplyWriteTime);

// Serves one connection of the server on `port` and closes it.
void handle_file_request(Connection connection, const Handles& handles, std::uint16_t port);

}  // namespace tuvel_library::file_server
