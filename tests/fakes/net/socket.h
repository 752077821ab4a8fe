#pragma once

// Small POSIX socket pieces shared by the network fakes. Everything listens on and connects to
// 127.0.0.1 only: no fake ever sends traffic off this machine.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tuvel_test::net {

// A TCP listener on 127.0.0.1 at a free port.
int listen_loopback(std::uint16_t& port);
// A UDP socket bound to 127.0.0.1 at a free port.
int bind_udp_loopback(std::uint16_t& port);
// A TCP connection to 127.0.0.1:port, or -1.
int connect_loopback(std::uint16_t port);
// A port on 127.0.0.1 that nothing listens on (connections to it are refused).
std::uint16_t closed_port();
// True for "127.0.0.1" and "localhost": the only hosts the proxies connect to.
bool is_loopback_host(std::string_view host);

bool write_all(int fd, std::string_view data);

// Copies bytes both ways until either side closes or `stop` reads true.
void relay(int a, int b, const std::atomic<bool>& stop);

// Accepts connections on a listener and serves each on a thread of its own; the connection is
// closed when `serve` returns. `stop` ends the accepting, shuts every open connection (and every
// tracked descriptor) down and waits for the serving threads.
class ConnectionThreads {
 public:
  using Serve = std::function<void(int fd, std::size_t number)>;

  ConnectionThreads(int listener, Serve serve);
  ~ConnectionThreads() { stop(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  void stop();
  const std::atomic<bool>& stopping() const { return stopping_; }
  std::size_t accepted() const { return accepted_.load(); }
  // A descriptor of the caller's (an upstream connection) that `stop` shuts down too.
  void track(int fd);
  void forget(int fd);

 private:
  void accept_loop();

  int listener_;
  Serve serve_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::mutex mutex_;
  std::set<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tuvel_test::net
