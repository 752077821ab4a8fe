#pragma once

// Fake proxies on 127.0.0.1 that only ever connect on to 127.0.0.1: an HTTP proxy (CONNECT
// tunnels, and plain requests in absolute form) and a SOCKS5 proxy (no authentication, CONNECT).
// Each logs what it was asked for.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tuvel_test::net {

class FakeProxy {
 public:
  enum class Kind { Http, Socks5 };

  explicit FakeProxy(Kind kind);
  ~FakeProxy();
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string address() const;
  // HTTP: each request line ("CONNECT 127.0.0.1:443 HTTP/1.1", "GET http://… HTTP/1.1");
  // SOCKS5: each target ("127.0.0.1:8080").
  std::vector<std::string> asked() const;
  std::size_t connections() const { return connections_.load(); }

  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  void serve_http(int fd);
  void serve_socks5(int fd);
  void note(std::string what);

  Kind kind_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  std::set<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tuvel_test::net
