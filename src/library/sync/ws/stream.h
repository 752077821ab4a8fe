#pragma once

// The websocket's connection: a TCP (or TLS) stream opened by its own libcurl handle in
// CONNECT_ONLY mode, directly or through the chosen proxy (an HTTP CONNECT tunnel, SOCKS5 or
// SOCKS4, each spoken by libcurl), then the opening handshake over it.
//
// One thread reads and another writes at the same time: libcurl's receive and send calls run
// non-blocking under one mutex, and the waiting for the socket (poll) happens outside it, so
// neither side holds the other up. `shutdown` gives the connection up: the socket ends in both
// directions, which wakes a reader that waits for the server, and nothing is read or written
// after it. A wait that finds the socket hung up or failed ends the read or write when the next
// call still has nothing, so no reader turns in a loop on a dead socket.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/error/error.h"
#include "nuvolk/http_client/switches.h"
#include "nuvolk/proxy/proxy.h"

namespace tuvel_library::ws::stream {

using Clock = std::chrono::steady_clock;

struct Limits {
  // From the first step of an attempt to the end of the handshake: TCP, proxy, TLS, upgrade.
  std::chrono::milliseconds connect{10'000};
  // A frame begun, in either direction, ends within this.
  std::chrono::milliseconds frame{30'000};
  // TCP keep-alive: first probe after this idle time, then one per interval.
  std::chrono::seconds keepalive_idle{60};
  std::chrono::seconds keepalive_interval{10};
  // Data sent and not acknowledged for this long ends the connection (TCP_USER_TIMEOUT): a dead
  // peer is found after the next ping.
  std::chrono::milliseconds unacknowledged{30'000};
};

// Where the websocket URL points.
struct Target {
  bool secure = false;  // wss
  std::string host;     // as written (an IPv6 host keeps its brackets)
  std::uint16_t port = 80;
  bool port_given = false;
  std::string path;  // "/ws"

  // ws://host[:port]/path or wss://…; InvalidUrl ("Url error: " and the URL) otherwise.
  static std::expected<Target, error::Error> parse(std::string_view url);
  // "host" or "host:port" when the port is not the scheme's: the handshake's Host field.
  std::string host_field() const;
};

// The ways to try for one connection, in order, and the dead list they are judged by.
struct ProxyChain {
  std::vector<tuvel_nuvolk::proxy::Proxy> ways;
  // Whether a way has died since the chain was made (skipped then); none: never.
  std::function<bool(const tuvel_nuvolk::proxy::Proxy&)> is_dead;
  // Marks a proxy that failed; none: nothing is marked.
  std::function<void(const tuvel_nuvolk::proxy::Proxy&)> mark_dead;
};

class Stream {
 public:
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Opens the connection within `deadline`, trying the ways of `chain` in order: a way whose
  // proxy fails (it cannot be reached, refuses or garbles the tunnel) is marked dead and the next
  // one tried; any other failure ends the attempt. Failures: UnknownHost for a name that does not
  // resolve, IoError for a TCP connection or a proxy that fails, WebSocket for a TLS failure.
  static std::expected<std::shared_ptr<Stream>, error::Error> open(
      const Target& target, const ProxyChain& chain,
      const tuvel_nuvolk::http_client::Switches& switches, const Limits& limits,
      Clock::time_point deadline);
  // Through `proxy`, then (when the proxy fails) directly; nothing is marked.
  static std::expected<std::shared_ptr<Stream>, error::Error> open(
      const Target& target, const tuvel_nuvolk::proxy::Proxy& proxy,
      const tuvel_nuvolk::http_client::Switches& switches, const Limits& limits,
      Clock::time_point deadline);

  // Writes every byte, waiting for room until `deadline` (none: for ever).
  std::expected<void, error::Error> write_all(std::string_view bytes,
                                              std::optional<Clock::time_point> deadline);
  // Reads what is there, waiting until `deadline` for at least one byte (none: for ever); 0 is
  // the end of the stream.
  std::expected<std::size_t, error::Error> read_some(char* into, std::size_t size,
                                                     std::optional<Clock::time_point> deadline);
  // Gives the connection up: the socket ends in both directions, a waiting reader and writer wake
  // and fail, and every later read and write fails at once (the kernel may still take the
  // peer's bytes after the end, which must not keep a reader busy).
  void shutdown();
  bool given_up() const { return given_up_.load(); }

  // Whether a proxy carried the connection (false when it went direct).
  bool through_proxy() const { return through_proxy_; }

 private:
  Stream(void* handle, int fd, bool through_proxy)
      : handle_(handle), fd_(fd), through_proxy_(through_proxy) {}

  std::mutex mutex_;  // held around each libcurl call on the handle, never while waiting
  void* handle_;      // CURL*
  int fd_;
  bool through_proxy_;
  std::atomic<bool> given_up_{false};
};

// A connection after a successful opening handshake.
struct Connection {
  std::shared_ptr<Stream> stream;
  // What the server sent after the handshake's reply, in the same read: the first frames.
  std::string early_bytes;
};

// Sends the handshake for `target` over `stream` and checks the reply, all within `deadline`.
// The reply head is held to `frames::kMaxReplyHead` bytes.
std::expected<Connection, error::Error> handshake(std::shared_ptr<Stream> stream,
                                                  const Target& target, Clock::time_point deadline);

}  // namespace tuvel_library::ws::stream
