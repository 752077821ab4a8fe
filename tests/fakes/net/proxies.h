#pragma once

// Fake proxies on 127.0.0.1 that only ever connect on to 127.0.0.1: an HTTP proxy (CONNECT
// tunnels, and plain requests in absolute form) and a SOCKS5 proxy (no authentication, CONNECT).
// Each logs what it was asked for.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tuvel_test::net {

class ConnectionThreads;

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
  std::size_t connections() const;

  void stop();

 private:
  void serve_http(int fd);
  void serve_socks5(int fd);
  void note(std::string what);

  Kind kind_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  std::unique_ptr<ConnectionThreads> threads_;
};

}  // namespace tuvel_test::net
